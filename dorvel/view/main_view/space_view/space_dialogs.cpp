/*
 * Builds the small dialogs for publishing, replacing, deleting and sharing a space's versions, and
 * the helpers they rest on. The alerts are put together alike: make the buttons and texts, let
 * layOut() arrange them, then let closesThen() tie each button to closing the dialog and running
 * one callback. The share dialog lays itself out, since it also has a link that a coroutine
 * renews. Each show function builds its dialog without a parent, passes it to openSpaceDialog()
 * and returns it.
 */
#include "dorvel/view/main_view/space_view/space_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorvel/styles/icons.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/website.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::main_view {

namespace {

constexpr QRgb kAmber = 0xFFFFC200;
// Alpha comes first: 0x99 is 153 of 255, so this is white at 60% opacity.
constexpr QRgb kMutedWhite = 0x99FFFFFF;
constexpr QRgb kRed = 0xFFFF4D4F;
constexpr int kPanelWidth = 460;

const widgets::TextStyle kTitle{18, 500, Qt::white};
const widgets::TextStyle kBody{14, 400, QColor::fromRgba(kMutedWhite)};

// The default width, 460 - 80 = 380, is what layOut()'s default side margins of 40 leave free;
// change one and the other has to follow. Plain text keeps markup characters in a space's name as
// typed.
QLabel* centred(const QString& text, widgets::TextStyle style, int width = kPanelWidth - 80) {
  QLabel* label = widgets::styledLabel(text, style);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(width);
  return label;
}

// `name` becomes the object name, by which the button can be looked up. `width` is there for
// labels that need more than 110 pixels, such as "Publish Anyway" with 175.
widgets::CancelButton* secondary(const QString& text, const char* name, int width = 110,
                                 QColor labelColour = QColor::fromRgba(kAmber)) {
  auto* button = new widgets::CancelButton(text, {.width = width, .height = 40, .radius = 60,
                                                  .labelStyle = {16, 500, labelColour}});
  button->setObjectName(name);
  return button;
}

widgets::ConfirmButton* primary(const QString& text, const char* name) {
  auto* button =
      new widgets::ConfirmButton(text, {.width = 110, .height = 40, .radius = 60, .labelStyle = {16, 700, Qt::black}});
  button->setObjectName(name);
  return button;
}

// A panel of centred texts over a centred row of buttons; `fixedHeight` 0 fits the content.
void layOut(widgets::DialogPanel* panel, const std::vector<QWidget*>& texts, const std::vector<QWidget*>& buttons,
            int fixedHeight, int sideMargin = 40) {
  auto* column = new QVBoxLayout(panel);
  // With a fixed height the stretches above and below centre the content, so no vertical margin is
  // set; otherwise 46 pixels above and below count towards the fitted height.
  column->setContentsMargins(sideMargin, fixedHeight ? 0 : 46, sideMargin, fixedHeight ? 0 : 46);
  column->setSpacing(8);
  if (fixedHeight) column->addStretch(1);
  for (QWidget* text : texts) column->addWidget(text, 0, Qt::AlignHCenter);
  column->addSpacing(17);
  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  row->addStretch(1);
  for (QWidget* button : buttons) row->addWidget(button);
  row->addStretch(1);
  column->addLayout(row);
  if (fixedHeight) {
    column->addStretch(1);
    panel->setFixedHeight(fixedHeight);
  } else {
    // Asked for last, when the column holds every text and button.
    panel->setFixedHeight(column->sizeHint().height());
  }
}

// `button` closes the dialog of `panel`, then runs `then`.
void closesThen(QWidget* panel, widgets::HoverControl* button, std::function<void()> then) {
  // `panel` is the context object, so the connection ends with it. An empty `then` makes a button
  // that only closes.
  QObject::connect(button, &widgets::HoverControl::clicked, panel,
                   [panel, then = std::move(then)] { closeThen(panel, then); });
}

QString quotedName(const Game& game) { return "\"" + QString::fromStdString(game.name()) + "\""; }

}  // namespace

void closeThen(QWidget* inside, const std::function<void()>& then) {
  // A copy: closing deletes the dialog that holds the callback.
  const std::function<void()> callback = then;
  widgets::closeDialog(inside);
  // Some buttons pass an empty function, and calling one would throw.
  if (callback) callback();
}

// Call this after the dialog is fully built: only buttons that exist now are watched. The handlers
// share ownership of the flag, so it outlives this call and can still be read while the dialog is
// being destroyed.
void clearPublishingUnlessAnswered(QWidget* dialog) {
  auto answered = std::make_shared<bool>(false);
  // Connected after the buttons' own handlers, so the flag is set before the deferred deletion.
  for (auto* button : dialog->findChildren<widgets::HoverControl*>()) {
    QObject::connect(button, &widgets::HoverControl::clicked, [answered] { *answered = true; });
  }
  QObject::connect(dialog, &QObject::destroyed, [answered] {
    // The store is fetched when the dialog is destroyed, not when the handler is connected.
    if (!*answered) mainPageStore().setPublishing(false);
  });
}

