#pragma once

// The tutorial page: the video tutorials and the documentation of the platform in the embedded
// browser, behind the spinner until the shown page reports "document_ready" (or, for a page that
// never does, until the fallback time has passed since its load ended), and "Create Space" through
// the template chooser.
// Pages of the tutorial and docs sites may ask the application to open a web link in the system
// browser ("launch_url_external", http and https only).

#include "chromium/view/browser_view.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QGraphicsOpacityEffect;

namespace dorvel {
class GlobalStore;
}  // namespace dorvel

namespace dorvel::main_view {

// "https://<label><prefix>.<domain><path>", the labels and the domain being settings
// (VELLIX_TUTORIAL_HOST_LABEL, VELLIX_DOCS_HOST_LABEL, VELLIX_WEBSITE_DOMAIN).
std::string tutorialVideoAddress(std::string_view environment);
std::string tutorialDocsAddress(std::string_view environment);
// The hosts whose pages may call the application: the tutorial site's and the docs site's.
std::vector<std::string> tutorialHosts(std::string_view environment);

// Makes the page's browser view (chromium::Chromium::buildChromiumView in the program); `onLoadEnd`
// runs each time the view's page has finished loading.
using BrowserViewFactory =
    std::function<QWidget*(std::string url, std::vector<std::string> allowedHosts, chromium::PageHandlers handlers,
                           chromium::ControllerCallback onCreated, std::function<void()> onLoadEnd)>;

class MainPageStore;

class TutorialView : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { video, docs };

  // `store` (the browser's controller goes there; "Create Space" creates and opens through it) and
  // `global` (the signed-in user the chooser reports) outlive the page and the work it starts.
  TutorialView(const GlobalStore& global, MainPageStore& store, const BrowserViewFactory& makeView,
               QWidget* parent = nullptr);

  Tab tab() const { return tab_; }
  bool pageReady() const { return pageReady_; }
  // The browser view's controller once the view has been made.
  const std::optional<chromium::ChromiumController>& controller() const { return controller_; }
  QWidget* browserView() const { return browser_; }

  // A click on a tab: nothing for the tab shown; else the other site loads behind the spinner.
  void selectTab(Tab tab);
  // "Create Space": the template chooser over the page, which takes no input meanwhile.
  void createSpace();
  // The page request "document_ready".
  void onDocumentReady();
  // The shown page finished loading: unless it reports ready first, it is shown once the fallback
  // time has passed.
  void onLoadEnd();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setPageReady(bool ready);
  // The two tabs, the shown one selected.
  void buildTabs();

  const GlobalStore& global_;
  MainPageStore& store_;
  Tab tab_ = Tab::video;
  bool pageReady_ = false;
  std::optional<chromium::ChromiumController> controller_;
  QWidget* tabs_ = nullptr;
  QWidget* browser_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* divider_ = nullptr;
  QGraphicsOpacityEffect* browserOpacity_ = nullptr;
  QGraphicsOpacityEffect* spinnerOpacity_ = nullptr;
  // Shows a page that finished loading but never reported itself ready.
  QTimer readyFallback_;
};

// How long a page that finished loading may take to report "document_ready" before it is shown
// anyway: 10 s, or VELLIX_TUTORIAL_READY_TIMEOUT_MS.
std::chrono::milliseconds tutorialReadyBound();

}  // namespace dorvel::main_view
