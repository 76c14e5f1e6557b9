/*
 * Shows empty spaces as cards in a dialog, lets the user mark some or all, and deletes the marked
 * ones in a single request after a confirmation. The dialog holds the spaces and a parallel list
 * of flags, where index i in both means card i in the grid. A click on a card or on "Select all"
 * changes the flags alone, and refresh() then brings the count, the buttons and the cards in line
 * with them. The deletion runs as a coroutine that can outlive the dialog, so it works from its
 * own copies and checks that the dialog still exists.
 */
#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "dorvel/styles/icon_widgets.h"
#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/project_status.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::main_view {

namespace {

// The Manage Empty Spaces dialog's and its confirmation's sizes, in pixels.
constexpr struct {
  // The dialog: the header with its bottom line, the grid area, the bottom bar.
  QSize dialogSize{916, 648};
  int headerHeight = 64;
  int dividerHeight = 1;
  int closeInset = 10;
  // Three cards, two gaps and both side margins fill this exactly: 3 * 260 + 2 * 20 + 2 * 36 =
  // 892. Change one of them and the others must follow.
  int gridWidth = 892;
  int gridHeight = 504;
  int gridSideMargin = 36;
  int bottomBarHeight = 78;
  // A card: the picture, then the name bar, inside a 1-px outline; the selection mark at its top left.
  QSize cardSize{260, 160};
  int cardGap = 20;
  int cardRadius = 8;
  int outlineWidth = 1;
  // The picture and the name bar fill the card between the outlines: 1 + 117 + 41 + 1 = 160, the
  // card's height.
  int pictureHeight = 117;
  // The card's radius less the outline's width, 8 - 1, so the picture's corners follow the inside
  // of the outline.
  int pictureRadius = 7;
  int nameBarHeight = 41;
  int nameMargin = 10;
  int badgeInset = 1;
  int markInset = 7;
  // The selection mark: the tick at its full size, or a ring (drawn on its outline's middle), or
  // for a partial selection a disc with a bar across its centre.
  int markSize = 24;
  // The ring's 1-px pen is centred on its path, so it covers 3 to 21 of the 24-px mark (3.5 - 0.5
  // to 3.5 + 17 + 0.5), the same span as the disc below: 3 + 18 = 21.
  double ringInset = 3.5;
  int ringSide = 17;
  int discInset = 3;
  int discSide = 18;
  double markBarWidth = 12.4;
  double markBarHeight = 3.5;
  int markBarRadius = 1;
  // "Select all": the mark, a gap, the label with a little room after it; then the delete button.
  int markToLabel = 10;
  int labelTrailing = 2;
  int selectAllToDelete = 20;
  int deleteButtonWidth = 118;
  int deleteButtonHeight = 36;
  // Half the button's height, which makes its ends full half circles; the confirmation's buttons
  // follow the same rule with 16 for 32.
  int deleteButtonRadius = 18;
  // The confirmation: the warning mark, the question, the "No" and "Yes" row.
  int alertWidth = 340;
  int alertHeight = 144;
  int alertTop = 20;
  int alertMarkToText = 10;
  int alertTextToButtons = 20;
  int noButtonWidth = 59;
  int yesButtonWidth = 65;
  int alertButtonHeight = 32;
  int alertButtonRadius = 16;
  int alertButtonsRight = 16;
} kMetrics;
const widgets::TextStyle kNameStyle{16, 700, Qt::white};

// topLeft is the corner of the whole 24-px mark, not of the ring, so ring and tick can take each
// other's place at the same point. The pen and brush set here stay on the painter; callers set
// their own before they draw on.
void paintEmptyRing(QPainter& painter, QPointF topLeft) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(palette::kWhite60), 1));
  painter.drawEllipse(
      QRectF(topLeft + QPointF(kMetrics.ringInset, kMetrics.ringInset), QSizeF(kMetrics.ringSide, kMetrics.ringSide)));
}

void paintTick(QPainter& painter, QPointF topLeft) {
  styles::paintColoredIcon(painter, styles::ColoredIcons::select(), topLeft, kMetrics.markSize, 1.5);
}

}  // namespace

