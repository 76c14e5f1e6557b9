/*
 * Builds the page of one space: a header with the picture, name, id and actions, and below it one
 * body, which is a loading display, a failed display, an empty-space prompt or the version cards.
 * The store's selected game fills the header through showRecords, while load_ holds the versions
 * from which buildBody picks the body. A load that brings an accepted answer runs both again.
 * Geometry is computed by hand from the window's width in layOut, once the widgets exist and again
 * when that width changes. Code that awaits holds the page by QPointer and checks it afterwards,
 * because the page can go away meanwhile.
 */
#include "dorvel/view/main_view/space_view/space_view.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/murmel_message/date_format.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/asset_image.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/uncaught_error.h"
#include "engine/window_frame/window_frame.h"

namespace dorvel::main_view {

namespace {

// The space page's sizes, in pixels.
constexpr struct {
  // Below the smallest window the layout stays; the header grows with the window up to the wide one.
  int smallestWindowWidth = 1160;
  // Equals smallestWindowWidth + headerGrowth (1160 + 760). The header stops growing at exactly
  // the width where spaceListInset and layOut start shifting it right, so these three numbers must
  // change together.
  int wideWindowWidth = 1920;
  int headerTop = 40;
  int headerHeight = 230;
  int headerBaseWidth = 820;
  int headerGrowth = 760;
  int headerRadius = 6;
  // In front of the header: a gap, the back button and a gap.
  double backLeft = 19.5;
  int backSize = 32;
  double backToHeader = 13.81;
  // The version cards reach this far beyond the header on either side.
  int cardOverhang = 16;
  // The banner is this high at the smallest window and gains bannerGrowth in step with the
  // header's own growth; see layOut.
  double bannerBaseHeight = 71.56;
  double bannerGrowth = 54.0;
  int thumbnailLeft = 32;
  int thumbnailTop = 37;
  int thumbnailSide = 80;
  int thumbnailRadius = 4;
  int thumbnailBorder = 2;
  int thumbnailEdgeRadius = 3;
  int thumbnailToName = 16;
  int nameLeft = 32;
  int nameRightRoom = 63;
  double nameToIdRow = 9.5;
  int idRowHeight = 24;
  double idToCopy = 4.67;
  double copyIconSize = 18.67;
  double copyToCreated = 47.54;
  // The corner box's cells (the edit button, the three dots) and the gaps between its parts.
  int cornerCell = 40;
  int cornerGap = 5;
  // Holds 5 + 40 + 5 + 1 + 5 + 40 = 96 pixels of gaps, cells and divider, which leaves 4 at the
  // right. The empty box is 5 + 40 + 5 = 50. A change to cornerCell, cornerGap or dividerWidth has
  // to be carried into both widths.
  int cornerBoxWidth = 100;
  int emptyCornerBoxWidth = 50;
  int editIconSize = 30;
  int dividerWidth = 1;
  double dividerHeight = 21.39;
  int dotSpacing = 7;
  int dotRadius = 2;
  // The "Delete Space" menu, anchored to the three dots' top left corner.
  int menuWidth = 177;
  int menuHeight = 40;
  int menuRadius = 10;
  // Relative to the 40 pixel wide dots, the menu runs from 115 left of their left edge to 62 right
  // of it, and starts 2 pixels below their bottom edge.
  int menuOffsetX = -115;
  int menuOffsetY = 42;
  // Centres the 21 pixel icon in the 40 pixel menu: 9.5 + 21 + 9.5.
  QPointF menuIconAt{21, 9.5};
  int menuIconSize = 21;
  int menuTextLeft = 52;
  // Below the header.
  int loadingTop = 20;
  int stateTitleTop = 40;
  int titleToCards = 17;
  int cardHeight = 100;
  int cardGap = 17;
  int promptToButton = 20;
  int templateButtonWidth = 233;
  int templateButtonHeight = 48;
  int templateButtonRadius = 50;
  int templateButtonBottom = 30;
} kMetrics;

// Copies each version into a record of its own and keeps the order. The order matters:
// isEmptySpace, onStudioSave and the list view all treat the front record as the main version.
std::vector<GameRecord> recordsOf(const std::vector<Game>& versions) {
  std::vector<GameRecord> records;
  for (const Game& version : versions) records.push_back(std::make_shared<Game>(version));
  return records;
}

// The dark header panel; its banner and thumbnail are children.
class HeaderPanel : public QWidget {
 public:
  explicit HeaderPanel(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), kMetrics.headerRadius, kMetrics.headerRadius);
    painter.fillPath(panel, QColor::fromRgba(palette::kPanel));
  }
};

