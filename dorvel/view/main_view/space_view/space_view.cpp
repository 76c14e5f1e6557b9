#include "dorvel/view/main_view/space_view/space_view.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/murmel_message/date_format.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/styles/icons.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"
#include "dorvel/view/main_view/space_view/space_info.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/asset_image.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/window_decorations.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/uncaught_error.h"
#include "engine/window_frame/window_frame.h"

namespace dorvel::main_view {

namespace {

constexpr QRgb kMutedWhite = 0x99FFFFFF;
constexpr QRgb kPanel = 0xFF191B1D;
constexpr int kBaseWidth = 1160;
constexpr int kHeaderHeight = 230;

// The dark header panel; its banner and thumbnail are children.
class HeaderPanel : public QWidget {
 public:
  HeaderPanel(double width, bool darkened, QWidget* parent = nullptr) : QWidget(parent), darkened_(darkened) {
    setFixedSize(static_cast<int>(width), kHeaderHeight);
  }
  double bannerHeight = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(panel, QColor::fromRgba(kPanel));
  }

 private:
  bool darkened_;
};

// A picture from an asset, scaled to cover or stretched.
class AssetPicture : public QWidget {
 public:
  AssetPicture(const char* name, bool stretch, QWidget* parent) : QWidget(parent), image_(widgets::assetImage(name)), stretch_(stretch) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (stretch_) {
      painter.drawImage(rect(), image_);
      return;
    }
    const QImage cover = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint(0, 0), cover, QRect((cover.width() - width()) / 2, (cover.height() - height()) / 2,
                                                 width(), height()));
  }

 private:
  QImage image_;
  bool stretch_;
};

// Three dots; white while the pointer is over them.
class EllipseButton : public widgets::HoverControl {
 public:
  explicit EllipseButton(QWidget* parent = nullptr) : widgets::HoverControl(parent) {
    setObjectName("ellipseButton");
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(hovered() ? 0xFFFFFFFF : kMutedWhite));
    for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(20 + i * 7, 20), 2, 2);
  }
};

// The "Delete Space" entry; it acts on pointer-down.
class DeleteSpaceMenu : public QWidget {
 public:
  explicit DeleteSpaceMenu(std::function<void()> onPress) : onPress_(std::move(onPress)) {
    setObjectName("deleteSpaceMenu");
    setFixedSize(177, 40);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x4A, 0x4A, 0x4A), 1));
    painter.setBrush(QColor::fromRgba(kPanel));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    styles::paintColoredIcon(painter, styles::ColoredIcons::delete_game(), QPointF(21, 9.5), 21, 1.5);
    painter.setFont(widgets::TextStyle{16, 700}.font());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(52, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Delete Space"));
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton && onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

// The column of the content area, 40 px down, opening with "SPACE STATE" in line with the header.
QVBoxLayout* spaceStateColumn(QWidget* owner, double leftInset) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 40, 0, 0);
  column->setSpacing(0);
  auto* title = widgets::styledLabel("SPACE STATE", {16, 700, Qt::white});
  title->setContentsMargins(static_cast<int>(leftInset + 16), 0, 0, 0);
  column->addWidget(title);
  return column;
}

}  // namespace

double spaceHeaderWidth(int windowWidth) { return 820 + std::min(windowWidth - kBaseWidth, 760); }

double spaceListInset(int windowWidth) { return 51.5 + 13.81 + std::max(0, windowWidth - 1920); }

bool isEmptySpace(const std::vector<GameRecord>& versions) {
  if (versions.empty()) return true;
  const Game& first = *versions.front();
  return first.status() == "DRAFT" && first.scenes_size() == 0;
}