// The first featured picture wins over the main image. The result may be empty when the game has
// neither, and paintCell then uses the default picture.
std::string batchCardPicture(const Game& game) {
  if (game.featured_size() > 0) return game.featured(0).url();
  return game.mainimage();
}

// Two of three flags set give some. The full count is tested before zero, so an empty list, where
// both hold, reads as all. The cast matches the signed type that std::count returns.
SelectAllState selectAllStateOf(const std::vector<bool>& flags) {
  const auto set = std::count(flags.begin(), flags.end(), true);
  if (set == static_cast<std::ptrdiff_t>(flags.size())) return SelectAllState::all;
  return set == 0 ? SelectAllState::none : SelectAllState::some;
}

// The flags stay the dialog's: the grid reads them at each paint, so they must outlive it and keep
// one entry per space. Pictures are prepared for the area inside the outline, 258 by 117 pixels.
EmptySpacesGrid::EmptySpacesGrid(const std::vector<Game>& spaces, std::vector<bool>& selected, QWidget* parent)
    : widgets::CardGridView(parent),
      spaces_(spaces),
      selected_(selected),
      images_(new CachedImageSet({kMetrics.cardSize.width() - 2 * kMetrics.outlineWidth, kMetrics.pictureHeight},
                                 kMetrics.pictureRadius, this)) {
  setObjectName("emptySpacesGrid");
  setFixedSize(kMetrics.gridWidth, kMetrics.gridHeight);
  setGridLayout(
      {.columns = 3, .cell = kMetrics.cardSize, .gap = kMetrics.cardGap, .sideMargin = kMetrics.gridSideMargin});
  setCellCount(static_cast<int>(spaces_.size()));
  // A picture can become ready after its card was painted, and without this repaint the card would
  // go on showing what it had before.
  connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
  // The grid does not change a flag itself. It reports the cell, and the dialog flips the flag and
  // refreshes everything that depends on it.
  connect(this, &CardGridView::cellClicked, this, [this](int cell, QPoint) { emit toggled(cell); });
}

// Paints from the bottom up: picture, name bar, badge, selection mark, and the outline last so
// that nothing covers it. The cell number is the index into both the spaces and the flags.
void EmptySpacesGrid::paintCell(QPainter& painter, int cell, const QRect& rect) const {
  const Game& game = spaces_[static_cast<std::size_t>(cell)];
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect pictureArea(rect.left() + kMetrics.outlineWidth, rect.top() + kMetrics.outlineWidth,
                          rect.width() - 2 * kMetrics.outlineWidth, kMetrics.pictureHeight);
  const std::string url = batchCardPicture(game);
  // The image set is asked only for a real url; a space without any picture gets the default one
  // at the same size.
  const QPixmap* picture = url.empty() ? defaultSpacePicture(pictureArea.size()) : images_->cover(url);
  widgets::paintCardPicture(painter, picture, pictureArea, kMetrics.pictureRadius,
                            QColor::fromRgba(palette::kCardPicturePlaceholder));
  const QFont font = kNameStyle.font();
  // Shortens the name to what fits between the margins: 260 - 2 * 10 = 240 pixels. It is measured
  // in the font that the name bar is painted with, or the cut would be in the wrong place.
  const QString name = widgets::elideAtCharacters(widgets::joinChar(QString::fromStdString(game.name())),
                                                  QFontMetricsF(font), rect.width() - 2 * kMetrics.nameMargin);
  widgets::paintNameBar(
      painter,
      QRectF(rect.left() + kMetrics.outlineWidth, rect.top() + kMetrics.outlineWidth + kMetrics.pictureHeight,
             rect.width() - 2 * kMetrics.outlineWidth, kMetrics.nameBarHeight),
      kMetrics.cardRadius, QColor::fromRgba(palette::kCardNameBar), name, font, Qt::white, kMetrics.nameMargin);
  // QRect::right() is the last pixel inside, one less than left + width, hence the + 1. A card at
  // x = 36 has right() = 295 and its edge at 296, and the inset of 1 puts the badge at 295.
  paintProjectBadge(painter, QPointF(rect.right() + 1 - kMetrics.badgeInset, rect.top() + kMetrics.badgeInset),
                    projectStatusOf(game.status()));
  const QPointF mark(rect.left() + kMetrics.markInset, rect.top() + kMetrics.markInset);
  if (selected_[static_cast<std::size_t>(cell)]) {
    paintTick(painter, mark);
  } else {
    paintEmptyRing(painter, mark);
  }
  // Cleared again because the drawing before may leave a brush set, and the rounded rectangle
  // would then be filled over the whole card.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(palette::kCardOutline), 1));
  // Half a pixel inwards on each side, so the 1-px line centred on the path falls on the card's
  // outermost pixels and is not cut off at its edge.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.cardRadius, kMetrics.cardRadius);
}

