/*
 * Lays out one card per entry of a screenshot list that the view only refers to. A change to the
 * list shows after refresh(), which matches cards to entries by pointer, makes or drops cards, and
 * then calls placeCards() to refill only the rows that differ. screenShotRows() and
 * screenShotGridHeight() hold the same row limits, 4 and 9, and must change together, or the fixed
 * height stops matching the rows.
 */
#include "dorvel/view/main_view/space_view/screen_shots_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/painted_control.h"

namespace dorvel::main_view {

namespace {

// The grid's sizes, in pixels; its cells' are the screenshot cells'.
constexpr struct {
  int markSize = 6;
  int markToAddTile = 4;
  int rowIndent = 8;
} kMetrics;

}  // namespace

QWidget* requiredMark() {
  auto* dot = new widgets::PaintedControl(
      {kMetrics.markSize, kMetrics.markSize},
      [](QPainter& painter, const widgets::PaintedControl& self) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(palette::kDanger));
        painter.drawEllipse(QRectF(self.rect()));
      },
      nullptr);
  dot->setAttribute(Qt::WA_TransparentForMouseEvents);
  return dot;
}

// Starts with one empty row, so a count of 0 still yields the row of the add tile. A count of 10
// gives {0..3}, {4..8}, {9}: the first row has one card fewer because the add tile takes a place.
std::vector<std::vector<int>> screenShotRows(int count) {
  std::vector<std::vector<int>> rows(1);
  for (int index = 0; index < count; ++index) {
    const std::size_t row = index < 4 ? 0 : index < 9 ? 1 : 2;
    if (rows.size() <= row) rows.resize(row + 1);
    rows[row].push_back(index);
  }
  return rows;
}

int screenShotGridHeight(int count) {
  const int rows = count <= 4 ? 1 : count <= 9 ? 2 : 3;
  return rows * kScreenShotCellHeight;
}

ScreenShotsView::ScreenShotsView(ScreenShots& screenShots, std::function<void(const ScreenShotRef&)> onDelete,
                                 std::function<void(QString)> onAdd, std::function<QString()> pickFile, QWidget* parent)
    : QWidget(parent),
      screenShots_(screenShots),
      onDelete_(std::move(onDelete)),
      onAdd_(std::move(onAdd)),
      pickFile_(std::move(pickFile)) {
  setObjectName("screenShotsView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rows_ = new QWidget;
  column_ = new QVBoxLayout(rows_);
  column_->setContentsMargins(0, 0, 0, 0);
  // No gaps: the height set in refresh() counts whole cells only.
  column_->setSpacing(0);
  addRow();
  layout->addWidget(rows_);
  refresh();
}

void ScreenShotsView::setThumbnail(const ScreenShotRef& entity) {
  // Clearing comes first, so this also works when `entity` is already the featured one.
  for (const ScreenShotRef& each : screenShots_) each->isFeatured = false;
  entity->isFeatured = true;
  refresh();
}

void ScreenShotsView::addRow() {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  if (rowLayouts_.empty()) {
    row->addWidget(requiredMark(), 0, Qt::AlignVCenter);
    row->addSpacing(kMetrics.markToAddTile);
    addTile_ = new NewScreenShotCard(screenShots_, onAdd_, pickFile_);
    row->addWidget(addTile_);
  } else {
    row->addSpacing(kMetrics.rowIndent);
  }
  // placeCards() relies on this stretch being the row's last item: it inserts cards just before
  // it.
  row->addStretch(1);
  column_->addLayout(row);
  rowLayouts_.push_back(row);
}

void ScreenShotsView::refresh() {
  std::vector<SpaceScreenShotCard*> cards;
  cards.reserve(screenShots_.size());
  auto setFeatured = [this](const ScreenShotRef& entity) { setThumbnail(entity); };
  for (const ScreenShotRef& entity : screenShots_) {
    const auto kept = std::find_if(cards_.begin(), cards_.end(), [&entity](const SpaceScreenShotCard* card) {
      return card && card->entity() == entity;
    });
    if (kept == cards_.end()) {
      cards.push_back(new SpaceScreenShotCard(entity, setFeatured, onDelete_, rows_));
      continue;
    }
    (*kept)->sync();
    // Taking the card leaves null behind, which the search above skips; what is still non-null
    // after the loop belongs to entries that are gone.
    cards.push_back(std::exchange(*kept, nullptr));
  }
  for (SpaceScreenShotCard* gone : cards_) {
    if (!gone) continue;
    for (QHBoxLayout* row : rowLayouts_) row->removeWidget(gone);
    // Later: the card may be running its own delete control's click.
    gone->hide();
    gone->deleteLater();
  }
  cards_ = std::move(cards);
  placeCards();
  const int height = screenShotGridHeight(static_cast<int>(cards_.size()));
  rows_->setFixedHeight(height);
  setFixedHeight(height);
}

void ScreenShotsView::placeCards() {
  const auto rows = screenShotRows(static_cast<int>(cards_.size()));
  while (rowLayouts_.size() < rows.size()) addRow();
  const auto cardsIn = [](QHBoxLayout* row) {
    std::vector<SpaceScreenShotCard*> found;
    for (int i = 0; i < row->count(); ++i) {
      // Spacers have no widget, and the mark and the add tile fail the cast, so only cards are
      // collected.
      if (auto* card = qobject_cast<SpaceScreenShotCard*>(row->itemAt(i)->widget())) found.push_back(card);
    }
    return found;
  };
  // Every row that changes lets go of its cards before any row takes its own: a card moving
  // between rows then joins its new row from none.
  std::vector<bool> changed(rowLayouts_.size());
  for (std::size_t r = 0; r < rowLayouts_.size(); ++r) {
    const std::vector<SpaceScreenShotCard*> current = cardsIn(rowLayouts_[r]);
    std::vector<SpaceScreenShotCard*> wanted;
    if (r < rows.size()) {
      for (int index : rows[r]) wanted.push_back(cards_[index]);
    }
    // With rows A B C D and E F, deleting C leaves A B D and E F; the first row now wants A B D E
    // and the second F, so both change.
    changed[r] = current != wanted;
    if (!changed[r]) continue;
    for (SpaceScreenShotCard* card : current) rowLayouts_[r]->removeWidget(card);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!changed[r]) continue;
    // Before the row's closing stretch.
    const int first = rowLayouts_[r]->count() - 1;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      rowLayouts_[r]->insertWidget(first + static_cast<int>(i), cards_[rows[r][i]]);
    }
  }
  // A surplus row wanted no cards, so it gave them up above. removeItem() does not delete the
  // layout, hence the delete. screenShotRows() returns at least one row, so the add tile's row
  // stays.
  while (rowLayouts_.size() > rows.size()) {
    QHBoxLayout* emptied = rowLayouts_.back();
    rowLayouts_.pop_back();
    column_->removeItem(emptied);
    delete emptied;
  }
}

}  // namespace dorvel::main_view