// A picture from an asset, scaled to cover or stretched, inside its rounded corners.
class AssetPicture : public QWidget {
 public:
  // With cover the picture keeps its proportions and loses what overflows; with stretch it is
  // forced to the widget's size and may be distorted.
  enum class Fit { cover, stretch };
  AssetPicture(const char* name, Fit fit, double topRadius, double bottomRadius, QWidget* parent)
      : QWidget(parent), image_(widgets::assetImage(name)), fit_(fit), top_(topRadius), bottom_(bottomRadius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // An asset that gave no image draws nothing, so whatever lies behind the widget shows.
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(widgets::roundedRectPath(QRectF(rect()), top_, bottom_));
    if (fit_ == Fit::stretch) {
      painter.drawImage(rect(), image_);
      return;
    }
    // Expanding makes the scaled picture at least as large as the widget in both directions, and
    // the source rectangle then takes its middle. For an 820 x 72 widget and a picture scaled to
    // 820 x 400, the strip starts at y = (400 - 72) / 2 = 164.
    const QImage cover = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint(0, 0), cover,
                      QRect((cover.width() - width()) / 2, (cover.height() - height()) / 2, width(), height()));
  }

 private:
  QImage image_;
  Fit fit_;
  double top_;
  double bottom_;
};

// The thumbnail's white edge, drawn over its picture.
class ThumbnailEdge : public QWidget {
 public:
  // It covers the whole thumbnail, so without this attribute it would receive the pointer events
  // meant for what lies under it.
  explicit ThumbnailEdge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, kMetrics.thumbnailBorder));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path. Moving the path in by half the 2 pixel border keeps the full
    // stroke inside the widget instead of clipping its outer half.
    const int inset = kMetrics.thumbnailBorder / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kMetrics.thumbnailEdgeRadius,
                            kMetrics.thumbnailEdgeRadius);
  }
};

// Three dots; white while the pointer is over them.
class EllipseButton : public widgets::HoverControl {
 public:
  explicit EllipseButton(QWidget* parent = nullptr) : widgets::HoverControl(parent) {
    setObjectName("ellipseButton");
    setFixedSize(kMetrics.cornerCell, kMetrics.cornerCell);
    setCursor(Qt::PointingHandCursor);
    // Painting depends on hovered(), so a change of hover has to ask for a repaint.
    connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(hovered() ? palette::kWhite : palette::kWhite60));
    // The dots' centres fall at x = 13, 20 and 27 in the 40 pixel cell.
    const int middle = kMetrics.cornerCell / 2;
    for (int i = -1; i <= 1; ++i) {
      painter.drawEllipse(QPointF(middle + i * kMetrics.dotSpacing, middle), kMetrics.dotRadius, kMetrics.dotRadius);
    }
  }
};

// The "Delete Space" entry; it acts on pointer-down.
class DeleteSpaceMenu : public QWidget {
 public:
  explicit DeleteSpaceMenu(std::function<void()> onPress) : onPress_(std::move(onPress)) {
    setObjectName("deleteSpaceMenu");
    setFixedSize(kMetrics.menuWidth, kMetrics.menuHeight);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::kPanelBorder), 1));
    painter.setBrush(QColor::fromRgba(palette::kPanel));
    // The half pixel inset puts the 1 pixel border on whole pixels, which keeps it sharp under
    // antialiasing.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.menuRadius, kMetrics.menuRadius);
    styles::paintColoredIcon(painter, styles::ColoredIcons::delete_game(), kMetrics.menuIconAt, kMetrics.menuIconSize,
                             1.5);
    painter.setFont(widgets::TextStyle{16, 700}.font());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(kMetrics.menuTextLeft, 0, width() - kMetrics.menuTextLeft, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Delete Space"));
  }
  // Presses of every button are accepted, so none goes on to the widget behind the menu; only the
  // left one acts. The callback closes this very menu, so it comes last and no member is touched
  // after it.
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton && onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

// The column of the content area, opening with "SPACE STATE" in line with the header.
QVBoxLayout* spaceStateColumn(QWidget* owner, QWidget** title) {
  auto* column = new QVBoxLayout(owner);
  // The left margin stays zero here because the indent depends on the window's width; placeTitle
  // sets it on the label, and each owner calls that through its layOut.
  column->setContentsMargins(0, kMetrics.stateTitleTop, 0, 0);
  column->setSpacing(0);
  QLabel* label = widgets::styledLabel("SPACE STATE", {16, 700, Qt::white});
  label->setObjectName("spaceStateTitle");
  column->addWidget(label);
  *title = label;
  return column;
}

// Whole pixels, rounded the same way for the header, the title and the cards so that they line up.
int px(double value) { return static_cast<int>(std::lround(value)); }

// The inset given is that of the cards, which start cardOverhang to the left of the header; adding
// the overhang back lines the title up with the header. At 65.31 the title starts at px(81.31) =
// 81, the header's own left edge.
void placeTitle(QWidget* title, double leftInset) {
  title->setContentsMargins(px(leftInset + kMetrics.cardOverhang), 0, 0, 0);
}

}  // namespace