void openSpaceDialog(QWidget* context, QWidget* panel) {
  widgets::OverlayHost::of(context)->openDialog(panel, QColor(0, 0, 0, 0));
}

UnablePublishAlert::UnablePublishAlert(QWidget* parent) : widgets::DialogPanel(kPanelWidth, 175, parent) {
  setObjectName("unablePublishAlert");
  auto* confirm = primary("Confirm", "confirmButton");
  // layOut() sets the panel's height again, so this 175 and the one given to DialogPanel must
  // change together.
  layOut(this, {centred("Unable to Publish", kTitle), centred("The Space Info is required to start the Publish process.", kBody)},
         {confirm}, 175);
  // No callback: the alert only informs, and publishing does not go on from here.
  closesThen(this, confirm, {});
}

MobileReadyAlert::MobileReadyAlert(std::function<void()> onPublish, std::function<void()> onCancel, QWidget* parent)
    : widgets::DialogPanel(kPanelWidth, 197, parent) {
  setObjectName("mobileReadyAlert");
  auto* cancel = secondary("Cancel", "cancelButton");
  auto* anyway = secondary("Publish Anyway", "publishAnywayButton", 175, QColor::fromRgba(kRed));
  layOut(this,
         {centred("Warning", kTitle),
          centred("Your space will not be displayed on Explore page on Vellix App, because of its excessive memory usage.",
                  kBody)},
         {cancel, anyway}, 197);
  // The callbacks are moved into the click handlers, which keep them for as long as the
  // connections last.
  closesThen(this, cancel, std::move(onCancel));
  closesThen(this, anyway, std::move(onPublish));
}

PublishConfirmAlert::PublishConfirmAlert(const Game& game, std::function<void()> onConfirm,
                                         std::function<void()> onCancel, QWidget* parent)
    : widgets::DialogPanel(kPanelWidth, 196, parent) {
  setObjectName("publishConfirmAlert");
  auto* cancel = secondary("Cancel", "cancelButton");
  auto* confirm = primary("Confirm", "confirmButton");
  const QString question = QStringLiteral(" \u201C") + QString::fromStdString(game.name()) +
                           QStringLiteral("\u201D has been published, Whether or not to replace\uFF1F");
  // One line: at the title's size the question would not fit the panel; at the body's it does.
  constexpr int kLineMargin = 16;
  // Not made with centred(), which would wrap the question at 380 pixels.
  QLabel* text = widgets::styledLabel(question, kBody);
  text->setAlignment(Qt::AlignCenter);
  // 460 - 2 * 16 = 428 pixels; layOut() gets the same margin, so the label exactly fills the
  // column.
  text->setFixedWidth(kPanelWidth - 2 * kLineMargin);
  text->setObjectName("question");
  layOut(this, {text}, {cancel, confirm}, 196, kLineMargin);
  closesThen(this, cancel, std::move(onCancel));
  closesThen(this, confirm, std::move(onConfirm));
}

ReplaceDraftView::ReplaceDraftView(std::function<void()> onReplace, QWidget* parent)
    : widgets::DialogPanel(kPanelWidth, 196, parent) {
  setObjectName("replaceDraftView");
  auto* cancel = secondary("Cancel", "cancelButton");
  auto* replace = primary("Replace", "replaceButton");
  // Two labels rather than one wrapped text, so the sentence always breaks after the comma.
  layOut(this, {centred("Draft already exists,", kTitle), centred("are you sure to replace it?", kTitle)},
         {cancel, replace}, 196);
  closesThen(this, cancel, {});
  closesThen(this, replace, std::move(onReplace));
}

DeleteGameView::DeleteGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent)
    : widgets::DialogPanel(kPanelWidth, 240, parent) {
  setObjectName("deleteGameView");
  auto* cancel = secondary("Cancel", "cancelButton");
  auto* remove = primary("Remove", "removeButton");
  // The name is copied into the text here, so `game` need not outlive the constructor.
  QLabel* text = centred(quotedName(game) + " has been published, Whether or not to remove it?", kTitle);
  text->setObjectName("question");
  layOut(this, {text}, {cancel, remove}, 240);
  closesThen(this, cancel, {});
  closesThen(this, remove, std::move(onConfirm));
}