SpaceStateListView::SpaceStateListView(double cardWidth, double leftInset, const std::vector<GameRecord>& versions,
                                       std::function<void()> onRefresh, std::function<void()> onChanged,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("spaceStateListView");
  QVBoxLayout* column = spaceStateColumn(this, leftInset);
  column->addSpacing(17);
  const GameRecord& first = versions.front();
  const bool mainIsPublished = first->status() == "PUBLISHED";
  const bool hasDraft = versions.size() > 1 || first->status() == "DRAFT";
  auto addCard = [&](const GameRecord& version, bool cardHasDraft) {
    auto* card = new SpaceStateCard({.width = cardWidth,
                                     .height = 100,
                                     .version = version,
                                     .mainVersion = first,
                                     .hasDraft = cardHasDraft,
                                     .mainIsPublished = mainIsPublished,
                                     .onRefresh = onRefresh,
                                     .onChanged = onChanged});
    cards_.push_back(card);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(static_cast<int>(leftInset), 0, 0, 0);
    row->addWidget(card);
    row->addStretch(1);
    column->addLayout(row);
  };
  addCard(first, hasDraft);
  // Later versions are never shown.
  if (versions.size() >= 2) {
    column->addSpacing(17);
    addCard(versions[1], true);
  }
  column->addStretch(1);
}

EmptyStateView::EmptyStateView(double leftInset, const Game& game, QWidget* parent)
    : QWidget(parent), gameId_(game.id()) {
  setObjectName("emptyStateView");
  QVBoxLayout* column = spaceStateColumn(this, leftInset);
  column->addStretch(1);
  column->addWidget(widgets::styledLabel("Choose a template to start editing Space.", {20, 700, Qt::white}), 0,
                    Qt::AlignHCenter);
  column->addSpacing(20);
  auto* choose = new widgets::ConfirmButton(
      "Choose a Template", {.width = 233, .height = 48, .radius = 50, .labelStyle = {20, 700, QColor(0x19, 0x1B, 0x1D)}});
  choose->setObjectName("chooseTemplateButton");
  connect(choose, &widgets::ConfirmButton::clicked, this, &EmptyStateView::chooseTemplate);
  column->addWidget(choose, 0, Qt::AlignHCenter);
  column->addSpacing(30);
  column->addStretch(1);
}

QCoro::Task<bool> EmptyStateView::startStudio(std::string gameId, QPointer<QWidget> window, Template chosen) {
  // The chooser's closing shows before the window goes down.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(1000);
  co_await qCoro(timer).waitForTimeout();
  if (window) engine::window_frame::minimize(window);
  engine::async::fireAndForget(mainPageStore().launchStudio(std::move(gameId), "", chosen.id()));
  co_return true;
}

