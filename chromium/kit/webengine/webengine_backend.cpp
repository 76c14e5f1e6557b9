// The browser kit on Qt WebEngine. Each browser is a hidden, off-the-record web view that is never
// shown on screen; its frames are read from its rendering, its input is synthesised toolkit events
// sent to its render widget, and page messages travel over a web channel to the page scripts of
// page_request.js and bridge_world.js. A select list opens as a popup render widget of its own, a
// top-level window under the view; it stays off screen too, its frames are painted as the popup at
// its place in the view, and the pointer events at that place are sent to it.

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRegion>
#include <QSslCertificate>
#include <QTextCharFormat>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chromium/kit/browser_kit.h"
#include "chromium/kit/frame_pacer.h"
#include "platform/release/file_overrides.h"

namespace chromium::kit::webengine {
namespace {

const char* const kBridgeObjectName = "vellixBridge";

QString resourceText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript pageScript(const QString& name, const QString& source, quint32 world) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setWorldId(world);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // Frames inside the page get no bridge: only the page itself may call the application.
  script.setRunsOnSubFrames(false);
  return script;
}

Qt::KeyboardModifiers toolkitModifiers(uint32_t flags) {
  Qt::KeyboardModifiers modifiers;
  if (flags & event_flags::shiftDown) modifiers |= Qt::ShiftModifier;
  if (flags & event_flags::controlDown) modifiers |= Qt::ControlModifier;
  if (flags & event_flags::altDown) modifiers |= Qt::AltModifier;
  if (flags & event_flags::commandDown) modifiers |= Qt::MetaModifier;
  if (flags & event_flags::keyPad) modifiers |= Qt::KeypadModifier;
  return modifiers;
}

Qt::MouseButton toolkitButton(MouseButton button) {
  switch (button) {
    case MouseButton::left: return Qt::LeftButton;
    case MouseButton::middle: return Qt::MiddleButton;
    case MouseButton::right: return Qt::RightButton;
  }
  return Qt::NoButton;
}

class WebEngineBackend;

// Whether `chain` (leaf first) leads to one of the certificates in the PEM file named by
// VELLIX_CA_FILE, the trust roots that development and tests give in place of the system's (never
// in a release build).
bool chainsToGivenRoots(const QList<QSslCertificate>& chain) {
  const std::optional<std::string> rootsFile = vellix::release::fileOverride("VELLIX_CA_FILE");
  if (!rootsFile || chain.isEmpty()) return false;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), rootsFile->c_str()) != 1) return false;
  auto toX509 = [](const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &bytes, der.size());
  };
  std::unique_ptr<X509, decltype(&X509_free)> leaf(toX509(chain.first()), X509_free);
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> intermediates(
      sk_X509_new_null(), [](STACK_OF(X509)* certificates) { sk_X509_pop_free(certificates, X509_free); });
  if (!leaf || !intermediates) return false;
  for (qsizetype i = 1; i < chain.size(); ++i) {
    if (X509* certificate = toX509(chain[i])) sk_X509_push(intermediates.get(), certificate);
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;
  return X509_verify_cert(context.get()) == 1;
}

// Receives the page's messages from the bridge world's script and sends it the application's.
class PageBridge : public QObject {
  Q_OBJECT

 public:
  explicit PageBridge(std::function<void(QString name, QString argumentList, QString documentUrl)> onMessage)
      : onMessage_(std::move(onMessage)) {}

 public slots:
  void receive(const QString& name, const QString& argumentList, const QString& documentUrl) {
    onMessage_(name, argumentList, documentUrl);
  }

 signals:
  void message(const QString& name, const QString& argumentList);

 private:
  std::function<void(QString, QString, QString)> onMessage_;
};

// A view whose context menu opens only when the plugin allows it.
class BrowserView : public QWebEngineView {
 public:
  explicit BrowserView(std::function<bool()> allowMenu) : allowMenu_(std::move(allowMenu)) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (allowMenu_()) QWebEngineView::contextMenuEvent(event);
  }

 private:
  std::function<bool()> allowMenu_;
};