// Gives 820 at a 1160 window, 1060 at 1400 and 1580 from 1920 on. There is no lower bound here: a
// narrower window gives less than 820, which is why layOut and buildBody pass layoutWidth(), never
// less than 1160.
double spaceHeaderWidth(int windowWidth) {
  return kMetrics.headerBaseWidth + std::min(windowWidth - kMetrics.smallestWindowWidth, kMetrics.headerGrowth);
}

// The cards' left edge: 19.5 + 32 + 13.81 = 65.31 up to a 1920 window, then one pixel more for
// each pixel beyond it, so 145.31 at 2000. layOut adds up the same terms for the header, and the
// two must stay in step.
double spaceListInset(int windowWidth) {
  return kMetrics.backLeft + kMetrics.backSize + kMetrics.backToHeader +
         std::max(0, windowWidth - kMetrics.wideWindowWidth);
}

// Only the front version counts. No versions at all, or a front draft without scenes, is empty,
// even when a second version follows; a published front version without scenes is not. A false
// result also guarantees that there is a front record, on which buildBody relies when it creates
// the list view.
bool isEmptySpace(const std::vector<GameRecord>& versions) {
  if (versions.empty()) return true;
  const Game& first = *versions.front();
  return first.status() == "DRAFT" && first.scenes_size() == 0;
}

// Needs at least one version, because it reads the front without a check. The front record is the
// main version for both cards, and `onRefresh` and `onChanged` are handed to each card unchanged.
SpaceStateListView::SpaceStateListView(PageStores stores, double cardWidth, double leftInset,
                                       const std::vector<GameRecord>& versions, std::function<void()> onRefresh,
                                       std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent) {
  setObjectName("spaceStateListView");
  QVBoxLayout* column = spaceStateColumn(this, &title_);
  column->addSpacing(kMetrics.titleToCards);
  const GameRecord& first = versions.front();
  const bool mainIsPublished = first->status() == "PUBLISHED";
  // A second version counts as the draft whatever its status says. A lone PUBLISHED version gives
  // false, a lone DRAFT gives true, and two versions give true.
  const bool hasDraft = versions.size() > 1 || first->status() == "DRAFT";
  auto addCard = [&](const GameRecord& version, bool cardHasDraft) {
    auto* card = new SpaceStateCard(stores, {.width = cardWidth,
                                             .height = kMetrics.cardHeight,
                                             .version = version,
                                             .mainVersion = first,
                                             .hasDraft = cardHasDraft,
                                             .mainIsPublished = mainIsPublished,
                                             .onRefresh = onRefresh,
                                             .onChanged = onChanged});
    cards_.push_back(card);
    auto* row = new QHBoxLayout;
    row->addWidget(card);
    // The stretch takes the rest of the row, so the card stays at the left with the width that
    // setWidth gave it.
    row->addStretch(1);
    rows_.push_back(row);
    column->addLayout(row);
  };
  addCard(first, hasDraft);
  // Later versions are never shown.
  if (versions.size() >= 2) {
    column->addSpacing(kMetrics.cardGap);
    addCard(versions[1], true);
  }
  column->addStretch(1);
  // The title and the rows have no indent until this runs, so it has to follow the creation of all
  // of them.
  layOut(cardWidth, leftInset);
}

// Moves and resizes the existing widgets instead of rebuilding them, so it can run on every width
// change without disturbing an action that a card has under way.
void SpaceStateListView::layOut(double cardWidth, double leftInset) {
  placeTitle(title_, leftInset);
  for (QLayout* row : rows_) row->setContentsMargins(px(leftInset), 0, 0, 0);
  for (SpaceStateCard* card : cards_) card->setWidth(cardWidth);
}

EmptyStateView::EmptyStateView(const GlobalStore& global, MainPageStore& store, double leftInset, const Game& game,
                               QWidget* parent)
    : QWidget(parent), global_(global), store_(store), gameId_(game.id()) {
  setObjectName("emptyStateView");
  QVBoxLayout* column = spaceStateColumn(this, &title_);
  // Together with the stretch at the end, this centres the prompt and the button in the height
  // left under the title; the fixed bottom spacing lifts them a little above the exact middle.
  column->addStretch(1);
  column->addWidget(widgets::styledLabel("Choose a template to start editing Space.", {20, 700, Qt::white}), 0,
                    Qt::AlignHCenter);
  column->addSpacing(kMetrics.promptToButton);
  auto* choose = new widgets::ConfirmButton("Choose a Template",
                                            {.width = kMetrics.templateButtonWidth,
                                             .height = kMetrics.templateButtonHeight,
                                             .radius = kMetrics.templateButtonRadius,
                                             .labelStyle = {20, 700, QColor::fromRgba(palette::kSpaceButtonInk)}});
  choose->setObjectName("chooseTemplateButton");
  connect(choose, &widgets::ConfirmButton::clicked, this, &EmptyStateView::chooseTemplate);
  column->addWidget(choose, 0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.templateButtonBottom);
  column->addStretch(1);
  layOut(leftInset);
}

