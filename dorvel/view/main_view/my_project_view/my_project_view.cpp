#include "dorvel/view/main_view/my_project_view/my_project_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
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

constexpr int kHeaderHeight = 67;

QCoro::Task<> nothing() { co_return; }

// A reload of the page that ends at once when the page is gone.
std::function<QCoro::Task<>()> reloadOf(QPointer<MyProjectView> page) {
  return [page] { return page ? page->reload() : nothing(); };
}

}  // namespace

EmptyProjectView::EmptyProjectView(std::function<QCoro::Task<>()> onCreated, QWidget* parent)
    : QWidget(parent), onCreated_(std::move(onCreated)) {
  setObjectName("emptyProjectView");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->addStretch(1);
  auto* title = widgets::styledLabel("NO SPACE", {20, 700, Qt::white});
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(10);
  column->addWidget(widgets::styledLabel("You don't have any SPACE. To get started, create a space",
                                         {16, 400, QColor::fromRgba(palette::kWhite60)}),
                    0, Qt::AlignHCenter);
  column->addSpacing(20);
  auto* create = new widgets::ConfirmButton(
      "Create Space", {.width = 212, .height = 48, .radius = 24, .labelStyle = {18, 700, Qt::black}});
  create->setObjectName("createSpaceButton");
  connect(create, &widgets::ConfirmButton::clicked, this, &EmptyProjectView::createSpace);
  column->addWidget(create, 0, Qt::AlignHCenter);
  column->addSpacing(24);
  auto* tutorial = new widgets::CancelButton(
      "View Tutorial",
      {.width = 212, .height = 48, .radius = 24, .labelStyle = {18, 700, QColor::fromRgba(palette::kAmber)}});
  tutorial->setObjectName("viewTutorialButton");
  connect(tutorial, &widgets::CancelButton::clicked, this, [] { mainPageStore().switchTo(PageEnum::tutorial); });
  column->addWidget(tutorial, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void EmptyProjectView::createSpace() {
  if (mainPageStore().studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  showChooseTemplate(
      this, [] {},
      [onCreated = onCreated_, window = QPointer<QWidget>(window())](Template chosen) {
        return createFromPanel(onCreated, window, std::move(chosen));
      });
}

QCoro::Task<bool> EmptyProjectView::createFromPanel(std::function<QCoro::Task<>()> onCreated, QPointer<QWidget> window,
                                                    Template chosen) {
  MainPageStore& store = mainPageStore();
  const std::optional<std::string> gameId = co_await store.createDraftGames(chosen);
  if (!gameId) co_return false;
  if (onCreated) co_await onCreated();
  if (window) engine::window_frame::minimize(window);
  co_await store.launchStudio(*gameId, "", chosen.id());
  co_return true;
}

MyProjectView::MyProjectView(EditSpaceInfo editSpaceInfo, QWidget* parent)
    : QWidget(parent), editSpaceInfo_(std::move(editSpaceInfo)) {
  setObjectName("myProjectView");
  auto* header = new QWidget;
  header->setObjectName("myProjectHeader");
  header->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(80, 0, 80, 0);
  row->setSpacing(80);
  auto* mine = new widgets::Tab("My Spaces", {.selected = true});
  mine->setObjectName("mySpacesTab");
  connect(mine, &widgets::Tab::clicked, this, [] { mainPageStore().switchTo(PageEnum::mySpace); });
  auto* templates = new widgets::Tab("Templates");
  templates->setObjectName("templatesTab");
  connect(templates, &widgets::Tab::clicked, this, [] { mainPageStore().switchTo(PageEnum::template_); });
  row->addWidget(mine, 0, Qt::AlignBottom);
  row->addWidget(templates, 0, Qt::AlignBottom);
  row->addStretch(1);
  auto* manageColumn = new QVBoxLayout;
  manageColumn->setContentsMargins(0, 0, 0, 13);
  manage_ = new widgets::TextButton(styles::VectorIcons::manage_space(), "Manage empty spaces", 24);
  manage_->setObjectName("manageEmptySpacesButton");
  connect(manage_, &widgets::TextButton::clicked, this, [this] {
    showBatchManageDraft(this, emptySpaces_, [self = QPointer<MyProjectView>(this)] {
      if (self) engine::async::fireAndForget(self->reload());
    });
  });
  manageColumn->addStretch(1);
  manageColumn->addWidget(manage_);
  row->addLayout(manageColumn);
  auto* divider = new QWidget(header);
  divider->setObjectName("headerDivider");
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDivider)));
  divider->setGeometry(0, 63, 4000, 1);
  divider->lower();
  bodyHost_ = frameCreatePage(this, header, 0,
                              PageStores{globalStore(), mainPageStore(), account::accountStore(), ownPresence()});

  buildChild();
  updateManageButton();
  saveSubscription_ = zyn::saveNotifier().listen([self = QPointer<MyProjectView>(this)](bool) {
    if (self) engine::async::fireAndForget(self->reload());
  });
  engine::async::fireAndForget(load(QPointer<MyProjectView>(this), load_.start()));
}

MyProjectView::~MyProjectView() = default;

ProjectListView* MyProjectView::grid() const { return qobject_cast<ProjectListView*>(child_.data()); }

QCoro::Task<> MyProjectView::reload() {
  const auto ticket = load_.start();
  buildChild();
  return load(QPointer<MyProjectView>(this), ticket);
}

QCoro::Task<> MyProjectView::load(QPointer<MyProjectView> self, engine::store::LoadTicket ticket) {
  const User user = globalStore().currentUser();
  std::optional<std::vector<Game>> result = co_await mainPageStore().loadAllGames(user.id(), user.type());
  // A page that went away, or a newer load, leaves this answer unused.
  if (!self || !self->load_.finish(ticket, std::move(result))) co_return;
  self->showLoaded();
}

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
  if (child_) child_->deleteLater();
  QWidget* child = nullptr;
  if (load_.loading() || load_.failed()) {
    body_ = load_.loading() ? Body::loading : Body::failed;
    child = widgets::makeLoadingOrReloadBody(load_.loading(), 200, [this] { engine::async::fireAndForget(reload()); });
  } else if (load_.value().empty()) {
    body_ = Body::empty;
    child = new EmptyProjectView(reloadOf(QPointer<MyProjectView>(this)));
  } else {
    body_ = Body::grid;
    // Made inside the page, so its first layout already reads the window's size.
    child = new ProjectListView(
        load_.value(),
        [self = QPointer<MyProjectView>(this)](const std::vector<Game>& games) {
          if (!self) return;
          self->fillEmptySpaces(games);
          self->updateManageButton();
        },
        editSpaceInfo_, bodyHost_);
  }
  child_ = child;
  bodyHost_->layout()->addWidget(child);
}

}  // namespace dorvel::main_view