// The width is measured from the label, so the font here must stay the same as in paintEvent, or
// the text would be cut off or leave a gap.
SelectAllButton::SelectAllButton(QWidget* parent) : widgets::HoverControl(parent) {
  setObjectName("selectAllButton");
  const QFontMetrics metrics(widgets::TextStyle{18, 500}.font());
  setFixedSize(
      kMetrics.markSize + kMetrics.markToLabel + metrics.horizontalAdvance("Select all") + kMetrics.labelTrailing,
      kMetrics.markSize);
}

void SelectAllButton::setState(SelectAllState state) {
  state_ = state;
  update();
}

void SelectAllButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (state_) {
    case SelectAllState::all: paintTick(painter, {0, 0}); break;
    case SelectAllState::none: paintEmptyRing(painter, {0, 0}); break;
    case SelectAllState::some:
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(palette::kAmber));
      painter.drawEllipse(QRectF(kMetrics.discInset, kMetrics.discInset, kMetrics.discSide, kMetrics.discSide));
      painter.setBrush(QColor::fromRgba(palette::kPanel));
      // The bar is centred on the mark: its left is 12 - 6.2 = 5.8 and its top 12 - 1.75 = 10.25.
      // markSize / 2 is an integer division, exact only while the mark's size is even.
      painter.drawRoundedRect(
          QRectF(kMetrics.markSize / 2 - kMetrics.markBarWidth / 2, kMetrics.markSize / 2 - kMetrics.markBarHeight / 2,
                 kMetrics.markBarWidth, kMetrics.markBarHeight),
          kMetrics.markBarRadius, kMetrics.markBarRadius);
      break;
  }
  painter.setFont(widgets::TextStyle{18, 500}.font());
  painter.setPen(Qt::white);
  const int labelLeft = kMetrics.markSize + kMetrics.markToLabel;
  painter.drawText(QRectF(labelLeft, 0, width() - labelLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, "Select all");
}

