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

constexpr QSize kDialogSize{916, 648};
constexpr QSize kCardSize{260, 160};
constexpr int kPictureHeight = 117;
const widgets::TextStyle kNameStyle{16, 700, Qt::white};

void paintEmptyRing(QPainter& painter, QPointF topLeft) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(palette::kWhite60), 1));
  painter.drawEllipse(QRectF(topLeft + QPointF(3.5, 3.5), QSizeF(17, 17)));
}

void paintTick(QPainter& painter, QPointF topLeft) {
  styles::paintColoredIcon(painter, styles::ColoredIcons::select(), topLeft, 24, 1.5);
}

}  // namespace

std::string batchCardPicture(const Game& game) {
  if (game.featured_size() > 0) return game.featured(0).url();
  return game.mainimage();
}

SelectAllState selectAllStateOf(const std::vector<bool>& flags) {
  const auto set = std::count(flags.begin(), flags.end(), true);
  if (set == static_cast<std::ptrdiff_t>(flags.size())) return SelectAllState::all;
  return set == 0 ? SelectAllState::none : SelectAllState::some;
}

EmptySpacesGrid::EmptySpacesGrid(const std::vector<Game>& spaces, std::vector<bool>& selected, QWidget* parent)
    : widgets::CardGridView(parent),
      spaces_(spaces),
      selected_(selected),
      images_(new CachedImageSet({kCardSize.width() - 2, kPictureHeight}, 7, this)) {
  setObjectName("emptySpacesGrid");
  setFixedSize(892, 504);
  setGridLayout({.columns = 3, .cell = kCardSize, .gap = 20, .sideMargin = 36});
  setCellCount(static_cast<int>(spaces_.size()));
  connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
  connect(this, &CardGridView::cellClicked, this, [this](int cell, QPoint) { emit toggled(cell); });
}

void EmptySpacesGrid::paintCell(QPainter& painter, int cell, const QRect& rect) const {
  const Game& game = spaces_[static_cast<std::size_t>(cell)];
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect pictureArea(rect.left() + 1, rect.top() + 1, rect.width() - 2, kPictureHeight);
  const std::string url = batchCardPicture(game);
  const QPixmap* picture = url.empty() ? defaultSpacePicture(pictureArea.size()) : images_->cover(url);
  widgets::paintCardPicture(painter, picture, pictureArea, 7, QColor::fromRgba(palette::kCardPicturePlaceholder));
  const QFont font = kNameStyle.font();
  const QString name = widgets::elideAtCharacters(widgets::joinChar(QString::fromStdString(game.name())),
                                                  QFontMetricsF(font), rect.width() - 20);
  widgets::paintNameBar(painter, QRectF(rect.left() + 1, rect.top() + 1 + kPictureHeight, rect.width() - 2, 41), 8,
                        QColor::fromRgba(palette::kCardNameBar), name, font, Qt::white, 10);
  paintProjectBadge(painter, QPointF(rect.right(), rect.top() + 1), projectStatusOf(game.status()));
  const QPointF mark(rect.left() + 7, rect.top() + 7);
  if (selected_[static_cast<std::size_t>(cell)]) {
    paintTick(painter, mark);
  } else {
    paintEmptyRing(painter, mark);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(palette::kCardOutline), 1));
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

SelectAllButton::SelectAllButton(QWidget* parent) : widgets::HoverControl(parent) {
  setObjectName("selectAllButton");
  const QFontMetrics metrics(widgets::TextStyle{18, 500}.font());
  setFixedSize(24 + 10 + metrics.horizontalAdvance("Select all") + 2, 24);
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
      painter.drawEllipse(QRectF(3, 3, 18, 18));
      painter.setBrush(QColor::fromRgba(palette::kPanel));
      painter.drawRoundedRect(QRectF(12 - 6.2, 12 - 1.75, 12.4, 3.5), 1, 1);
      break;
  }
  painter.setFont(widgets::TextStyle{18, 500}.font());
  painter.setPen(Qt::white);
  painter.drawText(QRectF(34, 0, width() - 34, height()), Qt::AlignLeft | Qt::AlignVCenter, "Select all");
}