class WebEngineBrowser : public QObject, public Browser, public std::enable_shared_from_this<WebEngineBrowser> {
 public:
  WebEngineBrowser(WebEngineBackend& backend, const BrowserSettings& settings, std::weak_ptr<BrowserHandler> handler)
      : backend_(backend), handler_(std::move(handler)), pacer_(settings.windowlessFrameRate) {
    deliveryTimer_.setSingleShot(true);
    deliveryTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deliveryTimer_, &QTimer::timeout, this, [this] { postDelivery(); });
  }
  ~WebEngineBrowser() override { release(); }

  void open(const std::string& url, const QString& pageRequestScript, const QString& bridgeScript);

  void wasResized() override { applyViewRect(); }
  void loadUrl(const std::string& url) override {
    if (view_) view_->load(QUrl(QString::fromStdString(url)));
  }
  void close() override;
  void sendPageMessage(const std::string& name, const std::string& argumentList) override {
    if (bridge_) emit bridge_->message(QString::fromStdString(name), QString::fromStdString(argumentList));
  }
  // Input reaches the page in the slice after it is sent, in the order it was sent. It is sent
  // while the application is still handing out the window's own event, and the toolkit keeps one
  // shared point per pointer, which the page's widget updates as it takes an event: taken at once,
  // the page's copy would move the window's own event under the application's widgets.
  void sendMouseClickEvent(const MouseEvent& event, MouseButton button, bool mouseUp, int clickCount) override {
    later([=](WebEngineBrowser& self) { self.deliverMouseClick(event, button, mouseUp, clickCount); });
  }
  void sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave) override {
    later([=](WebEngineBrowser& self) { self.deliverMouseMove(event, mouseLeave); });
  }
  void sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY) override {
    later([=](WebEngineBrowser& self) { self.deliverMouseWheel(event, deltaX, deltaY); });
  }
  void sendKeyEvent(const KeyEvent& event) override {
    later([=](WebEngineBrowser& self) { self.deliverKey(event); });
  }
  void imeSetComposition(const std::u16string& text, const std::vector<CompositionUnderline>& underlines,
                         Range replacement, Range selection) override {
    later([=](WebEngineBrowser& self) { self.setComposition(text, underlines, replacement, selection); });
  }
  void imeCommitText(const std::u16string& text, Range replacement, int relativeCursorPosition) override {
    later([=](WebEngineBrowser& self) { self.commitText(text, replacement, relativeCursorPosition); });
  }
  void imeFinishComposingText(bool keepSelection) override {
    later([=](WebEngineBrowser& self) { self.finishComposingText(keepSelection); });
  }
  void imeCancelComposition() override {
    later([](WebEngineBrowser& self) { self.cancelComposition(); });
  }

  // Inside a slice: hands the newest frames of the page and of the open popup to the handler, each
  // when it rendered since its last.
  void deliverFrame();
  bool isClosed() const { return closed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs `input` in the next slice unless the browser is closed by then.
  void later(std::function<void(WebEngineBrowser&)> input);
  void deliverMouseClick(const MouseEvent& event, MouseButton button, bool mouseUp, int clickCount);
  void deliverMouseMove(const MouseEvent& event, bool mouseLeave);
  void deliverMouseWheel(const MouseEvent& event, int deltaX, int deltaY);
  void deliverKey(const KeyEvent& event);
  void setComposition(const std::u16string& text, const std::vector<CompositionUnderline>& underlines,
                      Range replacement, Range selection);
  void commitText(const std::u16string& text, Range replacement, int relativeCursorPosition);
  void finishComposingText(bool keepSelection);
  void cancelComposition();
  // The widget that renders the page and takes its input.
  QWidget* renderWidget() const { return view_ ? view_->focusProxy() : nullptr; }
  void applyViewRect();
  void watchRenderWidget();
  // A scene (the page's or the popup's, whose pending flag is `pending`) rendered: its frame goes
  // to the handler in the slice after its delivery is due (at most the frame rate's deliveries a
  // second; renderings in between are taken by that delivery).
  void frameRendered(bool& pending);
  void postDelivery();
  QPointF devicePoint(const MouseEvent& event) const { return QPointF(event.x, event.y) * scale_; }
  void deliver(QEvent& event);
  // The open popup's place in the view, in the view's device pixels; empty when none is open.
  QRect popupArea() const;
  // A select list popup of this view is about to show.
  void adoptPopup(QQuickWidget* popup);
  // Tells the handler, in the next slice, where the popup is or that it closed.
  void postPopupState();
  // Where a pointer event at `at` (view device pixels) goes: the popup, in its own coordinates,
  // when it is open there or the held buttons were pressed on it; else the page.
  struct PointerTarget {
    bool popup = false;
    QPointF at;
  };
  PointerTarget pointerTarget(QPointF at) const;
  void deliverPointer(const PointerTarget& target, QEvent& event);
  void focusRenderWidget();
  void release();

  WebEngineBackend& backend_;
  std::weak_ptr<BrowserHandler> handler_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<BrowserView> view_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<PageBridge> bridge_;
  QPointer<QWidget> watched_;
  QPointer<QWidget> focused_;
  QPointer<QQuickWidget> popup_;
  // Whether the pointer's held buttons were pressed on the popup.
  bool pressedOnPopup_ = false;
  Qt::MouseButtons held_;
  // The text being composed, which finishing the composition commits.
  QString composition_;
  qreal scale_ = 1.0;
  FramePacer pacer_;
  // Runs a delivery due later than now.
  QTimer deliveryTimer_;
  bool framePending_ = false;
  bool popupFramePending_ = false;
  // Whether the handler was last told that a popup is open.
  bool popupOpen_ = false;
  bool grabbing_ = false;
  // Whether an input event on its way to the popup is ours.
  bool deliveringToPopup_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

class WebEngineBackend : public Backend {
 public:
  bool initialize(const Settings& settings, PumpClient& pump) override;
  void doMessageLoopWork() override;
  void shutdown() override;
  void createBrowser(const std::string& url, const BrowserSettings& settings,
                     std::weak_ptr<BrowserHandler> handler) override;

  // Runs `task` in the next slice, which is asked for now.
  void post(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    if (pump_) pump_->scheduleMessagePumpWork(0);
  }

 private:
  PumpClient* pump_ = nullptr;
  bool shutDown_ = false;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<WebEngineBrowser>> browsers_;
  QString pageRequestScript_;
  QString bridgeScript_;
};

void WebEngineBrowser::open(const std::string& url, const QString& pageRequestScript, const QString& bridgeScript) {
  // No storage name: off the record, nothing of the page is kept on disk.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->scripts()->insert(pageScript("vellix-page-request", pageRequestScript, QWebEngineScript::MainWorld));
  profile_->scripts()->insert(pageScript("vellix-bridge", bridgeScript, QWebEngineScript::ApplicationWorld));

  view_ = std::make_unique<BrowserView>([weak = weak_from_this()] {
    auto self = weak.lock();
    auto handler = self ? self->handler_.lock() : nullptr;
    return handler && handler->onBeforeContextMenu();
  });
  auto* page = new QWebEnginePage(profile_.get(), view_.get());
  view_->setPage(page);
  // By default a user's click hands a scheme the browser does not know to the desktop, which could
  // start a program for the page; pages reach the application only through its checked requests.
  page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  // A certificate the system does not know is taken only when the only fault is its root and the
  // chain leads to the roots given for development (the local backend's own CA); every other
  // fault refuses the page.
  connect(page, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
    if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
        chainsToGivenRoots(error.certificateChain())) {
      error.acceptCertificate();
    } else {
      error.rejectCertificate();
    }
  });

  bridge_ = std::make_unique<PageBridge>([this](QString name, QString argumentList, QString documentUrl) {
    const QUrl pageUrl = view_ ? view_->url() : QUrl();
    // The script names the document it runs in; a message from a document the page has already
    // left is not the current page's.
    if (QUrl(documentUrl).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) !=
        pageUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)) {
      return;
    }
    backend_.post([weak = weak_from_this(), name = name.toStdString(), list = argumentList.toStdString(),
                   frame = pageUrl.toString(QUrl::FullyEncoded).toStdString()] {
      auto self = weak.lock();
      auto handler = self && !self->closed_ ? self->handler_.lock() : nullptr;
      if (handler) handler->onPageMessage(frame, true, name, list);
    });
  });
  channel_ = std::make_unique<QWebChannel>();
  channel_->registerObject(kBridgeObjectName, bridge_.get());
  page->setWebChannel(channel_.get(), QWebEngineScript::ApplicationWorld);

  // Shown, but never on screen: a hidden page does not render. On X11 the view still gets a native
  // window that is mapped, so that window stays out of the window manager's hands, takes neither
  // focus nor input, and covers one pixel.
  view_->setAttribute(Qt::WA_DontShowOnScreen);
  view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                        Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
  view_->setMask(QRegion(0, 0, 1, 1));
  applyViewRect();
  view_->show();
  // The popup of a select list is a top-level widget of its own under the view, seen when it is
  // polished, before it first shows.
  view_->installEventFilter(this);
  watchRenderWidget();
  connect(view_.get(), &QWebEngineView::renderProcessTerminated, this, [this] { watchRenderWidget(); });
  connect(page, &QWebEnginePage::loadFinished, this, [this] { watchRenderWidget(); });
  connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& loading) {
    // A load stopped for another one has not ended: the other one will.
    if (loading.status() != QWebEngineLoadingInfo::LoadSucceededStatus &&
        loading.status() != QWebEngineLoadingInfo::LoadFailedStatus) {
      return;
    }
    backend_.post([weak = weak_from_this()] {
      auto self = weak.lock();
      auto handler = self && !self->closed_ ? self->handler_.lock() : nullptr;
      if (handler) handler->onLoadEnd();
    });
  });
  view_->load(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

void WebEngineBrowser::applyViewRect() {
  auto handler = handler_.lock();
  if (!handler || !view_) return;
  const Rect rect = handler->viewRect();
  scale_ = handler->deviceScaleFactor();
  // The page lays out at the view's logical size and renders at its device pixels.
  view_->resize(static_cast<int>(std::lround(rect.width * scale_)),
                static_cast<int>(std::lround(rect.height * scale_)));
  view_->setZoomFactor(scale_);
}

void WebEngineBrowser::watchRenderWidget() {
  auto* quick = qobject_cast<QQuickWidget*>(renderWidget());
  if (!quick || quick == watched_) return;
  watched_ = quick;
  connect(quick->quickWindow(), &QQuickWindow::afterRendering, this, [this] { frameRendered(framePending_); });
  connect(quick, &QWidget::destroyed, this, [this] { watched_ = nullptr; });
  // The page's pointer shape shows on the render widget, and a popup may be made under it.
  quick->installEventFilter(this);
  // What it rendered before it was watched (a page may be drawn whole long before its load ends,
  // and then render nothing more) is delivered now, not at its next rendering.
  frameRendered(framePending_);
}

void WebEngineBrowser::frameRendered(bool& pending) {
  // Reading a frame renders the scene again; that rendering is not a new frame.
  if (grabbing_) return;
  pending = true;
  const auto now = FramePacer::Clock::now();
  const auto due = pacer_.rendered(now);
  if (!due) return;
  if (*due <= now) {
    postDelivery();
  } else {
    deliveryTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
  }
}

void WebEngineBrowser::postDelivery() {
  backend_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->deliverFrame();
  });
}