// selected_ takes its size from spaces_, since the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so spaces_ has to be declared before
// selected_.
BatchManageDraftView::BatchManageDraftView(MainPageStore& mainPage, std::vector<Game> emptySpaces,
                                           std::function<void()> onDeleted, QWidget* parent)
    : widgets::DialogPanel(kMetrics.dialogSize.width(), kMetrics.dialogSize.height(), parent),
      mainPage_(mainPage),
      spaces_(std::move(emptySpaces)),
      selected_(spaces_.size(), false),
      onDeleted_(std::move(onDeleted)) {
  setObjectName("batchManageDraft");
  auto* header = new QWidget(this);
  header->setGeometry(0, 0, kMetrics.dialogSize.width(), kMetrics.headerHeight);
  auto* title = widgets::styledLabel("Manage Empty Spaces", {24, 700, Qt::white}, header);
  title->setAlignment(Qt::AlignCenter);
  // One pixel shorter than the header, so the title is centred in the space above the dividing
  // line.
  title->setGeometry(0, 0, kMetrics.dialogSize.width(), kMetrics.headerHeight - kMetrics.dividerHeight);
  auto* line = new QWidget(header);
  line->setGeometry(0, kMetrics.headerHeight - kMetrics.dividerHeight, kMetrics.dialogSize.width(),
                    kMetrics.dividerHeight);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDivider)));
  auto* close = new widgets::CloseIconWidget(header);
  close->setObjectName("closeButton");
  close->move(kMetrics.dialogSize.width() - kMetrics.closeInset - close->width(), kMetrics.closeInset);
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { widgets::closeDialog(this); });

  grid_ = new EmptySpacesGrid(spaces_, selected_, this);
  grid_->move((kMetrics.dialogSize.width() - kMetrics.gridWidth) / 2, kMetrics.headerHeight);
  connect(grid_, &EmptySpacesGrid::toggled, this, &BatchManageDraftView::toggle);

  auto* bar = new QWidget(this);
  // Starts where the grid ends, at 64 + 504 = 568, and is centred like it, with (916 - 892) / 2 =
  // 12 pixels on either side.
  bar->setGeometry((kMetrics.dialogSize.width() - kMetrics.gridWidth) / 2, kMetrics.headerHeight + kMetrics.gridHeight,
                   kMetrics.gridWidth, kMetrics.bottomBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kMetrics.selectAllToDelete);
  // This stretch and the one after the delete button share the free width equally, which keeps the
  // pair in the middle.
  row->addStretch(1);
  selectAll_ = new SelectAllButton;
  connect(selectAll_, &SelectAllButton::clicked, this, &BatchManageDraftView::toggleAll);
  row->addWidget(selectAll_, 0, Qt::AlignVCenter);
  delete_ = new widgets::CancelButton("Delete (0)", {.width = kMetrics.deleteButtonWidth,
                                                     .height = kMetrics.deleteButtonHeight,
                                                     .radius = kMetrics.deleteButtonRadius,
                                                     .enabled = false,
                                                     .labelStyle = {16, 700, QColor::fromRgba(palette::kDanger)}});
  delete_->setObjectName("deleteButton");
  connect(delete_, &widgets::CancelButton::clicked, this, [this] {
    if (deleting_) return;
    // The confirmation is a dialog of its own, so this view may be gone when the answer comes; the
    // QPointer turns null then.
    showBatchDeleteAlert(this, [self = QPointer<BatchManageDraftView>(this)] {
      // One batch at a time: a second confirmation while one runs would send it again.
      if (!self || self->deleting_) return;
      // Collected when the user confirms, from the flags as they are at that moment.
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < self->spaces_.size(); ++i) {
        if (self->selected_[i]) ids.push_back(self->spaces_[i].id());
      }
      // Set before refresh(), which reads it to switch the delete button off although spaces are
      // still selected.
      self->deleting_ = true;
      self->refresh();
      // onDeleted_ is passed as a copy, because the coroutine may have to call it after this view
      // has been destroyed.
      engine::async::fireAndForget(deleteSelected(self->mainPage_, self, std::move(ids), self->onDeleted_));
    });
  });
  row->addWidget(delete_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // Comes last because it uses the grid, the "Select all" control and the delete button, which
  // must all exist by now.
  refresh();
}

int BatchManageDraftView::selectedCount() const {
  return static_cast<int>(std::count(selected_.begin(), selected_.end(), true));
}

// An index outside the list is ignored. Flags may still change while a deletion runs, without
// effect on it, as the request already has its own ids.
void BatchManageDraftView::toggle(int index) {
  if (index < 0 || index >= static_cast<int>(selected_.size())) return;
  selected_[static_cast<std::size_t>(index)] = !selected_[static_cast<std::size_t>(index)];
  refresh();
}

// A partial selection is completed first: with 2 of 5 set, one click sets all 5 and the next
// clears them. The state is read before the fill, which would otherwise change the answer.
void BatchManageDraftView::toggleAll() {
  const bool every = selectAllStateOf(selected_) == SelectAllState::all;
  std::fill(selected_.begin(), selected_.end(), !every);
  refresh();
}

// Must follow every change of the flags or of deleting_, since the widgets do not watch either.
// The cards need the explicit repaint because they read the flags while painting.
void BatchManageDraftView::refresh() {
  const int count = selectedCount();
  delete_->setLabel("Delete (" + QString::number(count) + ")");
  delete_->setActive(count >= 1 && !deleting_);
  selectAll_->setState(selectAllStateOf(selected_));
  grid_->viewport()->update();
}