void EmptyStateView::layOut(double leftInset) { placeTitle(title_, leftInset); }

QCoro::Task<bool> EmptyStateView::startStudio(MainPageStore& store, std::string gameId, QPointer<QWidget> window,
                                              Template chosen) {
  // Taken before the wait, so that a session that ends during the second of waiting is noticed and
  // no studio is launched for it.
  const SessionTicket session = store.sessionTicket();
  // The chooser's closing shows before the window goes down.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(1000);
  co_await qCoro(timer).waitForTimeout();
  if (!session.isSameSession()) co_return false;
  // The window is held weakly and may have been closed during the wait; the launch goes ahead
  // without it.
  if (window) engine::window_frame::minimize(window);
  // The launch is not awaited. The true returned below means that it was started, not that it
  // succeeded.
  engine::async::fireAndForget(store.launchStudio(std::move(gameId), "", chosen.id()));
  co_return true;
}

// The callback given to the chooser captures the store, the id and the window but not this view: a
// reload or a resulting rebuild can replace the view while the chooser is open.
void EmptyStateView::chooseTemplate() {
  if (store_.studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  showChooseTemplate(
      this, global_, store_, [] {},
      [&store = store_, gameId = gameId_, window = QPointer<QWidget>(window())](Template chosen) {
        return startStudio(store, gameId, window, std::move(chosen));
      });
}

// The header's parts that show the records and follow the window's width.
struct SpaceView::HeaderParts {
  // Plain pointers into the Qt widget tree, which owns the widgets. buildHeader fills them once,
  // and showRecords and layOut use them without null checks, so both must run after it.
  AssetPicture* defaultBanner = nullptr;
  CachedImageView* banner = nullptr;
  QWidget* bannerShade = nullptr;
  AssetPicture* defaultThumbnail = nullptr;
  CachedImageView* thumbnail = nullptr;
  widgets::ElidedLabel* name = nullptr;
  QLabel* id = nullptr;
  QLabel* created = nullptr;
  QWidget* idRow = nullptr;
  QWidget* corner = nullptr;
  QWidget* editCell = nullptr;
  QWidget* divider = nullptr;
  std::string picture;  // the picture the banner and the thumbnail were given
};

SpaceView::SpaceView(PageStores stores, QWidget* parent)
    : QWidget(parent), stores_(stores), parts_(std::make_unique<HeaderParts>()) {
  setObjectName("spaceView");
  headerRow_ = new QWidget;
  headerRow_->setFixedHeight(kMetrics.headerHeight);
  // The widths follow the window; they must never push the window wider.
  headerRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  bodyHost_ = frameCreatePage(this, headerRow_, kMetrics.headerTop, stores_);
  bodyHost_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

  // The order counts. showRecords fills the parts that buildHeader creates and sets the corner
  // box's width; layOut then needs that width to put the box against the header's right edge. The
  // load comes last, since its answer goes through all of these widgets.
  buildHeader();
  showRecords();
  buildBody();
  layOut();
  engine::async::fireAndForget(load(QPointer<SpaceView>(this), true, false));
  studioSaves_ = zyn::gameIdNotifier().listen([self = QPointer<SpaceView>(this)](const std::string& gameId) {
    if (self) self->onStudioSave(gameId);
  });
}

// The menu sits in an overlay host and holds a raw pointer to this page in its press callback, so
// it must not stay there after the page.
SpaceView::~SpaceView() { closeMenu(); }

double SpaceView::headerWidth() const { return spaceHeaderWidth(window()->width()); }

int SpaceView::layoutWidth() const {
  // Below the smallest window the layout does not change.
  return std::max(window()->width(), kMetrics.smallestWindowWidth);
}

// Null while the body is anything other than the version list; callers have to check.
SpaceStateListView* SpaceView::list() const { return qobject_cast<SpaceStateListView*>(child_.data()); }

// Shows the loading display in place of the current body until the answer comes, and sends no
// page_loaded event.
QCoro::Task<> SpaceView::reload() { return load(QPointer<SpaceView>(this), false, true); }

QCoro::Task<> SpaceView::load(QPointer<SpaceView> self, bool firstLoad, bool showLoading) {
  // The first load shows the loading display the page starts with.
  const auto ticket = showLoading ? self->load_.start() : self->load_.startQuietly();
  // Has to follow load_.start(), because buildBody asks load_ whether to show the loading display.
  if (showLoading) self->buildBody();
  const std::optional<std::vector<Game>> result = co_await self->stores_.mainPage.loadSpaceState();
  // A page that went away, or a newer load, leaves this answer unused.
  if (!self || !self->load_.finish(ticket, result ? std::make_optional(recordsOf(*result)) : std::nullopt)) co_return;
  self->showLoaded(firstLoad);
}

// Runs for a failed load too: the first one reports its outcome either way, and buildBody then
// shows the failed display.
void SpaceView::showLoaded(bool firstLoad) {
  if (firstLoad) {
    GAEvent::custom("page_loaded",
                    {{"page_name", "space_detail"}, {"load_success", load_.succeeded() ? "true" : "false"}})
        .send();
  }
  showRecords();
  buildBody();
}

void SpaceView::onStudioSave(const std::string& gameId) {
  // Read before anything is awaited: the notifier goes back to "" at once.
  const std::vector<GameRecord>& versions = load_.value();
  // An id matters only while the page shows an empty space with a known draft, whose first scenes
  // the save may have brought; a page that already lists cards ignores it. isEmptySpace is also
  // true without any versions, so the separate empty() test has to stand before front().
  if (!isEmptySpace(versions) || versions.empty() || versions.front()->id() != gameId) return;
  engine::async::fireAndForget(reloadSaved(QPointer<SpaceView>(this)));
}

QCoro::Task<> SpaceView::reloadSaved(QPointer<SpaceView> self) {
  MainPageStore& store = self->stores_.mainPage;
  // A quiet start, with no buildBody, leaves the template prompt on the page while the answer is
  // awaited.
  const auto ticket = self->load_.startQuietly();
  const std::optional<std::vector<Game>> result = co_await store.loadSpaceState();
  // A failed answer changes nothing; a newer load overtakes this one. The load state stays as it was.
  if (!self || !self->load_.isLatest(ticket) || !result) co_return;
  // Writes the records straight into load_ instead of going through finish(), which is what leaves
  // the load state untouched.
  self->load_.value() = recordsOf(*result);
  // Must come before showRecords, which fills the header from the selected game. An empty answer
  // has no front version, so the selected game then stays.
  if (!result->empty()) store.setSelectedGame(result->front());
  self->showRecords();
  self->buildBody();
}

void SpaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Skips changes of height alone and changes below the smallest window: going from 1100 to 1000
  // pixels gives a layout width of 1160 both times.
  if (layoutWidth() != laidOutForWidth_) layOut();
}