void WebEngineBrowser::deliverFrame() {
  if (closed_) return;
  // Whatever was due is taken now; renderings from here on wait for the next interval.
  deliveryTimer_.stop();
  pacer_.delivering(FramePacer::Clock::now());
  auto handler = handler_.lock();
  if (!handler) return;
  auto paint = [&](PaintElement element, QQuickWidget* quick) {
    if (!quick) return;
    grabbing_ = true;
    const QImage frame = quick->grabFramebuffer().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    grabbing_ = false;
    if (frame.isNull()) return;
    handler->onPaint(element, frame.constBits(), frame.width(), frame.height(), static_cast<int>(frame.bytesPerLine()),
                     {{0, 0, frame.width(), frame.height()}});
  };
  // The page first: the popup is drawn over it.
  if (std::exchange(framePending_, false)) paint(PaintElement::view, qobject_cast<QQuickWidget*>(renderWidget()));
  if (std::exchange(popupFramePending_, false) && popup_ && popup_->isVisible()) paint(PaintElement::popup, popup_);
}

QRect WebEngineBrowser::popupArea() const {
  QWidget* page = renderWidget();
  if (!popup_ || !popup_->isVisible() || !page) return {};
  // The popup is top-level: its place on the screen less the page's.
  return popup_->geometry().translated(-page->mapToGlobal(QPoint(0, 0)));
}