// Works on its arguments alone, so it can finish after the dialog has closed. The store is a
// reference and must outlive the request.
QCoro::Task<> BatchManageDraftView::deleteSelected(MainPageStore& mainPage, QPointer<BatchManageDraftView> self,
                                                   std::vector<std::string> ids, std::function<void()> onDeleted) {
  // Taken before the wait, so it stands for the session that asked. Taken afterwards it would
  // compare the new session with itself.
  const SessionTicket session = mainPage.sessionTicket();
  const bool deleted = co_await mainPage.batchDeleteEmptyGame(std::move(ids));
  // When the session has changed, the answer belongs to the earlier one: no toast is shown and no
  // reload is started.
  if (!session.isSameSession()) co_return;
  if (self) {
    // Cleared before the refresh below, so that after a failure the delete button is active again,
    // with the selection kept for another try.
    self->deleting_ = false;
    if (!deleted) {
      self->refresh();
      widgets::Toast::toast(self, "Delete failed, please retry.", widgets::NotificationType::warning, 235);
      co_return;
    }
    widgets::closeDialog(self);
  }
  // The spaces are gone whether or not the dialog is still open, so My Spaces reloads either way.
  if (deleted && onDeleted) onDeleted();
}

// Supplies the content and sizes, while the layout and the two buttons come from the shared
// confirmation dialog. The question does not wrap, so a longer text would need a wider dialog.
BatchDeleteAlert::BatchDeleteAlert(std::function<void()> onConfirm, QWidget* parent)
    : widgets::ConfirmDialog(
          {.width = kMetrics.alertWidth,
           .height = kMetrics.alertHeight,
           .sideMargin = 0,
           .top = kMetrics.alertTop,
           .icon = &styles::ColoredIcons::delete_warning(),
           .texts = {{.text = QStringLiteral("Confirm the deletion of the selected spaces\uFF1F"),
                      .style = {14, 400, QColor::fromRgba(palette::kWhite87)},
                      .wraps = false,
                      .spaceAbove = kMetrics.alertMarkToText}},
           .buttonsGap = kMetrics.alertTextToButtons,
           .cancel = widgets::ConfirmDialogCancel{.label = "No",
                                                  .objectName = "noButton",
                                                  .look = {.width = kMetrics.noButtonWidth,
                                                           .height = kMetrics.alertButtonHeight,
                                                           .radius = kMetrics.alertButtonRadius,
                                                           .labelStyle = {16, 500, QColor::fromRgba(palette::kAmber)}}},
           .confirm = {.label = "Yes",
                       .objectName = "yesButton",
                       .look = {.width = kMetrics.yesButtonWidth,
                                .height = kMetrics.alertButtonHeight,
                                .radius = kMetrics.alertButtonRadius,
                                .labelStyle = {16, 500, Qt::black}}},
           .spaceAfterButtons = kMetrics.alertButtonsRight},
          parent) {
  setObjectName("batchDeleteAlert");
  // Only the confirming answer gets a handler. "No" needs none, because opening the question has
  // changed nothing yet.
  whenConfirmed(std::move(onConfirm));
}

// The view gets its own copy of the spaces, so the caller's list may change while the dialog is
// open. It is created without a parent and handed to the overlay host found from context.
BatchManageDraftView* showBatchManageDraft(QWidget* context, MainPageStore& mainPage,
                                           const std::vector<Game>& emptySpaces, std::function<void()> onDeleted) {
  auto* view = new BatchManageDraftView(mainPage, emptySpaces, std::move(onDeleted));
  widgets::OverlayHost::of(context)->openDialog(view, Qt::transparent);
  return view;
}

// onConfirm runs when the user answers, which may be after the caller is gone, so whatever it
// captures must be able to cope with that, as the delete button's handler does with its QPointer.
BatchDeleteAlert* showBatchDeleteAlert(QWidget* context, std::function<void()> onConfirm) {
  auto* alert = new BatchDeleteAlert(std::move(onConfirm));
  widgets::OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

}  // namespace dorvel::main_view