// Runs once and creates the parts without their texts, pictures or width-dependent places;
// showRecords and layOut supply those. Siblings are stacked in the order of creation, so the shade
// has to come after both banners, and the thumbnail and the corner box after the shade.
void SpaceView::buildHeader() {
  HeaderParts& parts = *parts_;
  auto* back = new widgets::BackWidget({}, headerRow_);
  back->setObjectName("backButton");
  back->setCursor(Qt::PointingHandCursor);
  connect(back, &widgets::BackWidget::clicked, this, [this] { stores_.mainPage.switchTo(PageEnum::mySpace); });
  back_ = back;

  auto* panel = new HeaderPanel(headerRow_);
  panel->setObjectName("spaceHeader");
  header_ = panel;
  parts.defaultBanner =
      new AssetPicture("assets/images/default_big.jpeg", AssetPicture::Fit::cover, kMetrics.headerRadius, 0, panel);
  parts.defaultBanner->setObjectName("defaultBanner");
  parts.banner = new CachedImageView(panel);
  parts.banner->setObjectName("banner");
  parts.banner->setRadius(kMetrics.headerRadius);
  parts.banner->setPlaceholderColor(QColor::fromRgba(palette::kWhite4));
  parts.bannerShade = new QWidget(panel);
  parts.bannerShade->setObjectName("bannerShade");
  parts.bannerShade->setStyleSheet(
      QStringLiteral("background: %1; border-top-left-radius: %2px; border-top-right-radius: %2px;")
          .arg(palette::cssColor(palette::kLightVeil))
          .arg(kMetrics.headerRadius));

  auto* thumbnail = new QWidget(panel);
  thumbnail->setObjectName("thumbnail");
  thumbnail->setGeometry(kMetrics.thumbnailLeft, kMetrics.thumbnailTop, kMetrics.thumbnailSide, kMetrics.thumbnailSide);
  parts.defaultThumbnail = new AssetPicture("assets/images/default_small.jpeg", AssetPicture::Fit::stretch,
                                            kMetrics.thumbnailRadius, kMetrics.thumbnailRadius, thumbnail);
  parts.defaultThumbnail->setObjectName("defaultThumbnail");
  parts.thumbnail = new CachedImageView(thumbnail);
  parts.thumbnail->setObjectName("thumbnailPicture");
  parts.thumbnail->setRadius(kMetrics.thumbnailRadius);
  parts.thumbnail->setPlaceholderColor(QColor::fromRgba(palette::kWhite4));
  auto* edge = new ThumbnailEdge(thumbnail);
  // All three fill the same square. The edge was created last and therefore lies on top of
  // whichever picture shows.
  for (QWidget* layer : {static_cast<QWidget*>(parts.defaultThumbnail), static_cast<QWidget*>(parts.thumbnail),
                         static_cast<QWidget*>(edge)}) {
    layer->setGeometry(0, 0, kMetrics.thumbnailSide, kMetrics.thumbnailSide);
  }

  parts.name = new widgets::ElidedLabel(QString(), {.style = {28, 700, Qt::white}});
  parts.name->setParent(panel);
  parts.name->setObjectName("spaceName");
  parts.idRow = new QWidget(panel);
  auto* ids = new QHBoxLayout(parts.idRow);
  ids->setContentsMargins(0, 0, 0, 0);
  ids->setSpacing(0);
  parts.id = widgets::styledLabel(QString(), widgets::kSecondaryText);
  parts.id->setObjectName("spaceId");
  ids->addWidget(parts.id);
  ids->addSpacing(px(kMetrics.idToCopy));
  auto* copy = new widgets::IconWidget(styles::VectorIcons::copy(), kMetrics.copyIconSize);
  copy->setObjectName("copyIdButton");
  copy->setCursor(Qt::PointingHandCursor);
  connect(copy, &widgets::IconWidget::clicked, this, [this] {
    // Takes the id from the store at the click, since the label's text also carries the "Space ID
    // : " prefix.
    const QString gameId = QString::fromStdString(stores_.mainPage.selectedGame().id());
    QApplication::clipboard()->setText(gameId);
    widgets::Toast::toast(this, gameId + " copied to your clipboard.", widgets::NotificationType::success, 325);
  });
  ids->addWidget(copy);
  ids->addSpacing(px(kMetrics.copyToCreated));
  parts.created = widgets::styledLabel(QString(), {16, 400, QColor::fromRgba(palette::kWhite60)});
  parts.created->setObjectName("createdTime");
  ids->addWidget(parts.created);
  ids->addStretch(1);

  parts.corner = new QWidget(panel);
  parts.corner->setObjectName("cornerBox");
  // The selector limits the style to the box itself; without it the black background and the
  // rounded corners would also reach the cells and icons inside.
  parts.corner->setStyleSheet(
      QStringLiteral(
          "#cornerBox { background: black; border-top-right-radius: %1px; border-bottom-left-radius: %1px; }")
          .arg(kMetrics.headerRadius));
  parts.editCell = new QWidget(parts.corner);
  parts.editCell->setObjectName("editInfoCell");
  auto* edit = new widgets::IconWidget(styles::VectorIcons::edit(), kMetrics.editIconSize, parts.editCell);
  edit->setObjectName("editInfoButton");
  edit->setCursor(Qt::PointingHandCursor);
  edit->move((kMetrics.cornerCell - edit->width()) / 2, (kMetrics.cornerCell - edit->height()) / 2);
  connect(edit, &widgets::IconWidget::clicked, this, [this] {
    MainPageStore& store = stores_.mainPage;
    // The dialog gets a copy of the selected game, so the store's own record changes only when the
    // save callback hands the copy back. The callback compares ids first because another space may
    // have been selected by then, and it updates the store even if this page is gone.
    auto record = std::make_shared<Game>(store.selectedGame());
    showEditSpaceInfoAlert(
        this, store, record,
        [&store, self = QPointer<SpaceView>(this), record] {
          // The header shows the selected game: it takes what was saved.
          if (store.selectedGame().id() == record->id()) store.setSelectedGame(*record);
          if (self) engine::async::fireAndForget(self->reload());
        },
        storeScreenShotServices(store));
  });
  parts.divider = new QWidget(parts.corner);
  parts.divider->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kWhite40)));
  auto* ellipse = new EllipseButton(parts.corner);
  connect(ellipse, &EllipseButton::clicked, this, &SpaceView::toggleMenu);
  ellipse_ = ellipse;
}