void EmptyStateView::chooseTemplate() {
  if (mainPageStore().studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  showChooseTemplate(this, [] {}, [gameId = gameId_, window = QPointer<QWidget>(window())](Template chosen) {
    return startStudio(gameId, window, std::move(chosen));
  });
}

SpaceView::SpaceView(QWidget* parent) : QWidget(parent) {
  setObjectName("spaceView");
  headerRow_ = new QWidget;
  headerRow_->setFixedHeight(kHeaderHeight);
  // The widths follow the window; they must never push the window wider.
  headerRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  new QHBoxLayout(headerRow_);
  headerRow_->layout()->setContentsMargins(0, 0, 0, 0);
  bodyHost_ = frameCreatePage(this, headerRow_, 40);
  bodyHost_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

  buildHeader();
  buildBody();
  engine::async::fireAndForget(load(QPointer<SpaceView>(this), true, false));
  studioSaves_ = zyn::gameIdNotifier().listen([self = QPointer<SpaceView>(this)](const std::string& gameId) {
    if (self) self->onStudioSave(gameId);
  });
}

SpaceView::~SpaceView() { closeMenu(); }

double SpaceView::headerWidth() const { return spaceHeaderWidth(window()->width()); }

SpaceStateListView* SpaceView::list() const { return qobject_cast<SpaceStateListView*>(child_.data()); }

QCoro::Task<> SpaceView::reload() { return load(QPointer<SpaceView>(this), false, true); }

QCoro::Task<> SpaceView::load(QPointer<SpaceView> self, bool firstLoad, bool showLoading) {
  const quint64 request = ++self->latestLoad_;
  if (showLoading) {
    self->isLoading_ = true;
    self->buildBody();
  }
  const std::optional<std::vector<Game>> result = co_await mainPageStore().loadSpaceState();
  // A page that went away, or a newer load, leaves this answer unused.
  if (!self || self->latestLoad_ != request) co_return;
  self->applyLoad(result, firstLoad);
}

void SpaceView::applyLoad(const std::optional<std::vector<Game>>& result, bool firstLoad) {
  isLoading_ = false;
  loadSuccess_ = result.has_value();
  if (firstLoad) {
    GAEvent::custom("page_loaded", {{"page_name", "space_detail"}, {"load_success", loadSuccess_ ? "true" : "false"}})
        .send();
  }
  if (loadSuccess_) {
    versions_.clear();
    for (const Game& version : *result) versions_.push_back(std::make_shared<Game>(version));
  }
  buildHeader();
  buildBody();
}

void SpaceView::onStudioSave(const std::string& gameId) {
  // Read before anything is awaited: the notifier goes back to "" at once.
  if (!isEmptySpace(versions_) || versions_.empty() || versions_.front()->id() != gameId) return;
  engine::async::fireAndForget(reloadSaved(QPointer<SpaceView>(this)));
}

QCoro::Task<> SpaceView::reloadSaved(QPointer<SpaceView> self) {
  const quint64 request = ++self->latestLoad_;
  const std::optional<std::vector<Game>> result = co_await mainPageStore().loadSpaceState();
  // A failed answer changes nothing.
  if (!self || self->latestLoad_ != request || !result) co_return;
  self->versions_.clear();
  for (const Game& version : *result) self->versions_.push_back(std::make_shared<Game>(version));
  if (!result->empty()) mainPageStore().setSelectedGame(result->front());
  self->buildHeader();
  self->buildBody();
}

void SpaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Below the smallest window the layout does not change.
  if (std::max(window()->width(), kBaseWidth) == builtForWidth_) return;
  buildHeader();
  buildBody();
}