void WebEngineBrowser::adoptPopup(QQuickWidget* popup) {
  // Off screen like the view: never mapped, and a single pixel should the window system map it.
  popup->setAttribute(Qt::WA_DontShowOnScreen);
  popup->setMask(QRegion(0, 0, 1, 1));
  popup->installEventFilter(this);
  popup_ = popup;
  connect(popup->quickWindow(), &QQuickWindow::afterRendering, this, [this] { frameRendered(popupFramePending_); });
  // A popup that goes without hiding first (the page closing it, or the view going) is closed too.
  connect(popup, &QObject::destroyed, this, [this] { postPopupState(); });
}

void WebEngineBrowser::postPopupState() {
  backend_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    auto handler = self && !self->closed_ ? self->handler_.lock() : nullptr;
    if (!handler) return;
    const QRect area = self->popupArea();
    if (area.isEmpty()) {
      if (std::exchange(self->popupOpen_, false)) handler->onPopupShow(false);
      return;
    }
    self->popupOpen_ = true;
    auto logical = [scale = self->scale_](int pixels) { return static_cast<int>(std::lround(pixels / scale)); };
    handler->onPopupSize({logical(area.x()), logical(area.y()), logical(area.width()), logical(area.height())});
    handler->onPopupShow(true);
    // The frame painted so far goes to the popup's new place.
    self->popupFramePending_ = true;
    self->deliverFrame();
  });
}

