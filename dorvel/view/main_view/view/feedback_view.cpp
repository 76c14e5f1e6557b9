/*
 * Runs a dialog that takes a message, up to three pictures and a choice of type, and sends them.
 * FeedbackView reaches the store, the file dialog and the upload through the callables in
 * FeedbackServices, which storeFeedbackServices() fills. Pictures live in a list of shared
 * entities: addScreenshot() appends one, uploads the file and stores its address, and
 * rebuildCards() brings the card widgets into line with the list. send() collects the addresses
 * present at that moment. Both coroutines hold a QPointer to the dialog and a copy of the
 * services, and check dialog and session after their wait before touching the view.
 */
#include "dorvel/view/main_view/view/feedback_view.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "dorvel/screenshot/image_converter.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/log.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/uncaught_error.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::main_view {
namespace {

// The feedback dialog's sizes, in pixels.
constexpr struct {
  // From the header to the type row the fixed heights add up to 68 + 20 + 160 + 32 + 100 + 20 + 1
  // + 20 + 40 = 461 px. The caption line has to fit into the 47 px left of the 508.
  int panelWidth = 552;
  int panelHeight = 508;
  int sideGap = 32;
  int headerHeight = 68;
  int closeInset = 10;
  int headerToMessage = 20;
  // The panel width less the side gap on both sides: 552 - 2 * 32.
  int messageWidth = 488;
  int messageHeight = 160;
  int messageToCaption = 32;
  int cardsToDivider = 20;
  int dividerToTypes = 20;
  int typeGap = 34;
  int typeToSend = 48;
  int sendWidth = 94;
  int sendHeight = 40;
  int sendRadius = 50;
  // The picture cards: a 100-px cell, the picture framed at its bottom left.
  int cell = 100;
  // Leaves 11 px of the 100 px cell free above the picture and to its right.
  int frame = 89;
  int veilWidth = 88;
  int progressTop = 50;
  // Measured from the cell's right edge: the right-aligned progress text ends at 100 - 39 = 61 px.
  int progressRight = 39;
  int addBox = 88;
  double addBoxRadius = 8;
  double addIconSize = 18.45;
  int addIconToText = 10;
  // The type choice: a radio ring, then the label.
  int radioSide = 18;
  double radioBorder = 2;
  double radioRadius = 8;
  double radioDotSide = 6;
  double radioDotRadius = 3;
  int radioToLabel = 14;
} kMetrics;

// Pictures still uploading count too. With three cards and the add card the row takes 32 + 4 * 100
// = 432 px of the 552 px panel.
constexpr int kMaxScreenshots = 3;
// Used twice, as the input box's limit and in enableSend(), so that both agree.
constexpr int kMaxMessageLength = 1000;

// A full-width row starting the side gap from the left edge.
QHBoxLayout* indentedRow() {
  // The row has no parent yet; the caller adds it to the column, which then owns it.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(kMetrics.sideGap);
  return row;
}

// A horizontal line of `palette::kDialogDivider`.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(kMetrics.panelWidth, 1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(palette::kDialogDivider)); }
};

// The square box inside the dashed outline of AddPictureCard.
class AddPictureBox : public QWidget {
 public:
  // The box paints, but the card around it tracks the mouse, so the box reads the hover state from
  // `card`, which has to live as long as the box.
  AddPictureBox(const widgets::HoverControl* card, QWidget* parent) : QWidget(parent), card_(card) {
    setFixedSize(kMetrics.addBox, kMetrics.addBox);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(card_->hovered() ? palette::kAddPictureFillHovered : palette::kAddPictureFill));
    painter.drawRoundedRect(QRectF(rect()), kMetrics.addBoxRadius, kMetrics.addBoxRadius);