void SpaceView::buildHeader() {
  closeMenu();
  const int windowWidth = std::max(window()->width(), kBaseWidth);
  builtForWidth_ = windowWidth;
  if (header_) header_->deleteLater();
  auto* row = static_cast<QHBoxLayout*>(headerRow_->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    if (item->widget() && item->widget() != header_) item->widget()->deleteLater();
    delete item;
  }
  const Game& game = mainPageStore().selectedGame();
  const double width = spaceHeaderWidth(windowWidth);
  const std::string picture = pictureOf(game);
  auto* back = new widgets::BackWidget;
  back->setObjectName("backButton");
  back->setCursor(Qt::PointingHandCursor);
  connect(back, &widgets::BackWidget::clicked, this, [] { mainPageStore().switchTo(PageEnum::mySpace); });
  row->addSpacing(19.5);
  row->addWidget(back, 0, Qt::AlignTop);
  row->addSpacing(static_cast<int>(13.81 + std::max(0, windowWidth - 1920) + 16));

  auto* panel = new HeaderPanel(width, !picture.empty());
  panel->setObjectName("spaceHeader");
  header_ = panel;
  const int bannerHeight = static_cast<int>(71.56 + 54.0 * std::min(windowWidth - kBaseWidth, 760) / 760);
  if (picture.empty()) {
    (new AssetPicture("assets/images/default_big.jpeg", false, panel))->setGeometry(0, 0, panel->width(), bannerHeight);
  } else {
    auto* banner = new CachedImageView(panel);
    banner->setObjectName("banner");
    banner->setRadius(6);
    banner->setPlaceholderColor(QColor(255, 255, 255, 10));
    banner->setImage(CachedImage(picture));
    banner->setGeometry(0, 0, panel->width(), bannerHeight);
    auto* darken = new QWidget(panel);
    darken->setObjectName("bannerShade");
    darken->setStyleSheet("background: rgba(0, 0, 0, 102); border-top-left-radius: 6px; border-top-right-radius: 6px;");
    darken->setGeometry(0, 0, panel->width(), bannerHeight);
  }
  auto* frame = new QWidget(panel);
  frame->setStyleSheet("background: white; border-radius: 4px;");
  frame->setGeometry(31, 37, 84, 84);
  if (picture.empty()) {
    (new AssetPicture("assets/images/default_small.jpeg", true, panel))->setGeometry(33, 39, 80, 80);
  } else {
    auto* thumbnail = new CachedImageView(panel);
    thumbnail->setRadius(4);
    thumbnail->setImage(CachedImage(picture));
    thumbnail->setGeometry(33, 39, 80, 80);
  }
  auto* name = new widgets::ElidedLabel(QString::fromStdString(game.name()), {.style = {28, 700, Qt::white}});
  name->setParent(panel);
  name->setObjectName("spaceName");
  name->setGeometry(31, 37 + 84 + 16, static_cast<int>(width - 63), 36);
  auto* idRow = new QWidget(panel);
  auto* ids = new QHBoxLayout(idRow);
  ids->setContentsMargins(0, 0, 0, 0);
  ids->setSpacing(0);
  QLabel* id = widgets::styledLabel("Space ID : " + QString::fromStdString(game.id()), {14, 400, QColor::fromRgba(kMutedWhite)});
  id->setTextFormat(Qt::PlainText);
  id->setObjectName("spaceId");
  ids->addWidget(id);
  ids->addSpacing(5);
  auto* copy = new widgets::IconWidget(styles::VectorIcons::copy(), 18.67);
  copy->setObjectName("copyIdButton");
  copy->setCursor(Qt::PointingHandCursor);
  connect(copy, &widgets::IconWidget::clicked, this, [this] {
    const QString gameId = QString::fromStdString(mainPageStore().selectedGame().id());
    QApplication::clipboard()->setText(gameId);
    widgets::Toast::toast(this, gameId + " copied to your clipboard.", widgets::NotificationType::success, 325);
  });
  ids->addWidget(copy);
  ids->addSpacing(47.54);
  QLabel* created = widgets::styledLabel(
      "Created time : " + QString::fromStdString(dateTimeToUtcFormat(timeOf(game.createdtime()))),
      {16, 400, QColor::fromRgba(kMutedWhite)});
  created->setObjectName("createdTime");
  ids->addWidget(created);
  ids->addStretch(1);
  idRow->setGeometry(31, 37 + 84 + 16 + 36 + 9, static_cast<int>(width - 63), 24);

  const bool empty = !isLoading_ && loadSuccess_ && isEmptySpace(versions_);
  auto* corner = new QWidget(panel);
  corner->setObjectName("cornerBox");
  corner->setStyleSheet("#cornerBox { background: black; border-top-right-radius: 6px; border-bottom-left-radius: 6px; }");
  const int cornerWidth = empty ? 50 : 100;
  corner->setGeometry(panel->width() - cornerWidth, 0, cornerWidth, 40);
  auto* tools = new QHBoxLayout(corner);
  tools->setContentsMargins(5, 0, 0, 0);
  tools->setSpacing(0);
  if (!empty) {
    auto* edit = new widgets::IconWidget(styles::VectorIcons::edit(), 30);
    edit->setObjectName("editInfoButton");
    edit->setCursor(Qt::PointingHandCursor);
    connect(edit, &widgets::IconWidget::clicked, this, [this] {
      auto record = std::make_shared<Game>(mainPageStore().selectedGame());
      showEditSpaceInfoAlert(this, record, [self = QPointer<SpaceView>(this), record] {
        // The header shows the selected game: it takes what was saved.
        if (mainPageStore().selectedGame().id() == record->id()) mainPageStore().setSelectedGame(*record);
        if (self) engine::async::fireAndForget(self->reload());
      });
    });
    tools->addWidget(edit);
    tools->addSpacing(5);
    auto* divider = new QWidget;
    divider->setFixedSize(1, 21);
    divider->setStyleSheet("background: rgba(255, 255, 255, 102);");
    tools->addWidget(divider, 0, Qt::AlignVCenter);
    tools->addSpacing(5);
  }
  auto* ellipse = new EllipseButton;
  connect(ellipse, &EllipseButton::clicked, this, &SpaceView::toggleMenu);
  ellipse_ = ellipse;
  tools->addWidget(ellipse);
  tools->addStretch(1);
  row->addWidget(panel, 0, Qt::AlignTop);
  row->addStretch(1);
}

