/*
 * Shows the user's spaces as a grid of cards and carries out what is tapped there. Cell 0 is the
 * New Space tile and cell n shows `games_[n - 1]`, an offset that painting, hovering and tapping
 * all share. relayout derives the geometry, the cover size, the name cache and the cell count
 * together, so it has to follow any change in the number or order of the games. The icon
 * rectangles exist only for the hovered card and serve painting, labels and taps alike. Creation
 * and deletion can outlast the grid, so they work on stores, ids and QPointers.
 */
#include "dorvel/view/main_view/my_project_view/project_list_view.h"

#include <QCoro/QCoroTimer>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/log.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"
#include "dorvel/view/main_view/my_project_view/project_status.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/uncaught_error.h"
#include "engine/window_frame/window_frame.h"

namespace dorvel::main_view {

namespace {

using namespace std::chrono_literals;

// The grid's and its cards' sizes, in pixels.
constexpr struct {
  // The grid against the window, which is never smaller than `smallestWindow`: the card width grows
  // from its width there by a quarter of the window's extra width, up to `maxCardWidth`.
  QSize smallestWindow{1160, 760};
  int gridWidthInset = 182;
  int gridHeightInset = 99;
  double cardWidthAtSmallestWindow = 190.0;
  double cardGrowthDivisor = 4.0;
  double maxCardWidth = 300.0;
  double pictureHeightRatio = 0.45;
  // The 46-px name bar plus the 1-px outline at the top and at the bottom.
  int cardHeightBelowPicture = 48;
  int cardGap = 20;
  // A card: the picture, then the name bar, inside a 1-px outline.
  int cardRadius = 8;
  // The card's radius of 8 less the 1-px outline, so the picture's corners follow the outline's
  // inner edge.
  double pictureRadius = 7;
  int outlineWidth = 1;
  int nameBarHeight = 46;
  int nameMargin = 10;
  int nameWidthInset = 22;
  int hoveredNameWidthInset = 60;
  int deleteIconSize = 12;
  // Holds the 12-px delete icon and the 24-px edit icon right after it, which leaves 12 px to the
  // card's right edge.
  int deleteIconFromRight = 48;
  int editIconSize = 24;
  int editIconDrop = 1;
  int badgeInset = 1;
  // The New Space tile: the icon, a gap, "New Space".
  int newSpaceIconSize = 28;
  double newSpaceIconLeftOfCentre = 13.5;
  int newSpaceIconGap = 10;
  // The floating labels over a card's icons: a box over a downward pointer.
  int labelHeight = 40;
  int labelBoxHeight = 30;
  int labelBoxRadius = 2;
  // 5 px above the lower edge of the 30-px box, so that box and pointer overlap.
  int labelPointerTop = 25;
  int labelPointerSize = 16;
  int deleteLabelWidth = 100;
  int deleteLabelPointerLeft = 48;
  // Both offsets count from the top left of the delete icon, for the edit label too. The -40 is
  // the label's height, so the label ends where the icon begins. Across, -50 + 48 + 8 (half the
  // pointer) = 6 is the middle of the 12-px delete icon.
  QPoint deleteLabelOffset{-50, -40};
  int editLabelWidth = 112;
  int editLabelPointerLeft = 55;
  QPoint editLabelOffset{-40, -40};
} kMetrics;
// Names are both measured and painted with this style; with two different fonts a cut name might
// not fit its bar.
const widgets::TextStyle kNameStyle{14, 400, Qt::white};

// A black box with the text over a downward pointer, shown above a hovered card icon.
class HoverLabel : public QWidget {
 public:
  HoverLabel(QString text, int width, int pointerX) : text_(std::move(text)), pointerX_(pointerX) {
    setObjectName("hoverLabel");
    setAccessibleName(text_);
    // The label lies over the cards, and without this it would take the mouse events meant for
    // them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(width, kMetrics.labelHeight);
  }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, width(), kMetrics.labelBoxHeight), kMetrics.labelBoxRadius,
                            kMetrics.labelBoxRadius);
    styles::paintVectorIcon(painter, styles::VectorIcons::triangle_down(), QPointF(pointerX_, kMetrics.labelPointerTop),
                            kMetrics.labelPointerSize, {palette::kBlack, styles::PaintingStyle::fill, 1.5});
    painter.setFont(widgets::TextStyle{14, 300}.font());
    painter.setPen(Qt::white);
    // Centred in the 30-px box, not in the 40-px label, whose lower part belongs to the pointer.
    painter.drawText(QRectF(0, 0, width(), kMetrics.labelBoxHeight), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  // Left edge of the pointer, counted from the label's left edge.
  int pointerX_;
};

}  // namespace