// Brings the header in line with the store's selected game and with the versions in load_. Nothing
// calls it on its own when those change, so code that changes either has to call it.
void SpaceView::showRecords() {
  HeaderParts& parts = *parts_;
  const Game& game = stores_.mainPage.selectedGame();
  const std::string picture = pictureOf(game);
  // With a picture, the banner (darkened) and the thumbnail show it; without one, the defaults.
  const bool hasPicture = !picture.empty();
  parts.defaultBanner->setVisible(!hasPicture);
  parts.defaultThumbnail->setVisible(!hasPicture);
  parts.banner->setVisible(hasPicture);
  parts.bannerShade->setVisible(hasPicture);
  parts.thumbnail->setVisible(hasPicture);
  // An unchanged picture is not set again on the two image views. The remembered picture is kept
  // when the game loses its picture, so if the same one returns, making the views visible is
  // enough.
  if (hasPicture && picture != parts.picture) {
    parts.banner->setImage(CachedImage(picture));
    parts.thumbnail->setImage(CachedImage(picture));
    parts.picture = picture;
  }
  parts.name->setText(QString::fromStdString(game.name()));
  parts.id->setText("Space ID : " + QString::fromStdString(game.id()));
  parts.created->setText("Created time : " + QString::fromStdString(dateTimeToUtcFormat(timeOf(game.createdtime()))));

  // Until its versions are known (and after a failed first load) the space counts as empty: only
  // the three dots show.
  const bool empty = isEmptySpace(load_.value());
  parts.editCell->setVisible(!empty);
  parts.divider->setVisible(!empty);
  const int cell = kMetrics.cornerCell;
  const int gap = kMetrics.cornerGap;
  parts.editCell->setGeometry(gap, 0, cell, cell);
  parts.divider->setGeometry(2 * gap + cell, px((cell - kMetrics.dividerHeight) / 2), kMetrics.dividerWidth,
                             px(kMetrics.dividerHeight));
  // Next to the edit button the dots start at 3 * 5 + 40 + 1 = 56, after the divider at 50; alone
  // in the box they start at 5.
  ellipse_->setGeometry(empty ? gap : 3 * gap + cell + kMetrics.dividerWidth, 0, cell, cell);
  parts.corner->resize(empty ? kMetrics.emptyCornerBoxWidth : kMetrics.cornerBoxWidth, cell);
  // The box has just changed between 50 and 100 pixels wide, so it is moved again to keep its
  // right edge on the header's.
  parts.corner->move(header_->width() - parts.corner->width(), 0);
}