// The height of 0 is a placeholder until layOut(), also given 0, fits the panel to its content: a
// long name wraps over several lines at 380 pixels and needs a taller panel.
DeleteDraftGameView::DeleteDraftGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent)
    : widgets::DialogPanel(kPanelWidth, 0, parent) {
  setObjectName("deleteDraftGameView");
  auto* cancel = secondary("Cancel", "cancelButton");
  auto* remove = primary("Delete", "deleteButton");
  QLabel* text = centred("Are you sure you want to delete " + quotedName(game) + "?", kTitle);
  text->setObjectName("question");
  layOut(this,
         {text, centred("The deletion operation cannot be revoked. You are advised", kBody),
          centred("to back up data first", kBody)},
         {cancel, remove}, 0);
  closesThen(this, cancel, {});
  closesThen(this, remove, std::move(onConfirm));
}

ShareDraftSpaceView::ShareDraftSpaceView(GameRecord game, QWidget* parent)
    : widgets::DialogPanel(560, 231, parent), game_(std::move(game)) {
  setObjectName("shareDraftSpaceView");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 28, 0, 0);
  column->setSpacing(0);
  // The name is taken once; ElidedLabel cuts it at any character, so " Space" may be cut away too.
  auto* title = new widgets::ElidedLabel("Share " + QString::fromStdString(game_->name()) + " Space",
                                         {.style = {18, 500, Qt::white}, .alignment = Qt::AlignCenter});
  title->setObjectName("shareTitle");
  title->setFixedWidth(380);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(32, 0, 0, 0);
  row->setSpacing(0);
  linkBox_ = new QWidget;
  linkBox_->setObjectName("linkBox");
  linkBox_->setFixedSize(448, 56);
  link_ = widgets::styledLabel({}, {14, 400, QColor(0xCC, 0xCC, 0xCC)}, linkBox_);
  link_->setObjectName("link");
  link_->setTextFormat(Qt::PlainText);
  link_->setWordWrap(true);
  // Padding of 8 and 4 pixels on each side leaves 432 x 48 of the 448 x 56 box.
  link_->setGeometry(8, 4, 448 - 16, 56 - 8);
  row->addWidget(linkBox_);
  row->addSpacing(17.6);
  refreshIcon_ = new widgets::IconWidget(styles::VectorIcons::refresh(), 17);
  refreshIcon_->setObjectName("refreshIcon");
  refreshIcon_->setCursor(Qt::PointingHandCursor);
  connect(refreshIcon_, &widgets::IconWidget::clicked, this, &ShareDraftSpaceView::refreshLink);
  connect(refreshIcon_, &widgets::IconWidget::hoveredChanged, this, &ShareDraftSpaceView::setTooltipShown);
  row->addWidget(refreshIcon_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  column->addLayout(row);

  error_ = widgets::styledLabel({}, {14, 400, QColor::fromRgba(kRed)});
  error_->setObjectName("linkError");
  // Room is kept for the message while it is empty, so the buttons do not jump when it appears.
  error_->setFixedHeight(21);
  error_->setContentsMargins(32, 0, 0, 0);
  column->addWidget(error_);
  column->addSpacing(20);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(20);
  buttons->addStretch(1);
  auto* cancel = secondary("Cancel", "cancelButton");
  auto* copy = primary("Copy link", "copyLinkButton");
  copy->setFixedWidth(110);
  buttons->addWidget(cancel);
  buttons->addWidget(copy);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  closesThen(this, cancel, {});
  // Not closesThen(): the window has to be found while the dialog still exists, because the toast
  // is shown after closing.
  connect(copy, &widgets::ConfirmButton::clicked, this, [this] {
    QApplication::clipboard()->setText(getShareLink());
    QWidget* window = this->window();
    widgets::closeDialog(this);
    widgets::Toast::toast(window, "Link copied to clipboard.", widgets::NotificationType::success, 218);
  });
  showLinkState();
}

QString ShareDraftSpaceView::getShareLink() const {
  // Read from the record on each call, so a guid written by the store shows up at the next call
  // without the dialog storing anything.
  return QString::fromStdString(websiteUrlWithId(configuration().environment(), "/app/spaces/draft/", game_->guid()));
}

void ShareDraftSpaceView::refreshLink() {
  // A click during a running request is ignored, so this dialog does not ask for two guids at
  // once.
  if (refreshing_) return;
  refreshing_ = true;
  engine::async::fireAndForget(requestNewLink(QPointer<ShareDraftSpaceView>(this), game_));
}

// A static coroutine: the dialog could be deleted during the await, so it comes as a QPointer and
// is checked before its fields are written.
QCoro::Task<> ShareDraftSpaceView::requestNewLink(QPointer<ShareDraftSpaceView> view, GameRecord game) {
  // `game` keeps the record alive for the store, which writes the new guid into it.
  const bool ok = co_await mainPageStore().refreshGuid(*game);
  if (!view) co_return;
  view->linkOk_ = ok;
  view->showLinkState();
  view->refreshing_ = false;
}