void SpaceView::buildBody() {
  if (child_) child_->deleteLater();
  const int windowWidth = std::max(window()->width(), kBaseWidth);
  QWidget* child = nullptr;
  if (isLoading_) {
    body_ = Body::loading;
    child = new widgets::LoadingPanel(20);
  } else if (!loadSuccess_) {
    body_ = Body::failed;
    child = new QWidget;
    auto* centre = new QVBoxLayout(child);
    auto* reloadButton = new widgets::ReloadButton;
    connect(reloadButton, &widgets::ReloadButton::clicked, this, [this] { engine::async::fireAndForget(reload()); });
    centre->addWidget(reloadButton, 0, Qt::AlignCenter);
  } else if (isEmptySpace(versions_)) {
    body_ = Body::empty;
    child = new EmptyStateView(spaceListInset(windowWidth), mainPageStore().selectedGame());
  } else {
    body_ = Body::list;
    QPointer<SpaceView> self(this);
    child = new SpaceStateListView(
        spaceHeaderWidth(windowWidth) + 32, spaceListInset(windowWidth), versions_,
        [self] {
          if (self) engine::async::fireAndForget(self->reload());
        },
        [self] {
          if (self) self->update();
        });
  }
  child_ = child;
  bodyHost_->layout()->addWidget(child);
}

void SpaceView::toggleMenu() {
  if (menu_) {
    closeMenu();
    return;
  }
  auto* menu = new DeleteSpaceMenu([this] { pressDeleteSpace(); });
  menu_ = menu;
  QPointer<QWidget> anchor = ellipse_;
  widgets::OverlayHost::of(this)->insert(menu, widgets::OverlayLayer::menus, [anchor](QSize) {
    if (!anchor || !anchor->isVisible()) return QRect();
    return QRect(anchor->mapTo(anchor->window(), QPoint(-115, 42)), QSize(177, 40));
  });
}

void SpaceView::closeMenu() {
  if (!menu_) return;
  if (widgets::OverlayHost* host = widgets::OverlayHost::find(menu_)) host->remove(menu_);
  menu_ = nullptr;
}

void SpaceView::pressDeleteSpace() {
  closeMenu();
  showDeleteProjectAlert(this, mainPageStore().selectedGame(), [self = QPointer<SpaceView>(this),
                                                                id = mainPageStore().selectedGame().id()] {
    engine::async::fireAndForget(deleteSpace(self, id));
  });
}

QCoro::Task<> SpaceView::deleteSpace(QPointer<SpaceView> self, std::string gameId) {
  auto deleting = mainPageStore().deleteGame(std::move(gameId));
  const bool deleted = co_await std::move(deleting);
  if (!self) co_return;
  if (deleted) {
    mainPageStore().switchTo(PageEnum::mySpace);
  } else {
    widgets::Toast::toast(self, "Delete game failed, please retry.", widgets::NotificationType::warning, 275);
  }
}

}  // namespace dorvel::main_view