BatchManageDraftView::BatchManageDraftView(std::vector<Game> emptySpaces, std::function<void()> onDeleted,
                                           QWidget* parent)
    : widgets::DialogPanel(kDialogSize.width(), kDialogSize.height(), parent),
      spaces_(std::move(emptySpaces)),
      selected_(spaces_.size(), false),
      onDeleted_(std::move(onDeleted)) {
  setObjectName("batchManageDraft");
  auto* header = new QWidget(this);
  header->setGeometry(0, 0, kDialogSize.width(), 64);
  auto* title = widgets::styledLabel("Manage Empty Spaces", {24, 700, Qt::white}, header);
  title->setAlignment(Qt::AlignCenter);
  title->setGeometry(0, 0, kDialogSize.width(), 63);
  auto* line = new QWidget(header);
  line->setGeometry(0, 63, kDialogSize.width(), 1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDivider)));
  auto* close = new widgets::CloseIconWidget(header);
  close->setObjectName("closeButton");
  close->move(kDialogSize.width() - 10 - close->width(), 10);
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { widgets::closeDialog(this); });

  grid_ = new EmptySpacesGrid(spaces_, selected_, this);
  grid_->move((kDialogSize.width() - 892) / 2, 64);
  connect(grid_, &EmptySpacesGrid::toggled, this, &BatchManageDraftView::toggle);

  auto* bar = new QWidget(this);
  bar->setGeometry((kDialogSize.width() - 892) / 2, 64 + 504, 892, 78);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(20);
  row->addStretch(1);
  selectAll_ = new SelectAllButton;
  connect(selectAll_, &SelectAllButton::clicked, this, &BatchManageDraftView::toggleAll);
  row->addWidget(selectAll_, 0, Qt::AlignVCenter);
  delete_ = new widgets::CancelButton("Delete (0)", {.width = 118,
                                                     .height = 36,
                                                     .radius = 18,
                                                     .enabled = false,
                                                     .labelStyle = {16, 700, QColor::fromRgba(palette::kDanger)}});
  delete_->setObjectName("deleteButton");
  connect(delete_, &widgets::CancelButton::clicked, this, [this] {
    if (deleting_) return;
    showBatchDeleteAlert(this, [self = QPointer<BatchManageDraftView>(this)] {
      // One batch at a time: a second confirmation while one runs would send it again.
      if (!self || self->deleting_) return;
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < self->spaces_.size(); ++i) {
        if (self->selected_[i]) ids.push_back(self->spaces_[i].id());
      }
      self->deleting_ = true;
      self->refresh();
      engine::async::fireAndForget(deleteSelected(self, std::move(ids), self->onDeleted_));
    });
  });
  row->addWidget(delete_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  refresh();
}

int BatchManageDraftView::selectedCount() const {
  return static_cast<int>(std::count(selected_.begin(), selected_.end(), true));
}

void BatchManageDraftView::toggle(int index) {
  if (index < 0 || index >= static_cast<int>(selected_.size())) return;
  selected_[static_cast<std::size_t>(index)] = !selected_[static_cast<std::size_t>(index)];
  refresh();
}

void BatchManageDraftView::toggleAll() {
  const bool every = selectAllStateOf(selected_) == SelectAllState::all;
  std::fill(selected_.begin(), selected_.end(), !every);
  refresh();
}

void BatchManageDraftView::refresh() {
  const int count = selectedCount();
  delete_->setLabel("Delete (" + QString::number(count) + ")");
  delete_->setActive(count >= 1 && !deleting_);
  selectAll_->setState(selectAllStateOf(selected_));
  grid_->viewport()->update();
}

QCoro::Task<> BatchManageDraftView::deleteSelected(QPointer<BatchManageDraftView> self, std::vector<std::string> ids,
                                                   std::function<void()> onDeleted) {
  const bool deleted = co_await mainPageStore().batchDeleteEmptyGame(std::move(ids));
  if (self) {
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

BatchDeleteAlert::BatchDeleteAlert(std::function<void()> onConfirm, QWidget* parent)
    : widgets::ConfirmDialog(
          {.width = 340,
           .height = 144,
           .sideMargin = 0,
           .top = 20,
           .icon = &styles::ColoredIcons::delete_warning(),
           .texts = {{.text = QStringLiteral("Confirm the deletion of the selected spaces\uFF1F"),
                      .style = {14, 400, QColor::fromRgba(palette::kWhite87)},
                      .wraps = false,
                      .spaceAbove = 10}},
           .buttonsGap = 20,
           .cancel = widgets::ConfirmDialogCancel{.label = "No",
                                                  .objectName = "noButton",
                                                  .look = {.width = 59,
                                                           .height = 32,
                                                           .radius = 16,
                                                           .labelStyle = {16, 500, QColor::fromRgba(palette::kAmber)}}},
           .confirm = {.label = "Yes",
                       .objectName = "yesButton",
                       .look = {.width = 65, .height = 32, .radius = 16, .labelStyle = {16, 500, Qt::black}}},
           .spaceAfterButtons = 16},
          parent) {
  setObjectName("batchDeleteAlert");
  whenConfirmed(std::move(onConfirm));
}

BatchManageDraftView* showBatchManageDraft(QWidget* context, const std::vector<Game>& emptySpaces,
                                           std::function<void()> onDeleted) {
  auto* view = new BatchManageDraftView(emptySpaces, std::move(onDeleted));
  widgets::OverlayHost::of(context)->openDialog(view, Qt::transparent);
  return view;
}

BatchDeleteAlert* showBatchDeleteAlert(QWidget* context, std::function<void()> onConfirm) {
  auto* alert = new BatchDeleteAlert(std::move(onConfirm));
  widgets::OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

}  // namespace dorvel::main_view
