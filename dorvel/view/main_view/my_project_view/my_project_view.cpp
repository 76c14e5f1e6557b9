/*
 * Lays out the page of the user's spaces: a fixed header over a body that is swapped whole. Every
 * load takes a ticket from `load_`, and an answer gets in only if `finish` accepts that ticket;
 * buildChild then reads `load_` to choose the body, and the Manage button follows `emptySpaces_`.
 * With no spaces the body is a panel that creates a draft and reloads the page. Since a reload
 * replaces the body, work that waits holds copies and QPointers instead of a bare `this`.
 */
#include "dorvel/view/main_view/my_project_view/my_project_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/uncaught_error.h"
#include "engine/window_frame/window_frame.h"

namespace dorvel::main_view {

namespace {

// My Spaces' sizes, in pixels.
constexpr struct {
  // The header: the two tabs from the left, the Manage Empty Spaces button at the right, the
  // divider near its bottom (as wide as any window).
  int headerHeight = 67;
  int tabsLeft = 80;
  int tabGap = 80;
  int manageRight = 80;
  int manageBottom = 13;
  int manageIconSize = 24;
  // The 1-px line ends at 64, which leaves 3 px of the 67-px header below it.
  int dividerTop = 63;
  int dividerWidth = 4000;
  int dividerHeight = 1;
  // The loading panel, below the header.
  int loadingTop = 200;
  // The empty panel: the title, the message, "Create Space", "View Tutorial".
  int titleToMessage = 10;
  int messageToCreate = 20;
  int createToTutorial = 24;
  int buttonWidth = 212;
  int buttonHeight = 48;
  int buttonRadius = 24;
} kMetrics;

// A task that is already finished, so both branches of reloadOf return the same type.
QCoro::Task<> nothing() { co_return; }

// A reload of the page that ends at once when the page is gone.
std::function<QCoro::Task<>()> reloadOf(QPointer<MyProjectView> page) {
  // The page is checked at each call, not when the function is made; the QPointer turns null once
  // the page is destroyed.
  return [page] { return page ? page->reload() : nothing(); };
}

}  // namespace

EmptyProjectView::EmptyProjectView(const GlobalStore& global, MainPageStore& mainPage,
                                   std::function<QCoro::Task<>()> onCreated, QWidget* parent)
    : QWidget(parent), global_(global), mainPage_(mainPage), onCreated_(std::move(onCreated)) {
  setObjectName("emptyProjectView");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  // This stretch and the equal one at the end share the spare height, which centres the panel
  // vertically.
  column->addStretch(1);
  auto* title = widgets::styledLabel("NO SPACE", {20, 700, Qt::white});
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.titleToMessage);
  column->addWidget(widgets::styledLabel("You don't have any SPACE. To get started, create a space",
                                         {16, 400, QColor::fromRgba(palette::kWhite60)}),
                    0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.messageToCreate);
  auto* create = new widgets::ConfirmButton("Create Space", {.width = kMetrics.buttonWidth,
                                                             .height = kMetrics.buttonHeight,
                                                             .radius = kMetrics.buttonRadius,
                                                             .labelStyle = {18, 700, Qt::black}});
  create->setObjectName("createSpaceButton");
  connect(create, &widgets::ConfirmButton::clicked, this, &EmptyProjectView::createSpace);
  column->addWidget(create, 0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.createToTutorial);
  auto* tutorial =
      new widgets::CancelButton("View Tutorial", {.width = kMetrics.buttonWidth,
                                                  .height = kMetrics.buttonHeight,
                                                  .radius = kMetrics.buttonRadius,
                                                  .labelStyle = {18, 700, QColor::fromRgba(palette::kAmber)}});
  tutorial->setObjectName("viewTutorialButton");
  connect(tutorial, &widgets::CancelButton::clicked, this, [this] { mainPage_.switchTo(PageEnum::tutorial); });
  column->addWidget(tutorial, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void EmptyProjectView::createSpace() {
  if (mainPage_.studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  // The callback must not capture `this`: the creation awaits a reload of the page, and that
  // reload deletes this very panel. The store is held by reference and has to outlive the
  // creation.
  showChooseTemplate(
      this, global_, mainPage_, [] {},
      [&mainPage = mainPage_, onCreated = onCreated_, window = QPointer<QWidget>(window())](Template chosen) {
        return createFromPanel(mainPage, onCreated, window, std::move(chosen));
      });
}

// Returns true only after launchStudio has finished, false when no draft was made or the session
// changed. The ticket is taken before the first wait and checked after each wait that has more
// work behind it, so nothing is launched for a session that has ended.
QCoro::Task<bool> EmptyProjectView::createFromPanel(MainPageStore& mainPage, std::function<QCoro::Task<>()> onCreated,
                                                    QPointer<QWidget> window, Template chosen) {
  const SessionTicket session = mainPage.sessionTicket();
  const std::optional<std::string> gameId = co_await mainPage.createDraftGames(chosen);
  if (!gameId || !session.isSameSession()) co_return false;
  if (onCreated) co_await onCreated();
  if (!session.isSameSession()) co_return false;
  // The window may be gone after the waits; the launch goes on without it.
  if (window) engine::window_frame::minimize(window);
  co_await mainPage.launchStudio(*gameId, "", chosen.id());
  co_return true;
}

MyProjectView::MyProjectView(PageStores stores, EditSpaceInfo editSpaceInfo, QWidget* parent)
    : QWidget(parent), stores_(stores), editSpaceInfo_(std::move(editSpaceInfo)) {
  setObjectName("myProjectView");
  auto* header = new QWidget;
  header->setObjectName("myProjectHeader");
  header->setFixedHeight(kMetrics.headerHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kMetrics.tabsLeft, 0, kMetrics.manageRight, 0);
  row->setSpacing(kMetrics.tabGap);
  auto* mine = new widgets::Tab("My Spaces", {.selected = true});
  mine->setObjectName("mySpacesTab");
  connect(mine, &widgets::Tab::clicked, this, [this] { stores_.mainPage.switchTo(PageEnum::mySpace); });
  auto* templates = new widgets::Tab("Templates");
  templates->setObjectName("templatesTab");
  connect(templates, &widgets::Tab::clicked, this, [this] { stores_.mainPage.switchTo(PageEnum::template_); });
  row->addWidget(mine, 0, Qt::AlignBottom);
  row->addWidget(templates, 0, Qt::AlignBottom);
  row->addStretch(1);
  auto* manageColumn = new QVBoxLayout;
  manageColumn->setContentsMargins(0, 0, 0, kMetrics.manageBottom);
  manage_ =
      new widgets::TextButton(styles::VectorIcons::manage_space(), "Manage empty spaces", kMetrics.manageIconSize);
  manage_->setObjectName("manageEmptySpacesButton");
  connect(manage_, &widgets::TextButton::clicked, this, [this] {
    // The deletion can finish after this page has been replaced; the callback then finds a null
    // pointer and does nothing.
    showBatchManageDraft(this, stores_.mainPage, emptySpaces_, [self = QPointer<MyProjectView>(this)] {
      if (self) engine::async::fireAndForget(self->reload());
    });
  });
  manageColumn->addStretch(1);
  manageColumn->addWidget(manage_);
  row->addLayout(manageColumn);
  auto* divider = new QWidget(header);
  divider->setObjectName("headerDivider");
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDivider)));
  divider->setGeometry(0, kMetrics.dividerTop, kMetrics.dividerWidth, kMetrics.dividerHeight);
  // Added after the tabs, the line would lie on top of them; lowering it lets them paint over it.
  divider->lower();
  bodyHost_ = frameCreatePage(this, header, 0, stores_);