// Works from the clamped layoutWidth() and remembers it, which lets resizeEvent tell whether
// anything would move.
void SpaceView::layOut() {
  const int windowWidth = layoutWidth();
  laidOutForWidth_ = windowWidth;
  HeaderParts& parts = *parts_;
  const int width = px(spaceHeaderWidth(windowWidth));
  // Beyond 1920 the header keeps its 1580 pixels and moves right by the excess: at 2000 it starts
  // at px(81.31 + 80) = 161. The back button stays where it is.
  const double excess = std::max(0, windowWidth - kMetrics.wideWindowWidth);
  back_->move(px(kMetrics.backLeft), 0);
  header_->setGeometry(
      px(kMetrics.backLeft + kMetrics.backSize + kMetrics.backToHeader + excess + kMetrics.cardOverhang), 0, width,
      kMetrics.headerHeight);
  // Gives 72 pixels at a 1160 window, px(71.56 + 27) = 99 at 1540 and 126 from 1920 on.
  const int bannerHeight =
      px(kMetrics.bannerBaseHeight + kMetrics.bannerGrowth *
                                         std::min(windowWidth - kMetrics.smallestWindowWidth, kMetrics.headerGrowth) /
                                         kMetrics.headerGrowth);
  for (QWidget* banner :
       {static_cast<QWidget*>(parts.defaultBanner), static_cast<QWidget*>(parts.banner), parts.bannerShade}) {
    banner->setGeometry(0, 0, width, bannerHeight);
  }
  const int nameTop = kMetrics.thumbnailTop + kMetrics.thumbnailSide + kMetrics.thumbnailToName;
  const int nameHeight = parts.name->sizeHint().height();
  // The name starts 32 pixels in, so taking 63 off the width leaves 31 free at the right: in an
  // 820 pixel header it ends at 789.
  const int nameWidth = width - kMetrics.nameRightRoom;
  parts.name->setGeometry(kMetrics.nameLeft, nameTop, nameWidth, nameHeight);
  parts.idRow->setGeometry(kMetrics.nameLeft, px(nameTop + nameHeight + kMetrics.nameToIdRow), nameWidth,
                           kMetrics.idRowHeight);
  parts.corner->move(width - parts.corner->width(), 0);

  // In a 1160 window the header covers 81 to 901 and the cards, 852 wide, cover 65 to 917.
  // buildBody computes the same width for a new list, so the two sums must agree.
  const double cardWidth = width + 2 * kMetrics.cardOverhang;
  const double inset = spaceListInset(windowWidth);
  // At most one of these casts succeeds. The loading and failed displays take no width or inset
  // and are left alone.
  if (auto* shown = qobject_cast<SpaceStateListView*>(child_.data())) shown->layOut(cardWidth, inset);
  if (auto* empty = qobject_cast<EmptyStateView*>(child_.data())) empty->layOut(inset);
}