// Works on numbers alone, without a widget. A window 1160 wide with 5 games gives a grid of 978,
// cards of 190 by 133.5, 4 columns, a margin of 79 and 2 rows. Cards reach their full 300 at a
// window width of 1600, since 190 + 440 / 4 = 300; beyond that only the columns and the margin
// change.
ProjectGridGeometry projectGridGeometry(QSize windowSize, int gameCount) {
  ProjectGridGeometry g;
  g.gridWidth = windowSize.width() - kMetrics.gridWidthInset;
  g.gridHeight = windowSize.height() - kMetrics.gridHeightInset;
  g.cardWidth = std::min(kMetrics.maxCardWidth,
                         kMetrics.cardWidthAtSmallestWindow +
                             (windowSize.width() - kMetrics.smallestWindow.width()) / kMetrics.cardGrowthDivisor);
  g.pictureHeight = kMetrics.pictureHeightRatio * g.cardWidth;
  g.cardHeight = g.pictureHeight + kMetrics.cardHeightBelowPicture;
  // At least one column, even when a card is wider than the grid: the row count below divides by
  // this number.
  g.columns = std::max(1, static_cast<int>(std::floor(g.gridWidth / (g.cardWidth + kMetrics.cardGap))));
  // n columns have only n - 1 gaps, hence the one gap added back: (978 + 20 - 210 * 4) / 2 = 79.
  // The margin stays at 0 when a single column is wider than the grid.
  g.margin = std::max(0.0, (g.gridWidth + kMetrics.cardGap - (g.cardWidth + kMetrics.cardGap) * g.columns) / 2);
  // The first + 1 is the New Space tile, and columns - 1 rounds up: with 4 columns, 3 games give 7
  // / 4 = 1 row and 4 games give 8 / 4 = 2.
  g.rows = (gameCount + 1 + g.columns - 1) / g.columns;
  return g;
}

// A first featured entry wins even when its address is empty; the card then shows the default
// picture, not the main image.
std::string projectCardPicture(const Game& game) {
  if (game.defaultfeatured_size() > 0) return game.defaultfeatured(0).url();
  return game.mainimage();
}

ProjectListView::ProjectListView(GlobalStore& global, MainPageStore& mainPage, std::vector<Game> games,
                                 GamesChanged onGamesChanged, EditSpaceInfo editSpaceInfo, QWidget* parent)
    : widgets::CardGridView(parent),
      global_(global),
      mainPage_(mainPage),
      games_(std::move(games)),
      onGamesChanged_(std::move(onGamesChanged)),
      editSpaceInfo_(std::move(editSpaceInfo)),
      images_(new CachedImageSet({}, kMetrics.pictureRadius, this)) {
  setObjectName("projectListView");
  connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
  connect(this, &CardGridView::cellClicked, this, &ProjectListView::tapCell);
  connect(this, &CardGridView::hoveredCellChanged, this, [this](int) { setHoveredIcon(HoverIcon::none); });
  // For the New Space tile both icon rectangles are empty and contain no point, so the result
  // there is `none`.
  connect(this, &CardGridView::pointerMoved, this, [this](int cell, QPoint inCell) {
    const QPoint at = cellRect(cell).topLeft() + inCell;
    if (deleteIconRect(cell).contains(at)) {
      setHoveredIcon(HoverIcon::remove);
    } else if (editIconRect(cell).contains(at)) {
      setHoveredIcon(HoverIcon::edit);
    } else {
      setHoveredIcon(HoverIcon::none);
    }
  });
  // A label follows its icon only while the card stays put.
  connect(this, &CardGridView::positionChanged, this, [this] { setHoveredIcon(HoverIcon::none); });
  relayout();
}

// The label lives in the window's overlay, not inside the grid, so it would stay on screen after
// the grid is gone.
ProjectListView::~ProjectListView() { removeLabel(); }