    const double iconSize = kMetrics.addIconSize;
    const int iconToText = kMetrics.addIconToText;
    const widgets::TextStyle style{12, 400, QColor::fromRgba(palette::kWhite60)};
    const QFontMetricsF metrics(style.font());
    const double top = (height() - (iconSize + iconToText + metrics.height())) / 2;
    styles::paintColoredIcon(painter, styles::ColoredIcons::new_screen_shot(), QPointF((width() - iconSize) / 2, top),
                             iconSize, 1.5);
    painter.setFont(style.font());
    painter.setPen(style.color);
    painter.drawText(QRectF(0, top + iconSize + iconToText, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Add picture"));
  }

 private:
  const widgets::HoverControl* card_;
};

// Services without an inSession callable count as a session that goes on.
bool sessionGoesOn(const FeedbackServices& services) { return !services.inSession || services.inSession(); }

// The tutorial's browser takes input again once the dialog is gone.
void enableTutorialEvents(const MainPageStore& store) {
  // Does nothing while another page is shown or before the browser has handed over its controller.
  if (store.page() == PageEnum::tutorial && store.controller()) store.controller()->enableEvents();
}

// The title row: "Feedback" centred over a bottom line, the close control at the top right.
class FeedbackHeader : public QWidget {
 public:
  explicit FeedbackHeader(QWidget* parent) : QWidget(parent) {
    setFixedSize(kMetrics.panelWidth, kMetrics.headerHeight);
    QLabel* title =
        widgets::styledLabel(QStringLiteral("Feedback"), {22, 700, QColor::fromRgba(palette::kWhite87)}, this);
    title->setObjectName("feedbackTitle");
    title->setAlignment(Qt::AlignCenter);
    // One pixel short of the header, so the title is centred in the space above the bottom line.
    title->setGeometry(0, 0, kMetrics.panelWidth, kMetrics.headerHeight - 1);
    // Created after the title, whose label spans the whole header, so that it lies on top and
    // receives the clicks.
    close = new widgets::CloseIconWidget(this);
    close->setObjectName("feedbackClose");
    close->setCursor(Qt::PointingHandCursor);
    close->move(kMetrics.panelWidth - kMetrics.closeInset - close->width(), kMetrics.closeInset);
  }
  // Public so that FeedbackView can connect to its click; the header owns it as a child.
  widgets::CloseIconWidget* close;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(palette::kDialogDivider));
  }
};

}  // namespace

// Every type other than suggest is sent as "BUG", so a new type needs its own case here.
std::string toCategory(FeedbackType type) { return type == FeedbackType::suggest ? "SUGGESTION" : "BUG"; }

// The callables hold the store by reference, and the coroutines keep copies of them, so the store
// has to outlive the dialog and its pending work. The session ticket is taken here: services kept
// for a later dialog would still test the session in which they were made.
FeedbackServices storeFeedbackServices(MainPageStore& store) {
  return FeedbackServices{
      [&store](std::string category, std::string message, std::vector<std::string> screenshots) {
        return store.feedback(std::move(category), std::move(message), std::move(screenshots));
      },
      [&store](QString path, std::shared_ptr<screenshot::UploadProgress> progress) {
        return screenshot::uploadFiles(store, std::move(path), std::move(progress));
      },
      [] {
        // A failure becomes an empty path, on which addScreenshot() ends without adding a picture.
        try {
          return QString::fromStdString(zyn::desktopModalOpenFile());
        } catch (const zyn::BindingError& error) {
          log("Open file dialog failed: " + escapeForLog(error.what(), 200));
          return QString();
        }
      },
      [&store] { enableTutorialEvents(store); },
      [session = store.sessionTicket()] { return session.isSameSession(); },
  };
}

// --- ScreenShotCard ---