void SpaceView::buildBody() {
  // The old body can be the one that asked for this: its reload button or a card calls reload(),
  // which comes here while that widget's code is still running. deleteLater keeps it alive until
  // control is back in the event loop.
  if (child_) child_->deleteLater();
  const int windowWidth = layoutWidth();
  QWidget* child = nullptr;
  // Tested before isEmptySpace, because versions that are not loaded yet also count as empty and
  // would bring up the template prompt too early.
  if (load_.loading() || load_.failed()) {
    body_ = load_.loading() ? Body::loading : Body::failed;
    child = widgets::makeLoadingOrReloadBody(load_.loading(), kMetrics.loadingTop,
                                             [this] { engine::async::fireAndForget(reload()); });
  } else if (isEmptySpace(load_.value())) {
    body_ = Body::empty;
    child = new EmptyStateView(stores_.global, stores_.mainPage, spaceListInset(windowWidth),
                               stores_.mainPage.selectedGame());
  } else {
    body_ = Body::list;
    // A card's action can end after this page is gone, so the callbacks hold the page weakly and
    // then do nothing.
    QPointer<SpaceView> self(this);
    child = new SpaceStateListView(
        stores_, px(spaceHeaderWidth(windowWidth)) + 2 * kMetrics.cardOverhang, spaceListInset(windowWidth),
        load_.value(),
        [self] {
          if (self) engine::async::fireAndForget(self->reload());
        },
        [self] {
          if (self) self->redraw();
        });
  }
  child_ = child;
  bodyHost_->layout()->addWidget(child);
}

// For changes already present in the shared records: it updates the header and the cards in place,
// without a request and without replacing the cards.
void SpaceView::redraw() {
  showRecords();
  if (SpaceStateListView* shown = list()) {
    for (SpaceStateCard* card : shown->cards()) card->redraw();
  }
}

void SpaceView::toggleMenu() {
  if (menu_) {
    closeMenu();
    return;
  }
  auto* menu = new DeleteSpaceMenu([this] { pressDeleteSpace(); });
  menu_ = menu;
  QPointer<QWidget> anchor = ellipse_;
  // The place is worked out from the dots whenever the host asks, in the coordinates of their
  // window. If the dots are hidden or gone, the menu gets an empty rectangle.
  widgets::OverlayHost::of(this)->insert(menu, widgets::OverlayLayer::menus, [anchor](QSize) {
    if (!anchor || !anchor->isVisible()) return QRect();
    return QRect(anchor->mapTo(anchor->window(), QPoint(kMetrics.menuOffsetX, kMetrics.menuOffsetY)),
                 QSize(kMetrics.menuWidth, kMetrics.menuHeight));
  });
  // The three dots hold the focus while the menu is open, and the menu goes with it: to a dialog, to
  // another window, or to the page, which takes it from a click anywhere on it meanwhile (a click on
  // the dots themselves leaves it where it is).
  setFocusPolicy(Qt::ClickFocus);
  // The setFocus call below raises this signal as well, but with the dots as the new holder, so
  // the menu stays. `now` is null when the application loses the focus, and that closes it.
  menuFocus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != ellipse_) closeMenu();
  });
  ellipse_->setFocus(Qt::PopupFocusReason);
}

// Can be called at any time, with or without an open menu. The focus connection goes first, so
// that a focus change caused by removing the menu cannot lead back in here.
void SpaceView::closeMenu() {
  disconnect(menuFocus_);
  setFocusPolicy(Qt::NoFocus);
  if (!menu_) return;
  if (widgets::OverlayHost* host = widgets::OverlayHost::find(menu_)) host->remove(menu_);
  menu_ = nullptr;
}

void SpaceView::pressDeleteSpace() {
  closeMenu();
  MainPageStore& store = stores_.mainPage;
  // The id is copied when the dialog opens, so the deletion applies to the space the user was
  // asked about even if the selection changes before the answer.
  showDeleteProjectAlert(this, store.selectedGame(),
                         [&store, self = QPointer<SpaceView>(this), id = store.selectedGame().id()] {
                           engine::async::fireAndForget(deleteSpace(store, self, id));
                         });
}

// Takes the id by value and the page weakly, because both are needed across the wait. Leaving the
// page does not call the deletion back; it only means that neither the page switch nor the failure
// toast follows.
QCoro::Task<> SpaceView::deleteSpace(MainPageStore& store, QPointer<SpaceView> self, std::string gameId) {
  // Taken before the request starts. A later session must not be switched to another page by an
  // answer that belongs to the earlier one.
  const SessionTicket session = store.sessionTicket();
  auto deleting = store.deleteGame(std::move(gameId));
  const bool deleted = co_await std::move(deleting);
  if (!self || !session.isSameSession()) co_return;
  if (deleted) {
    store.switchTo(PageEnum::mySpace);
  } else {
    widgets::Toast::toast(self, "Delete game failed, please retry.", widgets::NotificationType::warning, 275);
  }
}

}  // namespace dorvel::main_view