QSize ProjectListView::windowSize() const {
  // The main window is never smaller than this; a grid not yet in it measures against it.
  return window()->size().expandedTo(kMetrics.smallestWindow);
}

// Recomputes what depends on the window's size or on the list. `names_` has one entry per game and
// is indexed like `games_`, so a list of another length must not be painted before this has run.
void ProjectListView::relayout() {
  geometry_ = projectGridGeometry(windowSize(), static_cast<int>(games_.size()));
  setGridLayout({.columns = geometry_.columns,
                 .cell = QSize(static_cast<int>(std::lround(geometry_.cardWidth)),
                               static_cast<int>(std::lround(geometry_.cardHeight))),
                 .gap = kMetrics.cardGap,
                 .sideMargin = static_cast<int>(std::lround(geometry_.margin))});
  // Has to match the picture area in paintCell: for a card 190 wide that is 188 by 86, the 85.5
  // being rounded up.
  images_->setCoverSize(QSize(static_cast<int>(std::lround(geometry_.cardWidth)) - 2 * kMetrics.outlineWidth,
                              static_cast<int>(std::lround(geometry_.pictureHeight))));
  // -1 marks a name that has not been cut for any width yet.
  names_.assign(games_.size(), {-1, QString()});
  forgetCellLooks();
  setCellCount(static_cast<int>(games_.size()) + 1);
}

void ProjectListView::resizeEvent(QResizeEvent* event) {
  widgets::CardGridView::resizeEvent(event);
  const ProjectGridGeometry next = projectGridGeometry(windowSize(), static_cast<int>(games_.size()));
  // A change of the window's height alters none of these three, so the cut names and the kept cell
  // looks survive it.
  if (next.columns != geometry_.columns || next.cardWidth != geometry_.cardWidth || next.margin != geometry_.margin) {
    relayout();
  }
}

// Until it is shown, the grid may have been measured against the smallest window instead of its
// real one, so it is laid out again.
void ProjectListView::showEvent(QShowEvent* event) {
  widgets::CardGridView::showEvent(event);
  relayout();
}

void ProjectListView::hideEvent(QHideEvent* event) {
  widgets::CardGridView::hideEvent(event);
  removeLabel();
}

// Empty for the New Space tile, for no cell and for a card that is not hovered. QRect::bottom() is
// the last row inside, hence the + 1. For a 190 by 134 card at the origin the bar starts at 134 -
// 1 - 46 = 87 and the icon sits at (142, 104).
QRect ProjectListView::deleteIconRect(int cell) const {
  if (cell <= 0 || cell != hoveredCell()) return {};
  const QRect card = cellRect(cell);
  const int barTop = card.bottom() + 1 - kMetrics.outlineWidth - kMetrics.nameBarHeight;
  return {card.left() + card.width() - kMetrics.deleteIconFromRight,
          barTop + (kMetrics.nameBarHeight - kMetrics.deleteIconSize) / 2, kMetrics.deleteIconSize,
          kMetrics.deleteIconSize};
}

// An empty space has no edit icon. In the example of a card at the origin, the icon starts at x =
// 154, and its y is 109 - 12 + 1 = 98: QRect::center() rounds 109.5 down, and the 1-px drop brings
// the icon's middle back to the bar's middle at 110.
QRect ProjectListView::editIconRect(int cell) const {
  if (cell <= 0 || cell != hoveredCell() || games_[static_cast<std::size_t>(cell - 1)].emptygame()) return {};
  const QRect remove = deleteIconRect(cell);
  return {remove.right() + 1, remove.center().y() - kMetrics.editIconSize / 2 + kMetrics.editIconDrop,
          kMetrics.editIconSize, kMetrics.editIconSize};
}

// Cuts a name on first use and keeps it with the width it was cut for. Hovering narrows the name,
// so entering and leaving a card each cut it again. The returned reference holds only until
// relayout refills `names_`.
const QString& ProjectListView::shownName(int index, int width) const {
  auto& [cutFor, shown] = names_[static_cast<std::size_t>(index)];
  if (cutFor != width) {
    shown = widgets::elideAtCharacters(
        widgets::joinChar(QString::fromStdString(games_[static_cast<std::size_t>(index)].name())),
        QFontMetricsF(kNameStyle.font()), width);
    // Only for a name never cut before, so hovering does not repeat the entry.
    if (cutFor < 0) log("imageUrl: " + escapeForLog(projectCardPicture(games_[static_cast<std::size_t>(index)]), 300));
    cutFor = width;
  }
  return shown;
}