// Runs once at construction and again after each answer. After a failure the link stays visible,
// with the error below it.
void ShareDraftSpaceView::showLinkState() {
  link_->setText(getShareLink());
  error_->setText(linkOk_ ? QString() : QStringLiteral("Unable to generate share link. Please retry"));
  update();
}

void ShareDraftSpaceView::setTooltipShown(bool shown) {
  if (!shown) {
    if (tooltip_) widgets::OverlayHost::of(this)->remove(tooltip_);
    return;
  }
  // A repeated hover signal keeps the tooltip that is already there.
  if (tooltip_) return;
  auto* tip = new widgets::DialogPanel(180, 37);
  tip->setObjectName("refreshTooltip");
  QLabel* text = widgets::styledLabel("Generate new share link", {14, 400, Qt::white}, tip);
  text->setAlignment(Qt::AlignCenter);
  text->setGeometry(0, 0, 180, 37);
  // The tooltip takes no mouse events, so it cannot block what lies beneath it.
  tip->setAttribute(Qt::WA_TransparentForMouseEvents);
  tooltip_ = tip;
  // The dialog may close while the pointer is still over the icon.
  connect(this, &QObject::destroyed, tip, [tip] {
    // Asks for the tooltip's own host, because the dialog is already past its widget destructor
    // when `destroyed` is emitted.
    if (widgets::OverlayHost* host = widgets::OverlayHost::find(tip)) host->remove(tip);
  });
  QPointer<widgets::IconWidget> icon = refreshIcon_;
  widgets::OverlayHost::of(this)->insert(tip, widgets::OverlayLayer::toasts, [icon](QSize) {
    // Placement may be asked for after the dialog and its icon are gone; the answer is then an
    // empty rectangle.
    if (!icon) return QRect();
    // The position is in window coordinates: an icon at (500, 120) puts the tooltip at (530, 95).
    const QPoint at = icon->mapTo(icon->window(), QPoint(0, 0));
    return QRect(at + QPoint(30, -25), QSize(180, 37));
  });
}

void ShareDraftSpaceView::paintEvent(QPaintEvent* event) {
  // The panel's own painting comes first, or it could cover the box. Child widgets are painted
  // after their parent, so the link text ends up on top.
  widgets::DialogPanel::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inward on each side keeps the 1-pixel outline within the box and on whole pixels.
  const QRectF box = QRectF(linkBox_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(QColor(255, 255, 255, 15));
  painter.setPen(linkOk_ ? QPen(Qt::transparent) : QPen(QColor::fromRgba(kRed), 1));
  painter.drawRoundedRect(box, 8, 8);
}

UnablePublishAlert* showUnablePublishAlert(QWidget* context) {
  auto* alert = new UnablePublishAlert;
  openSpaceDialog(context, alert);
  return alert;
}

// The returned pointer is good only while the dialog is open, so a caller that keeps it needs a
// guard such as QPointer.
MobileReadyAlert* showMobileReadyAlert(QWidget* context, std::function<void()> onPublish,
                                       std::function<void()> onCancel) {
  auto* alert = new MobileReadyAlert(std::move(onPublish), std::move(onCancel));
  openSpaceDialog(context, alert);
  return alert;
}

PublishConfirmAlert* showPublishConfirmAlert(QWidget* context, const Game& game, std::function<void()> onConfirm,
                                             std::function<void()> onCancel) {
  auto* alert = new PublishConfirmAlert(game, std::move(onConfirm), std::move(onCancel));
  openSpaceDialog(context, alert);
  return alert;
}

ReplaceDraftView* showReplaceDraftView(QWidget* context, std::function<void()> onReplace) {
  auto* alert = new ReplaceDraftView(std::move(onReplace));
  openSpaceDialog(context, alert);
  return alert;
}

DeleteGameView* showDeleteGameView(QWidget* context, const Game& game, std::function<void()> onConfirm) {
  auto* alert = new DeleteGameView(game, std::move(onConfirm));
  openSpaceDialog(context, alert);
  return alert;
}

DeleteDraftGameView* showDeleteDraftGameView(QWidget* context, const Game& game, std::function<void()> onConfirm) {
  auto* alert = new DeleteDraftGameView(game, std::move(onConfirm));
  openSpaceDialog(context, alert);
  return alert;
}

ShareDraftSpaceView* showShareDraftSpaceAlert(QWidget* context, GameRecord game) {
  // The dialog keeps its own share of the record, so the record lives at least as long as the
  // dialog does.
  auto* view = new ShareDraftSpaceView(std::move(game));
  openSpaceDialog(context, view);
  return view;
}

}  // namespace dorvel::main_view