void WebEngineBrowser::focusRenderWidget() {
  QWidget* target = renderWidget();
  if (!target || target == focused_) return;
  // The plugin decides which page takes the keyboard; the hidden view, never active, is told it
  // has the focus so that its page takes keys and input methods.
  focused_ = target;
  QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
  QCoreApplication::sendEvent(target, &focus);
}

void WebEngineBrowser::deliver(QEvent& event) {
  if (QWidget* target = renderWidget()) QCoreApplication::sendEvent(target, &event);
}

WebEngineBrowser::PointerTarget WebEngineBrowser::pointerTarget(QPointF at) const {
  const QRect area = popupArea();
  const bool popup = held_ ? pressedOnPopup_ && !area.isEmpty() : area.contains(at.toPoint());
  return {popup, popup ? at - QPointF(area.topLeft()) : at};
}

void WebEngineBrowser::deliverPointer(const PointerTarget& target, QEvent& event) {
  if (!target.popup) {
    deliver(event);
    return;
  }
  deliveringToPopup_ = true;
  QCoreApplication::sendEvent(popup_, &event);
  deliveringToPopup_ = false;
}

void WebEngineBrowser::later(std::function<void(WebEngineBrowser&)> input) {
  backend_.post([weak = weak_from_this(), input = std::move(input)] {
    auto self = weak.lock();
    if (self && !self->closing_) input(*self);
  });
}