// Tells whether the painted cell may be reused. The hovered cell may not, because its icons change
// with the pointer. No address, a cover at hand and a failed picture all count as final.
bool ProjectListView::keepsCellLook(int cell) const {
  if (cell == hoveredCell()) return false;
  const std::string url = cell == 0 ? std::string() : projectCardPicture(games_[static_cast<std::size_t>(cell - 1)]);
  // A card whose picture is still on its way is painted again when it arrives.
  return url.empty() || images_->cover(url) || images_->state(url) == CachedImageSet::State::failed;
}

void ProjectListView::paintCell(QPainter& painter, int cell, const QRect& rect) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const bool hovered = cell == hoveredCell();
  if (cell == 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(hovered ? palette::kTileFillHovered : palette::kTileFill));
    painter.drawRoundedRect(QRectF(rect), kMetrics.cardRadius, kMetrics.cardRadius);
    painter.setBrush(Qt::NoBrush);
    QPen dashes(QColor::fromRgba(palette::kCardOutline), 1);
    dashes.setCapStyle(Qt::FlatCap);
    painter.setPen(dashes);
    // The path is built from a size alone and starts at the origin, so it is moved to the cell.
    painter.drawPath(widgets::dashedOutline(QSizeF(rect.size()), widgets::BorderType::RRect, kMetrics.cardRadius)
                         .translated(rect.topLeft()));
    const QFont font = widgets::TextStyle{18, 700}.font();
    const double textHeight = QFontMetricsF(font).height();
    // Centres icon, gap and text as one block: in a cell 134 high with text 24 high, the top is
    // (134 - 28 - 10 - 24) / 2 = 36 below the cell's edge.
    const double top =
        rect.top() + (rect.height() - kMetrics.newSpaceIconSize - kMetrics.newSpaceIconGap - textHeight) / 2;
    styles::paintColoredIcon(painter, styles::ColoredIcons::new_project(),
                             {rect.center().x() - kMetrics.newSpaceIconLeftOfCentre, top}, kMetrics.newSpaceIconSize,
                             1.5);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(palette::kTileText));
    painter.drawText(
        QRectF(rect.left(), top + kMetrics.newSpaceIconSize + kMetrics.newSpaceIconGap, rect.width(), textHeight),
        Qt::AlignCenter, "New Space");
    return;
  }
  const int index = cell - 1;
  const Game& game = games_[static_cast<std::size_t>(index)];
  const int pictureHeight = static_cast<int>(std::lround(geometry_.pictureHeight));
  const QRect pictureArea(rect.left() + kMetrics.outlineWidth, rect.top() + kMetrics.outlineWidth,
                          rect.width() - 2 * kMetrics.outlineWidth, pictureHeight);
  const std::string url = projectCardPicture(game);
  const QPixmap* picture = url.empty() ? defaultSpacePicture(pictureArea.size()) : images_->cover(url);
  widgets::paintCardPicture(painter, picture, pictureArea, kMetrics.pictureRadius,
                            QColor::fromRgba(palette::kCardPicturePlaceholder));

  // A hovered name gives way to the icons: on a card of 190 the text gets 190 - 60 - 20 = 110 px,
  // otherwise 190 - 22 - 20 = 148 px.
  const int nameWidth = rect.width() - (hovered ? kMetrics.hoveredNameWidthInset : kMetrics.nameWidthInset);
  const QRectF bar(rect.left() + kMetrics.outlineWidth,
                   rect.bottom() + 1 - kMetrics.outlineWidth - kMetrics.nameBarHeight,
                   rect.width() - 2 * kMetrics.outlineWidth, kMetrics.nameBarHeight);
  widgets::paintNameBar(painter, bar, kMetrics.cardRadius, QColor::fromRgba(palette::kCardNameBar),
                        shownName(index, nameWidth - 2 * kMetrics.nameMargin), kNameStyle.font(), Qt::white,
                        kMetrics.nameMargin);
  if (hovered) {
    const QRect remove = deleteIconRect(cell);
    styles::paintVectorIcon(
        painter, styles::VectorIcons::delete_game(), remove.topLeft(), kMetrics.deleteIconSize,
        {hoveredIcon_ == HoverIcon::remove ? palette::kWhite : palette::kWhite60, styles::PaintingStyle::fill, 1.5});
    // An empty space yields an empty rectangle here and shows the delete icon alone.
    if (const QRect edit = editIconRect(cell); !edit.isEmpty()) {
      styles::paintVectorIcon(
          painter, styles::VectorIcons::edit(), edit.topLeft(), kMetrics.editIconSize,
          {hoveredIcon_ == HoverIcon::edit ? palette::kWhite : palette::kWhite60, styles::PaintingStyle::fill, 1.5});
    }
  }
  paintProjectBadge(painter, QPointF(rect.right() + 1 - kMetrics.badgeInset, rect.top() + kMetrics.badgeInset),
                    projectStatusOf(game.status()));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(palette::kCardOutline), 1));
  // Drawn last, over the edges of picture and bar. The half-pixel inset puts the 1-px pen on whole
  // pixels; without it antialiasing would spread the line over two.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.cardRadius, kMetrics.cardRadius);
}