ScreenShotCard::ScreenShotCard(std::shared_ptr<FeedbackScreenshot> entity,
                               std::function<void(const std::shared_ptr<FeedbackScreenshot>&)> onDelete,
                               QWidget* parent)
    : widgets::ScreenshotCard(
          {.size = {kMetrics.cell, kMetrics.cell},
           .picture = QRectF(0.5, kMetrics.cell - kMetrics.frame + 0.5, kMetrics.frame - 1, kMetrics.frame - 1),
           .veilArea = QRectF(0, kMetrics.cell - kMetrics.veilWidth, kMetrics.veilWidth, kMetrics.veilWidth),
           // The picture comes cropped to a square already.
           .cropToFill = false,
           .progressStyle = {12, 400, Qt::white},
           .progressArea = QRectF(0, kMetrics.progressTop, kMetrics.cell - kMetrics.progressRight, 20),
           .progressAlignment = Qt::AlignRight | Qt::AlignTop,
           .deleteControlName = QStringLiteral("deleteScreenshot")},
          parent),
      entity_(std::move(entity)),
      onDelete_(std::move(onDelete)) {
  connect(this, &ScreenshotCard::deleteRequested, this, [this] {
    // The callback removes this card; the entity is held until it returns.
    const auto entity = entity_;
    if (onDelete_) onDelete_(entity);
  });
  connect(this, &HoverControl::hoveredChanged, this, [this] { refresh(); });

  // A child of the card: if the card goes before the file has been read, the watcher goes with it
  // and the lambda is not called on a dead card.
  auto* watcher = new QFutureWatcher<screenshot::Cover>(this);
  // Connected before setFuture(), so that a future that has already finished is not missed.
  connect(watcher, &QFutureWatcher<screenshot::Cover>::finished, this,
          [this, watcher] { setPicture(watcher->result().image); });
  // Read off the UI loop: a large photo would stall it otherwise.
  const int side = static_cast<int>(std::ceil(kMetrics.frame * devicePixelRatioF()));
  // The side is in device pixels: at a ratio of 1.25 the 89 px frame needs 111.25, rounded up to
  // 112, so the picture need not be enlarged on a scaled screen.
  watcher->setFuture(screenshot::readCover(entity_->localPath, QSize(side, side)));
  refresh();
}

// Runs on every hover change and every rebuild, so listening_ keeps it from subscribing again each
// time. Once the entity is no longer uploading or has lost its progress object, the subscription
// is cancelled.
void ScreenShotCard::refresh() {
  if (entity_->isUploading && entity_->progress) {
    if (!listening_) {
      progressSubscription_ = entity_->progress->listen([this](double fraction) { setProgress(fraction); });
      listening_ = true;
    }
  } else {
    progressSubscription_.cancel();
    listening_ = false;
  }
  setState({.uploading = entity_->isUploading});
}

// --- AddPictureCard ---

AddPictureCard::AddPictureCard(QWidget* parent) : HoverControl(parent) {
  setObjectName("addPictureCard");
  setFixedSize(kMetrics.cell, kMetrics.cell);
  setCursor(Qt::PointingHandCursor);
  auto* box = new AddPictureBox(this, nullptr);
  auto* border =
      new widgets::DottedBorder(box, QColor::fromRgba(palette::kWhite20), QMargins(), kMetrics.addBoxRadius, this);
  // Starts at 100 - 88 = 12 px from the top, so the box stands at the bottom left of its cell,
  // level with the veil of the picture cards.
  border->setGeometry(0, kMetrics.cell - kMetrics.addBox, kMetrics.addBox, kMetrics.addBox);
  // The hover change is the card's, and the box would not repaint for it by itself.
  connect(this, &HoverControl::hoveredChanged, box, [box] { box->update(); });
}

// --- TypeWidget ---

TypeWidget::TypeWidget(QString label, bool selected, QWidget* parent)
    : HoverControl(parent), label_(std::move(label)), selected_(selected) {
  setCursor(Qt::PointingHandCursor);
  // Has to be the font that paintEvent() draws with, or the label would be cut off or leave a gap.
  const QFontMetrics metrics(widgets::TextStyle{16, 400}.font());
  // Ring, gap and label: a label 120 px wide gives 18 + 14 + 120 = 152 px.
  setFixedSize(kMetrics.radioSide + kMetrics.radioToLabel + metrics.horizontalAdvance(label_),
               std::max(kMetrics.radioSide, metrics.height()));
}

// Changes this control alone; chooseType() sets both so that exactly one is selected.
void TypeWidget::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

void TypeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF mark(0, (height() - kMetrics.radioSide) / 2.0, kMetrics.radioSide, kMetrics.radioSide);
  const QColor ring = QColor::fromRgba(selected_ ? palette::kAmber : palette::kWhite60);
  painter.setPen(QPen(ring, kMetrics.radioBorder));
  painter.setBrush(Qt::NoBrush);
  // The 2 px pen is centred on the outline, so the inset of 1 px keeps the ring inside its 18 px
  // square. What remains is 16 px wide, which a corner radius of 8 turns into a circle.
  painter.drawRoundedRect(mark.adjusted(1, 1, -1, -1), kMetrics.radioRadius, kMetrics.radioRadius);
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring);
    const double dot = kMetrics.radioDotSide;
    // Side 6 with radius 3 is a full circle too, placed around the ring's centre.
    painter.drawRoundedRect(QRectF(mark.center() - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)),
                            kMetrics.radioDotRadius, kMetrics.radioDotRadius);
  }
  const widgets::TextStyle style{16, 400, QColor::fromRgba(selected_ ? palette::kWhite : palette::kWhite60)};
  painter.setFont(style.font());
  painter.setPen(style.color);
  const int labelLeft = kMetrics.radioSide + kMetrics.radioToLabel;
  painter.drawText(QRectF(labelLeft, 0, width() - labelLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// --- FeedbackView ---

FeedbackView::FeedbackView(FeedbackServices services, QWidget* parent)
    : DialogPanel(kMetrics.panelWidth, kMetrics.panelHeight, parent),
      services_(std::move(services)),
      message_(new widgets::TextController({}, this)) {
  setObjectName("feedbackView");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new FeedbackHeader(this);
  // closing runs before the dialog is closed; with the store's services it gives the tutorial's
  // browser its input back. The successful end of send() runs the same two steps.
  connect(header->close, &widgets::CloseIconWidget::clicked, this, [this] {
    if (services_.closing) services_.closing();
    widgets::closeDialog(this);
  });
  column->addWidget(header);
  column->addSpacing(kMetrics.headerToMessage);

  QHBoxLayout* messageRow = indentedRow();
  auto* messageBox = new widgets::MultiLineInputBox(message_,
                                                    {.height = kMetrics.messageHeight,
                                                     .maxCount = kMaxMessageLength,
                                                     .maxLines = 20,
                                                     .width = kMetrics.messageWidth,
                                                     .hintText = QStringLiteral("Tell us what happened...")},
                                                    this);
  messageBox->setObjectName("feedbackMessage");
  messageRow->addWidget(messageBox);
  messageRow->addStretch(1);
  column->addLayout(messageRow);
  column->addSpacing(kMetrics.messageToCaption);

  QHBoxLayout* captionRow = indentedRow();
  captionRow->addWidget(
      widgets::styledLabel(QStringLiteral("Screenshots (0-3)"), {16, 400, QColor::fromRgba(palette::kWhite87)}, this));
  captionRow->addStretch(1);
  column->addLayout(captionRow);

  QHBoxLayout* cardsRow = indentedRow();
  cards_ = new QWidget(this);
  auto* cardsLayout = new QHBoxLayout(cards_);
  cardsLayout->setContentsMargins(0, 0, 0, 0);
  cardsLayout->setSpacing(0);
  // Stays first in the row, with the stretch last. rebuildCards() counts on this when it inserts
  // the picture cards between them.
  auto* add = new AddPictureCard(cards_);
  // The coroutine gets a QPointer instead of `this`, since the dialog can be closed while the
  // upload is under way.
  connect(add, &AddPictureCard::clicked, this,
          [this] { engine::async::fireAndForget(addScreenshot(QPointer<FeedbackView>(this))); });
  cardsLayout->addWidget(add);
  cardsLayout->addStretch(1);
  cardsRow->addWidget(cards_, 1);
  column->addLayout(cardsRow);

  column->addSpacing(kMetrics.cardsToDivider);
  column->addWidget(new Divider(this));
  column->addSpacing(kMetrics.dividerToTypes);

  QHBoxLayout* typeRow = indentedRow();
  suggestion_ = new TypeWidget(QStringLiteral("I have a suggestion"), true, this);
  suggestion_->setObjectName("suggestionType");
  connect(suggestion_, &TypeWidget::clicked, this, [this] { chooseType(FeedbackType::suggest); });
  typeRow->addWidget(suggestion_);
  typeRow->addSpacing(kMetrics.typeGap);
  bug_ = new TypeWidget(QStringLiteral("I found a bug"), false, this);
  bug_->setObjectName("bugType");
  connect(bug_, &TypeWidget::clicked, this, [this] { chooseType(FeedbackType::bug); });
  typeRow->addWidget(bug_);
  typeRow->addSpacing(kMetrics.typeToSend);
  // Starts disabled because the message is empty; refreshSend() enables it once there is text.
  sendButton_ = new widgets::ConfirmButton(QStringLiteral("Send"),
                                           {.width = kMetrics.sendWidth,
                                            .height = kMetrics.sendHeight,
                                            .radius = kMetrics.sendRadius,
                                            .enabled = false,
                                            .labelStyle = {18, 700, QColor::fromRgba(palette::kButtonInk)}},
                                           this);
  sendButton_->setObjectName("sendFeedback");
  sendButton_->setCursor(Qt::PointingHandCursor);
  connect(sendButton_, &widgets::ConfirmButton::clicked, this,
          [this] { engine::async::fireAndForget(send(QPointer<FeedbackView>(this))); });
  typeRow->addWidget(sendButton_);
  typeRow->addStretch(1);
  column->addLayout(typeRow);
  column->addStretch(1);

  // Typing and the start or end of a send are what enableSend() depends on. Pictures are optional,
  // so adding or removing one needs no refresh.
  connect(message_, &widgets::TextController::changed, this, [this] { refreshSend(); });
}

// Lengths from 1 to 1000 pass, 0 and 1001 do not. sending_ blocks a second send while the first
// waits for its answer.
bool FeedbackView::enableSend() const {
  const auto length = message_->text().length();
  return length >= 1 && length <= kMaxMessageLength && !sending_;
}

void FeedbackView::refreshSend() { sendButton_->setActive(enableSend()); }

void FeedbackView::chooseType(FeedbackType type) {
  type_ = type;
  suggestion_->setSelected(type == FeedbackType::suggest);
  bug_->setSelected(type == FeedbackType::bug);
}

// Compares pointers, not paths: a file picked twice has two entities, and only the given one goes.
// An entity no longer in the list, such as a failed upload whose card was already deleted, changes
// nothing.
void FeedbackView::removeScreenshot(const std::shared_ptr<FeedbackScreenshot>& entity) {
  std::erase(screenshots_, entity);
  rebuildCards();
}

// Works in two passes: cards whose entity has left the list are dropped, then each listed entity
// gets its card, new or existing, at its place. Cards that stay are reused, so their pictures are
// not read again.
void FeedbackView::rebuildCards() {
  auto* layout = static_cast<QHBoxLayout*>(cards_->layout());
  std::erase_if(cardWidgets_, [this, layout](ScreenShotCard* card) {
    if (std::find(screenshots_.begin(), screenshots_.end(), card->entity()) != screenshots_.end()) return false;
    layout->removeWidget(card);
    // Deferred, because a click on this card's own delete control leads here and its signal
    // handler is still running.
    card->deleteLater();
    return true;
  });
  for (std::size_t i = 0; i < screenshots_.size(); ++i) {
    const auto& entity = screenshots_[i];
    auto found = std::find_if(cardWidgets_.begin(), cardWidgets_.end(),
                              [&](const ScreenShotCard* card) { return card->entity() == entity; });
    if (found == cardWidgets_.end()) {
      auto* card = new ScreenShotCard(
          entity, [this](const std::shared_ptr<FeedbackScreenshot>& removed) { removeScreenshot(removed); }, cards_);
      // The vector may reallocate here, so the iterator is taken anew below.
      cardWidgets_.push_back(card);
      found = std::prev(cardWidgets_.end());
    }
    // After the add card, in list order.
    layout->removeWidget(*found);
    // The add card holds index 0, hence the + 1. When the first of two pictures is removed, the
    // second moves from index 2 to 1, and the stretch stays last.
    layout->insertWidget(static_cast<int>(i) + 1, *found);
    (*found)->show();
    (*found)->refresh();
  }
}

QCoro::Task<> FeedbackView::addScreenshot(QPointer<FeedbackView> view) {
  // Checked before the file dialog opens, so a user who already has three pictures is not asked to
  // pick one in vain.
  if (view->screenshots_.size() >= kMaxScreenshots) {
    widgets::Toast::toast(view, QStringLiteral("You can’t upload more than 3 screenshots."),
                          widgets::NotificationType::warning, 335);
    co_return;
  }
  // The services are copied: the dialog may be gone when the upload ends.
  const FeedbackServices services = view->services_;
  // The dialog may have been closed by the time a file has been picked, so the view is tested
  // again below before its list is touched.
  const QString path = services.pickFile();
  log("picked one file path=" + escapeForLog(path.toStdString(), 500));
  if (path.isEmpty() || !view) co_return;

  auto entity = std::make_shared<FeedbackScreenshot>(
      FeedbackScreenshot{"", true, path, std::make_shared<screenshot::UploadProgress>("feedbackUploadProgress")});
  // Listed before the upload starts, so that the card and its progress show at once.
  view->screenshots_.push_back(entity);
  view->rebuildCards();

  auto upload = services.uploadFiles(path, entity->progress);
  // An empty result means that the upload failed; that case is handled in the else branch.
  const std::optional<screenshot::UploadedPicture> uploaded = co_await std::move(upload);
  // Closed meanwhile: the progress stream goes with the entity; nothing else happens.
  if (!view || !sessionGoesOn(services)) co_return;
  if (uploaded) {
    // The user may have deleted the card during the upload. The entity is still held here, so
    // writing to it is harmless, and rebuildCards() makes no card for it because it has left the
    // list.
    entity->url = uploaded->defaultUrl;
    entity->isUploading = false;
    // Cleared before the rebuild, in which the card's refresh() finds no upload any more and
    // cancels its subscription.
    entity->progress.reset();
    view->rebuildCards();
  } else {
    // Takes the card away, so a retry starts with a newly picked file and the failed picture does
    // not count towards the three.
    view->removeScreenshot(entity);
    entity->progress.reset();
    widgets::Toast::toast(view, QStringLiteral("Upload image failed, please retry."),
                          widgets::NotificationType::warning, 275);
  }
}

QCoro::Task<> FeedbackView::send(QPointer<FeedbackView> view) {
  // Set before the wait and followed by a refresh, so the button is inactive for as long as the
  // answer is pending.
  view->sending_ = true;
  view->refreshSend();
  // Screenshots still uploading have no address yet and are left out.
  std::vector<std::string> urls;
  // With two pictures finished and a third under way, two addresses are sent; the send does not
  // wait for the third.
  for (const auto& entity : view->screenshots_) {
    if (!entity->url.empty()) urls.push_back(entity->url);
  }
  const FeedbackServices services = view->services_;
  // Found before the wait because the success toast appears after the dialog has closed and needs
  // another widget to stand on.
  const QPointer<QWidget> window = view->window();
  // Type and text are read now, so changes made during the wait do not reach this message.
  auto sending = services.sendFeedback(toCategory(view->type_), view->message_->text().toStdString(), std::move(urls));
  const bool sent = co_await std::move(sending);
  if (!view || !sessionGoesOn(services)) co_return;
  // After a failure the dialog stays open with its text and pictures, and the send can be tried
  // again.
  view->sending_ = false;
  if (sent) {
    if (services.closing) services.closing();
    widgets::closeDialog(view);
    if (window)
      widgets::Toast::toast(window, QStringLiteral("Send successfully."), widgets::NotificationType::success, 175);
  } else {
    widgets::Toast::toast(view, QStringLiteral("Failed to send."), widgets::NotificationType::warning, 155);
  }
  view->refreshSend();
}

// The dialog closes itself, through its close control or after a successful send, so a caller that
// keeps the returned pointer should hold it in a QPointer.
FeedbackView* showFeedbackAlert(QWidget* context, FeedbackServices services) {
  auto* view = new FeedbackView(std::move(services));
  widgets::OverlayHost::of(context)->openDialog(view, QColor::fromRgba(palette::kBarrier));
  return view;
}

}  // namespace dorvel::main_view