void WebEngineBrowser::deliverMouseClick(const MouseEvent& event, MouseButton button, bool mouseUp, int clickCount) {
  const Qt::MouseButton pressed = toolkitButton(button);
  const QPointF at = devicePoint(event);
  if (!mouseUp && !held_) pressedOnPopup_ = popupArea().contains(at.toPoint());
  const PointerTarget target = pointerTarget(at);
  if (mouseUp) {
    held_ &= ~pressed;
  } else {
    held_ |= pressed;
    focusRenderWidget();
  }
  const auto type =
      mouseUp ? QEvent::MouseButtonRelease : (clickCount >= 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress);
  QMouseEvent synthesised(type, target.at, target.at, pressed, held_, toolkitModifiers(event.modifiers));
  deliverPointer(target, synthesised);
}

void WebEngineBrowser::deliverMouseMove(const MouseEvent& event, bool mouseLeave) {
  if (mouseLeave) {
    QEvent leave(QEvent::Leave);
    deliver(leave);
    return;
  }
  const PointerTarget target = pointerTarget(devicePoint(event));
  QMouseEvent synthesised(QEvent::MouseMove, target.at, target.at, Qt::NoButton, held_,
                          toolkitModifiers(event.modifiers));
  deliverPointer(target, synthesised);
}

void WebEngineBrowser::deliverMouseWheel(const MouseEvent& event, int deltaX, int deltaY) {
  const PointerTarget target = pointerTarget(devicePoint(event));
  // Pixels back to the wheel's eighths of a degree, the step the browser scrolls by.
  constexpr int kPixelsPerNotch = 50;
  const QPoint pixels(deltaX, deltaY);
  QWheelEvent synthesised(target.at, target.at, pixels, pixels * 120 / kPixelsPerNotch, held_,
                          toolkitModifiers(event.modifiers), Qt::NoScrollPhase, false);
  deliverPointer(target, synthesised);
}

void WebEngineBrowser::deliverKey(const KeyEvent& event) {
  focusRenderWidget();
  const QString text = event.character == 0 ? QString() : QString(QChar(event.character));
  switch (event.type) {
    case KeyEventType::keyDown: {
      // The toolkit's press carries the key's text; the character event that follows adds nothing.
      QKeyEvent press(QEvent::KeyPress, event.key, toolkitModifiers(event.modifiers), event.nativeKeyCode, 0, 0, text);
      deliver(press);
      return;
    }
    case KeyEventType::character: return;
    case KeyEventType::keyUp: {
      QKeyEvent release(QEvent::KeyRelease, event.key, toolkitModifiers(event.modifiers), event.nativeKeyCode, 0, 0,
                        text);
      deliver(release);
      return;
    }
  }
}

void WebEngineBrowser::setComposition(const std::u16string& text, const std::vector<CompositionUnderline>& underlines,
                                      Range, Range selection) {
  focusRenderWidget();
  composition_ = QString::fromStdU16String(text);
  QList<QInputMethodEvent::Attribute> attributes;
  for (const auto& underline : underlines) {
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    format.setUnderlineColor(QColor::fromRgba(underline.color));
    if (underline.thick) format.setFontWeight(QFont::Bold);
    attributes.append({QInputMethodEvent::TextFormat, static_cast<int>(underline.range.from),
                       static_cast<int>(underline.range.to - underline.range.from), format});
  }
  const int cursor =
      selection == Range::none() ? static_cast<int>(composition_.size()) : static_cast<int>(selection.from);
  attributes.append({QInputMethodEvent::Cursor, cursor, 1, {}});
  QInputMethodEvent composing(composition_, attributes);
  deliver(composing);
}

void WebEngineBrowser::commitText(const std::u16string& text, Range, int) {
  focusRenderWidget();
  composition_.clear();
  QInputMethodEvent committing;
  committing.setCommitString(QString::fromStdU16String(text));
  deliver(committing);
}

void WebEngineBrowser::finishComposingText(bool) {
  // The text being composed stays as typed.
  QInputMethodEvent finishing;
  finishing.setCommitString(std::exchange(composition_, QString()));
  deliver(finishing);
}

void WebEngineBrowser::cancelComposition() {
  composition_.clear();
  QInputMethodEvent cancelling;
  deliver(cancelling);
}