// Moves the highlight and the label to another icon, or clears both with `none`. It returns early
// while the pointer stays on an icon whose label is already up, so the label is not rebuilt at
// every movement.
void ProjectListView::setHoveredIcon(HoverIcon icon) {
  const int cell = hoveredCell();
  if (icon == hoveredIcon_ && cell == labelCell_) return;
  hoveredIcon_ = icon;
  removeLabel();
  if (cell >= 0) viewport()->update(cellRect(cell));
  if (icon == HoverIcon::none || cell <= 0) return;
  const bool remove = icon == HoverIcon::remove;
  auto* label = new HoverLabel(remove ? "Delete Space" : "Edit Space Info",
                               remove ? kMetrics.deleteLabelWidth : kMetrics.editLabelWidth,
                               remove ? kMetrics.deleteLabelPointerLeft : kMetrics.editLabelPointerLeft);
  label_ = label;
  // Set after removeLabel, which resets it to -1.
  labelCell_ = cell;
  const QPoint offset = remove ? kMetrics.deleteLabelOffset : kMetrics.editLabelOffset;
  // Taken once, in the window's coordinates. The placing function below ignores the size it is
  // given and does not follow the grid, so a scrolled grid has to drop its label.
  const QPoint anchor = viewport()->mapTo(window(), deleteIconRect(cell).topLeft());
  widgets::OverlayHost::of(this)->insert(
      label, widgets::OverlayLayer::menus,
      [anchor, offset, size = label->size()](QSize) { return QRect(anchor + offset, size); });
}

// Also called with no label up; then it only resets `labelCell_`, so the next hovered icon gets a
// label.
void ProjectListView::removeLabel() {
  labelCell_ = -1;
  if (!label_) return;
  if (widgets::OverlayHost* host = widgets::OverlayHost::find(label_)) host->remove(label_);
  label_ = nullptr;
}

void ProjectListView::tapCell(int cell, QPoint inCell) {
  if (cell == 0) {
    tapNewSpace();
    return;
  }
  const QPoint at = cellRect(cell).topLeft() + inCell;
  const int index = cell - 1;
  // The icons lie inside the card, so they are tested before the tap counts as opening the space.
  if (deleteIconRect(cell).contains(at)) {
    confirmDelete(index);
    return;
  }
  if (editIconRect(cell).contains(at)) {
    editSpaceInfo(index);
    return;
  }
  // Read at the time of the tap.
  mainPage_.setSelectedGame(games_[static_cast<std::size_t>(index)]);
  // Comes last because the switch can take this page away; nothing of the grid is used after it.
  mainPage_.switchTo(PageEnum::space);
}

