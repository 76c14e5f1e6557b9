#include "dorvel/view/main_view/view/main_view.h"

#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/window_frame/window_frame.h"

#include <QTimer>
#include <QVBoxLayout>

namespace dorvel::main_view {

namespace {

constexpr QSize kMainWindowSize{1160, 760};

QString pageName(PageEnum page) {
  return QString::fromStdString(toString(page)).mid(static_cast<int>(std::string("PageEnum.").size()));
}

}  // namespace

Menu menuOf(PageEnum page) {
  switch (page) {
    case PageEnum::mySpace:
    case PageEnum::template_:
    case PageEnum::space: return Menu::Create;
    case PageEnum::play: return Menu::Play;
    case PageEnum::tutorial: return Menu::Tutorial;
    case PageEnum::profile:
    case PageEnum::otherProfile:
    case PageEnum::gameDetail:
    case PageEnum::shareGame: return Menu::None;
  }
  return Menu::None;
}

MainView::MainView(PageStores stores, PageTable pages, QWidget* parent) : QWidget(parent) {
  setObjectName("MainView");
  pageHost_ = new engine::store::ObserverWidget(
      [this, stores, pages = std::move(pages)]() -> QWidget* {
        // Read through the getter: every write of `page`, also of the same value, comes here.
        const PageEnum page = stores.mainPage.page();
        // The page on screen stays, with its state, when it is written again; My Spaces and a game
        // detail start afresh at every write, and each profile page keeps only its own state.
        if (shownPage_ == page && page != PageEnum::mySpace && page != PageEnum::gameDetail) {
          if (QWidget* shown = pageHost_->content()) return shown;
        }
        shownPage_ = page;
        // Only `page` does: what a page reads while it is made (the selected game, say) must not
        // replace it, with the flows its dialogs are running, when that changes.
        QWidget* built = nullptr;
        engine::store::untracked([&] {
          auto made = pages.find(page);
          if (made != pages.end() && made->second) {
            built = made->second();
            return;
          }
          built = new widgets::TwoPartTitleBar(new NavLeft(menuOf(page), stores), new QWidget);
          built->setObjectName("pageFrame." + pageName(page));
        });
        return built;
      },
      this, "MainView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pageHost_);
}

void MainView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (windowSized_) return;
  windowSized_ = true;
  QTimer::singleShot(0, this, [this] { engine::window_frame::present(window(), kMainWindowSize); });
}

}  // namespace dorvel::main_view
