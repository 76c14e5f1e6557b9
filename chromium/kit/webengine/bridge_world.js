// The application's side of the page bridge, in a script world of its own that the page's scripts
// cannot reach: it carries the page's requests to the application and the replies back, naming
// the document they came from. Requests made before the channel is up wait for it.
(function () {
  'use strict';
  const early = [];
  let bridge = null;

  document.addEventListener('vellix-request', function (event) {
    if (typeof event.detail !== 'string') return;
    if (bridge) {
      bridge.receive('vimu-request', event.detail, location.href);
    } else if (early.length < 64) {
      early.push(event.detail);
    }
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.vellixBridge;
    bridge.message.connect(function (name, argumentList) {
      if (name === 'vimu-response') {
        document.dispatchEvent(new CustomEvent('vellix-response', {detail: argumentList}));
      }
    });
    for (const detail of early.splice(0)) bridge.receive('vimu-request', detail, location.href);
  });
})();