// Keeps the id and the window, not the index or the grid: a reload can replace both the list and
// the grid while the question is open.
void ProjectListView::confirmDelete(int index) {
  setHoveredIcon(HoverIcon::none);
  const std::string gameId = games_[static_cast<std::size_t>(index)].id();
  QPointer<QWidget> window = this->window();
  showDeleteProjectAlert(this, games_[static_cast<std::size_t>(index)], [gameId, window, &mainPage = mainPage_] {
    // The session ticket is taken when the user confirms, not when the question opens.
    engine::async::guarded([gameId, window, &mainPage, session = mainPage.sessionTicket()]() -> QCoro::Task<> {
      const bool deleted = co_await mainPage.deleteGame(gameId);
      if (!session.isSameSession()) co_return;
      if (deleted) {
        // A switch to this page makes a new one, which loads the list without the deleted space.
        mainPage.switchTo(PageEnum::mySpace);
      } else if (window) {
        widgets::Toast::toast(window, "Delete game failed, please retry.", widgets::NotificationType::warning, 275);
      }
    });
  });
}

void ProjectListView::editSpaceInfo(int index) {
  // Without a handler a tap on the edit icon does nothing; it does not open the space either.
  if (!editSpaceInfo_) return;
  setHoveredIcon(HoverIcon::none);
  // The dialog edits a copy: the list may be replaced (a creation reloads it) while it is open,
  // so the save finds its card again by the space's id.
  editSpaceInfo_(this, games_[static_cast<std::size_t>(index)],
                 [self = QPointer<ProjectListView>(this)](const Game& saved) {
                   if (self) self->takeSavedInfo(saved);
                 });
}

// Copies just the fields listed here, so the card keeps the rest, such as its status. A space no
// longer in the list is ignored.
void ProjectListView::takeSavedInfo(const Game& saved) {
  const auto found =
      std::find_if(games_.begin(), games_.end(), [&](const Game& game) { return game.id() == saved.id(); });
  if (found == games_.end()) return;
  found->set_name(saved.name());
  found->set_description(saved.description());
  found->set_maxplayer(saved.maxplayer());
  *found->mutable_defaultfeatured() = saved.defaultfeatured();
  *found->mutable_featured() = saved.featured();
  *found->mutable_mobilefeatured() = saved.mobilefeatured();
  const auto index = static_cast<std::size_t>(found - games_.begin());
  // Forces a new cut even at the same width. The kept look must go as well, or the old name would
  // stay on screen; its cell is index + 1 because of the New Space tile.
  names_[index].first = -1;
  forgetCellLook(static_cast<int>(index) + 1);
  viewport()->update();
}

void ProjectListView::tapNewSpace() {
  // Sent before the check below, so a tap refused because the studio is running counts too.
  GAEvent::custom("start_creation", {{"user_id", global_.currentUser().id()}}).send();
  if (mainPage_.studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  showChooseTemplate(
      this, global_, mainPage_, [] {},
      [&global = global_, &mainPage = mainPage_, self = QPointer<ProjectListView>(this),
       window = QPointer<QWidget>(window())](Template chosen) {
        return createFromTile(global, mainPage, self, window, std::move(chosen));
      });
}

// Fetches the list itself instead of reloading the page, so the grid stays up without a loading
// panel. The draft is still launched when the grid has gone or the list could not be loaded; only
// a missing draft or a changed session ends it with false.
QCoro::Task<bool> ProjectListView::createFromTile(GlobalStore& global, MainPageStore& mainPage,
                                                  QPointer<ProjectListView> self, QPointer<QWidget> window,
                                                  Template chosen) {
  const SessionTicket session = mainPage.sessionTicket();
  const std::optional<std::string> gameId = co_await mainPage.createDraftGames(chosen);
  if (!gameId || !session.isSameSession()) co_return false;
  const User user = global.currentUser();
  std::optional<std::vector<Game>> games = co_await mainPage.loadAllGames(user.id(), user.type());
  if (!session.isSameSession()) co_return false;
  if (self) {
    if (games) {
      // No wait may come between this and relayout, since `names_` still fits the old list until
      // then.
      self->games_ = std::move(*games);
      if (self->onGamesChanged_) self->onGamesChanged_(self->games_);
    }
    self->relayout();
  }
  // Leaves the refreshed grid in view for a second before the window is minimised; the session is
  // checked again because it can change meanwhile.
  co_await QCoro::sleepFor(1s);
  if (!session.isSameSession()) co_return false;
  if (window) engine::window_frame::minimize(window);
  co_await mainPage.launchStudio(*gameId, "", chosen.id());
  co_return true;
}

}  // namespace dorvel::main_view