  buildChild();
  // `emptySpaces_` has nothing in it yet, so the button starts hidden.
  updateManageButton();
  saveSubscription_ = zyn::saveNotifier().listen([self = QPointer<MyProjectView>(this)](bool) {
    if (self) engine::async::fireAndForget(self->reload());
  });
  engine::async::fireAndForget(load(stores_, QPointer<MyProjectView>(this), load_.start()));
}

MyProjectView::~MyProjectView() = default;

ProjectListView* MyProjectView::grid() const { return qobject_cast<ProjectListView*>(child_.data()); }

// The ticket comes first because buildChild reads `load_` to choose the loading panel, and because
// it makes the answer of a load still under way unusable. `emptySpaces_` is left alone, so the
// Manage button stays as it was until the answer is in.
QCoro::Task<> MyProjectView::reload() {
  const auto ticket = load_.start();
  buildChild();
  return load(stores_, QPointer<MyProjectView>(this), ticket);
}

// Static, with its own copy of the stores, so that it touches the page only after checking `self`
// behind the wait.
QCoro::Task<> MyProjectView::load(PageStores stores, QPointer<MyProjectView> self, engine::store::LoadTicket ticket) {
  const User user = stores.global.currentUser();
  std::optional<std::vector<Game>> result = co_await stores.mainPage.loadAllGames(user.id(), user.type());
  // A page that went away, or a newer load, leaves this answer unused.
  if (!self || !self->load_.finish(ticket, std::move(result))) co_return;
  self->showLoaded();
}

// Runs once for each accepted answer, failed ones included, so an overtaken load sends no event.
void MyProjectView::showLoaded() {
  const bool success = load_.succeeded();
  GAEvent::custom("page_loaded", {{"page_name", "my_spaces"}, {"load_success", success ? "true" : "false"}}).send();
  if (success) fillEmptySpaces(load_.value());
  buildChild();
  updateManageButton();
}

void MyProjectView::fillEmptySpaces(const std::vector<Game>& games) {
  emptySpaces_.clear();
  for (const Game& game : games) {
    if (game.emptygame()) emptySpaces_.push_back(game);
  }
}

void MyProjectView::updateManageButton() { manage_->setVisible(!emptySpaces_.empty()); }

void MyProjectView::buildChild() {
  // Deleted later, not at once: the reload button of the failed panel leads here, so the old
  // child's own click handler can still be running.
  if (child_) child_->deleteLater();
  QWidget* child = nullptr;
  // `value()` is read only in the branches below, once loading and failure are ruled out.
  if (load_.loading() || load_.failed()) {
    body_ = load_.loading() ? Body::loading : Body::failed;
    child = widgets::makeLoadingOrReloadBody(load_.loading(), kMetrics.loadingTop,
                                             [this] { engine::async::fireAndForget(reload()); });
  } else if (load_.value().empty()) {
    body_ = Body::empty;
    child = new EmptyProjectView(stores_.global, stores_.mainPage, reloadOf(QPointer<MyProjectView>(this)));
  } else {
    body_ = Body::grid;
    // Made inside the page, so its first layout already reads the window's size.
    child = new ProjectListView(
        stores_.global, stores_.mainPage, load_.value(),
        [self = QPointer<MyProjectView>(this)](const std::vector<Game>& games) {
          // Called when the grid has fetched a new list by itself after a creation. Only the
          // Manage button's list follows; `load_` keeps its earlier answer.
          if (!self) return;
          self->fillEmptySpaces(games);
          self->updateManageButton();
        },
        editSpaceInfo_, bodyHost_);
  }
  child_ = child;
  // Adding to the layout also gives a child made without a parent, such as the empty panel, its
  // parent.
  bodyHost_->layout()->addWidget(child);
}

}  // namespace dorvel::main_view