bool WebEngineBrowser::eventFilter(QObject* watched, QEvent* event) {
  if (watched == popup_ && popup_) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize: postPopupState(); return false;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::InputMethod:
        // The toolkit sends an open popup the application's pointer and key events, the pointer's
        // at the wrong place for a view that is not on screen. It takes only the pointer events
        // sent here; its keys reach it through the page, which hands them to its open popup.
        return !deliveringToPopup_;
      default: return false;
    }
  }
  if (event->type() == QEvent::ChildPolished) {
    // Polished before its window is made and mapped: adopted now, the popup never shows on screen.
    auto* popup = qobject_cast<QQuickWidget*>(static_cast<QChildEvent*>(event)->child());
    if (popup && popup != popup_ && popup->windowType() == Qt::Popup) adoptPopup(popup);
    // A new render widget of the page is polished as it shows, before it first renders: watched
    // from then, none of its frames is missed.
    if (watched == view_.get()) watchRenderWidget();
    return false;
  }
  if (event->type() == QEvent::CursorChange && watched == watched_) {
    const Qt::CursorShape cursor = watched_->cursor().shape();
    backend_.post([weak = weak_from_this(), cursor] {
      auto self = weak.lock();
      auto handler = self && !self->closed_ ? self->handler_.lock() : nullptr;
      if (handler) handler->onCursorChange(cursor);
    });
  }
  return false;
}

void WebEngineBrowser::close() {
  if (closing_) return;
  closing_ = true;
  backend_.post([self = shared_from_this()] {
    self->release();
    self->closed_ = true;
    if (auto handler = self->handler_.lock()) handler->onBeforeClose();
  });
}

void WebEngineBrowser::release() {
  // The page goes before its profile; the channel and bridge after the page that uses them.
  view_.reset();
  channel_.reset();
  bridge_.reset();
  profile_.reset();
}

bool WebEngineBackend::initialize(const Settings& settings, PumpClient& pump) {
  pump_ = &pump;
  // Only the switches the plugin let through reach the engine: no debugging port, no flags from
  // the environment.
  qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  QStringList switches;
  for (std::size_t i = 1; i < settings.arguments.size(); ++i) switches << QString::fromStdString(settings.arguments[i]);
  // The page drops clicks and keys while it holds back its first paints, which for an off-screen
  // view lasts a while after the application has already shown the page; a user who clicks what is
  // on screen must not lose the click.
  switches << QStringLiteral("--allow-pre-commit-input");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches.join(' ').toUtf8());
  if (settings.sandbox) {
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  } else {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  pageRequestScript_ = resourceText(QStringLiteral(":/vellix/page_request.js"));
  bridgeScript_ = resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
                  resourceText(QStringLiteral(":/vellix/bridge_world.js"));
  return !pageRequestScript_.isEmpty() && !bridgeScript_.trimmed().isEmpty();
}

void WebEngineBackend::doMessageLoopWork() {
  std::deque<std::function<void()>> tasks;
  tasks.swap(tasks_);
  for (auto& task : tasks) task();
  std::erase_if(browsers_, [](const auto& browser) { return browser->isClosed(); });
}

void WebEngineBackend::shutdown() {
  shutDown_ = true;
  tasks_.clear();
  browsers_.clear();
  pump_ = nullptr;
}

void WebEngineBackend::createBrowser(const std::string& url, const BrowserSettings& settings,
                                     std::weak_ptr<BrowserHandler> handler) {
  if (shutDown_) return;
  post([this, url, settings, handler] {
    auto live = handler.lock();
    if (!live || shutDown_) return;
    auto browser = std::make_shared<WebEngineBrowser>(*this, settings, handler);
    browser->open(url, pageRequestScript_, bridgeScript_);
    browsers_.push_back(browser);
    live->onAfterCreated(browser);
  });
}

}  // namespace
}  // namespace chromium::kit::webengine

extern "C" __attribute__((visibility("default"))) chromium::kit::Backend* vellix_kit_create_backend() {
  return new chromium::kit::webengine::WebEngineBackend();
}

#include "webengine_backend.moc"
