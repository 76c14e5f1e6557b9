// The page's side of the application bridge, in the page's own script world: one function,
//   vellix.request(method, {name: value, ...}) -> Promise of the application's reply object.
// Arguments that are booleans, whole numbers of 32 bits or strings go to the application; others
// are left out. A reply entry the application could not type arrives as null.
(function () {
  'use strict';
  if (window.vellix) return;
  const waiting = new Map();
  let nextId = 1;

  document.addEventListener('vellix-response', function (event) {
    if (typeof event.detail !== 'string') return;
    let list;
    try {
      list = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (!Array.isArray(list)) return;
    const settle = waiting.get(list[0]);
    if (!settle) return;
    waiting.delete(list[0]);
    const reply = {};
    for (const entry of list.slice(1)) {
      if (entry && typeof entry.name === 'string') reply[entry.name] = 'value' in entry ? entry.value : null;
    }
    settle(reply);
  });

  function request(method, args) {
    const id = nextId;
    nextId = nextId >= 2147483647 ? 1 : nextId + 1;
    const list = [id, String(method)];
    for (const [name, value] of Object.entries(args || {})) {
      if (typeof value === 'boolean') {
        list.push({type: 'bool', name: name, value: value});
      } else if (Number.isInteger(value) && value >= -2147483648 && value <= 2147483647) {
        list.push({type: 'int', name: name, value: value});
      } else if (typeof value === 'string') {
        list.push({type: 'string', name: name, value: value});
      }
    }
    return new Promise(function (resolve) {
      waiting.set(id, resolve);
      document.dispatchEvent(new CustomEvent('vellix-request', {detail: JSON.stringify(list)}));
    });
  }

  Object.defineProperty(window, 'vellix', {value: Object.freeze({request: request})});
})();
