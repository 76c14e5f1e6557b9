/*
 * Shows one of two web sites in an embedded browser, under a header with two tabs and a create
 * button. Choosing a tab clears the ready state and sends the same browser to the other address.
 * The end of a load starts a timer, and either that timer or the page's own "document_ready"
 * request sets the ready state, which cross-fades spinner and browser. The browser's controller
 * arrives through a callback and is kept here and in the store. The create button turns the
 * browser's input off and gives the template chooser two callbacks, one turning input on again,
 * one creating the draft and launching the studio.
 */
#include "dorvel/view/main_view/tutorial_view/tutorial_view.h"

#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/settings.h"
#include "dorvel/utils/website.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/async.h"
#include "engine/window_frame/window_frame.h"

#include <QCoro/QCoroTimer>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace dorvel::main_view {

namespace {

// The tutorial page's sizes, in pixels.
constexpr struct {
  int headerHeight = 67;
  int headerEdgeSpace = 80;  // before the tabs and after "Create Space"
  int tabGap = 80;
  int promptLift = 30;  // the prompt's bottom above the header's bottom
  int promptToCreate = 20;
  int createLift = 19;  // "Create Space"'s bottom above the header's bottom
  int createWidth = 138;
  int createHeight = 40;
  double createRadius = 50;
  int dividerTop = 63;  // below the header's top
  int dividerHeight = 1;
  int studioRunningToastWidth = 175;
} kMetrics;

// Both halves of the swap between spinner and browser take this long, so they cross over in step.
constexpr int kFadeMs = 240;

// The prefix follows the label directly, so any separator between the two has to be part of the
// prefix. A port written in the domain setting stays in the result.
std::string siteHost(const char* labelSetting, std::string_view fallbackLabel, std::string_view environment) {
  return settings::text(labelSetting, fallbackLabel) + getPrefix(environment) + "." +
         settings::text("VELLIX_WEBSITE_DOMAIN", "vellix.com");
}

std::string tutorialHost(std::string_view environment) {
  return siteHost("VELLIX_TUTORIAL_HOST_LABEL", "tutorial", environment);
}

std::string docsHost(std::string_view environment) { return siteHost("VELLIX_DOCS_HOST_LABEL", "docs", environment); }

// A host as the page-origin check compares it: without a port.
std::string withoutPort(const std::string& host) { return host.substr(0, host.find(':')); }

// The names go into analytics events. The constructor writes "video" literally for the first
// event, so the two spellings have to stay the same.
std::string tabName(TutorialView::Tab tab) { return tab == TutorialView::Tab::video ? "video" : "docs"; }

// No start value is set, so the fade begins at the current opacity: one reversed at 0.6 runs from
// 0.6 back to 0 without a jump. The animation is a child of the effect and so cannot outlive it.
void fade(QGraphicsOpacityEffect* effect, double to) {
  auto* animation = new QPropertyAnimation(effect, "opacity", effect);
  animation->setDuration(kFadeMs);
  animation->setEasingCurve(QEasingCurve::InCubic);
  animation->setEndValue(to);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The chooser's "Create": the draft first; a second later the window minimises and the studio
// opens on it, unless the session ended meanwhile.
QCoro::Task<bool> createDraftAndOpen(MainPageStore& store, QPointer<QWidget> page, Template chosen) {
  // Taken before the first wait, so it stands for the session of the click; it is compared again
  // after each wait.
  const SessionTicket session = store.sessionTicket();
  const std::optional<std::string> gameId = co_await store.createDraftGames(chosen);
  if (!gameId || !session.isSameSession()) co_return false;
  co_await QCoro::sleepFor(std::chrono::seconds(1));
  if (!session.isSameSession()) co_return false;
  // The page may have been destroyed during the waits. The launch then goes on without minimising
  // a window.
  if (page) engine::window_frame::minimize(page->window());
  // Not awaited: a result of true means that the draft exists and the launch has begun, not that
  // the studio has opened.
  engine::async::fireAndForget(store.launchStudio(*gameId, "", chosen.id()));
  co_return true;
}

}  // namespace

std::string tutorialVideoAddress(std::string_view environment) {
  return "https://" + tutorialHost(environment) + "/desktop/tutorial";
}

std::string tutorialDocsAddress(std::string_view environment) {
  return "https://" + docsHost(environment) + "/?from=desktop";
}

// Built from the same host functions as the two addresses, so a changed setting reaches both. A
// host ending in ":8443" loses that ending here, while the addresses keep it.
std::vector<std::string> tutorialHosts(std::string_view environment) {
  return {withoutPort(tutorialHost(environment)), withoutPort(docsHost(environment))};
}

std::chrono::milliseconds tutorialReadyBound() {
  return settings::duration("VELLIX_TUTORIAL_READY_TIMEOUT_MS", std::chrono::seconds(10));
}

TutorialView::TutorialView(const GlobalStore& global, MainPageStore& store, const BrowserViewFactory& makeView,
                           QWidget* parent)
    : QWidget(parent), global_(global), store_(store) {
  setObjectName("TutorialView");
  GAEvent::custom("page_loaded", {{"page_name", "tutorial"}, {"tab", "video"}}).send();
  const std::string environment = configuration().environment();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The header: the tabs on its bottom edge, the prompt and "Create Space" lifted above it, the
  // divider across the page body.
  auto* header = new QWidget(this);
  header->setFixedHeight(kMetrics.headerHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kMetrics.headerEdgeSpace, 0, kMetrics.headerEdgeSpace, 0);
  row->setSpacing(0);
  tabs_ = new QWidget(header);
  // buildTabs() casts and fills this layout, so it has to exist before the first call.
  new QHBoxLayout(tabs_);
  buildTabs();
  row->addWidget(tabs_, 0, Qt::AlignBottom);
  row->addStretch(1);
  auto* promptCell = new QVBoxLayout;
  // The stretch above and this margin below lift the prompt: in a header of 67 px its bottom lies
  // at 67 - 30 = 37. "Create Space" is placed the same way, with its bottom at 67 - 19 = 48.
  promptCell->setContentsMargins(0, 0, 0, kMetrics.promptLift);
  QWidget* prompt = widgets::styledLabel("Ready to create?",
                                         widgets::TextStyle{14, 700, QColor::fromRgba(palette::kWhite60)}, header);
  prompt->setObjectName("readyPrompt");
  promptCell->addStretch(1);
  promptCell->addWidget(prompt);
  row->addLayout(promptCell);
  row->addSpacing(kMetrics.promptToCreate);
  auto* createCell = new QVBoxLayout;
  createCell->setContentsMargins(0, 0, 0, kMetrics.createLift);
  auto* create = new widgets::ConfirmButton("Create Space",
                                            {.width = kMetrics.createWidth,
                                             .height = kMetrics.createHeight,
                                             .radius = kMetrics.createRadius,
                                             .labelStyle = widgets::kButtonLabel},
                                            header);
  create->setObjectName("createSpaceButton");
  createCell->addStretch(1);
  createCell->addWidget(create);
  row->addLayout(createCell);
  column->addWidget(header);
  // In no layout: resizeEvent() places it, at 63 px inside the 67 px header.
  divider_ = new QWidget(header);
  divider_->setObjectName("tutorialDivider");
  divider_->setAutoFillBackground(true);
  QPalette palette = divider_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(palette::kDivider));
  divider_->setPalette(palette);

  connect(create, &widgets::ConfirmButton::clicked, this, [this] { createSpace(); });

  auto* body = new QWidget(this);
  auto* stack = new QGridLayout(body);
  stack->setContentsMargins(0, 0, 0, 0);
  // The browser may call back after the page is gone, so each callback holds a QPointer and tests
  // it.
  chromium::PageHandlers handlers{
      {"launch_url_external", chromium::launchUrlExternal},
      {"document_ready", [self = QPointer<TutorialView>(this)](const engine::EncodableMap&) {
         if (self) self->onDocumentReady();
         return std::optional<engine::EncodableMap>();
       }}};
  // The hosts of both sites are allowed from the start, since a change of tab keeps this view and
  // only changes its address.
  browser_ = makeView(
      tutorialVideoAddress(environment), tutorialHosts(environment), std::move(handlers),
      [self = QPointer<TutorialView>(this)](chromium::ChromiumController controller) {
        if (!self) return;
        // Empty until this callback runs, which is why selectTab() and createSpace() test it
        // before use.
        self->controller_ = controller;
        // Dialogs opened elsewhere (the feedback dialog) turn the browser's input off and on.
        self->store_.setController(controller);
      },
      [self = QPointer<TutorialView>(this)] {
        if (self) self->onLoadEnd();
      });
  browser_->setParent(body);
  browserOpacity_ = new QGraphicsOpacityEffect(browser_);
  // Browser at 0 and spinner at 1 match the initial pageReady_ of false. setPageReady() returns
  // early on an equal value, so it would not correct a different start.
  browserOpacity_->setOpacity(0);
  browser_->setGraphicsEffect(browserOpacity_);
  stack->addWidget(browser_, 0, 0);
  spinner_ = new widgets::Loading(body);
  spinner_->setObjectName("tutorialSpinner");
  spinnerOpacity_ = new QGraphicsOpacityEffect(spinner_);
  spinnerOpacity_->setOpacity(1);
  spinner_->setGraphicsEffect(spinnerOpacity_);
  // Same cell as the browser. The spinner became a child of the body later and therefore lies on
  // top.
  stack->addWidget(spinner_, 0, 0, Qt::AlignCenter);
  column->addWidget(body, 1);

  // Fires once per start; another load end while it runs begins the wait anew.
  readyFallback_.setSingleShot(true);
  readyFallback_.setInterval(tutorialReadyBound());
  connect(&readyFallback_, &QTimer::timeout, this, [this] { setPageReady(true); });
}

void TutorialView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  divider_->setGeometry(0, kMetrics.dividerTop, width(), kMetrics.dividerHeight);
  divider_->raise();
}

// tab_ changes before buildTabs(), which reads it to mark the selected tab.
void TutorialView::selectTab(Tab tab) {
  if (tab == tab_) return;
  tab_ = tab;
  buildTabs();
  GAEvent::custom("page_loaded", {{"page_name", "tutorial"}, {"tab", tabName(tab)}}).send();
  // Hides the browser before the address changes. The old page's timer, if left running, would
  // uncover the new page too early.
  setPageReady(false);
  // The new page's time starts when it has loaded.
  readyFallback_.stop();
  const std::string environment = configuration().environment();
  if (controller_) {
    controller_->changeUrl(tab == Tab::video ? tutorialVideoAddress(environment) : tutorialDocsAddress(environment));
  }
}

// Replaces both tabs instead of updating them. This can run inside the clicked signal of a tab
// being replaced, so the widgets go through deleteLater(); the layout items taken out belong to
// the caller and are deleted at once.
void TutorialView::buildTabs() {
  auto* row = static_cast<QHBoxLayout*>(tabs_->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* old = item->widget()) old->deleteLater();
    delete item;
  }
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kMetrics.tabGap);
  auto* video = new widgets::Tab("Video Tutorial", {.selected = tab_ == Tab::video}, tabs_);
  video->setObjectName("videoTab");
  auto* docs = new widgets::Tab("Docs", {.selected = tab_ == Tab::docs}, tabs_);
  docs->setObjectName("docsTab");
  connect(video, &widgets::Tab::clicked, this, [this] { selectTab(Tab::video); });
  connect(docs, &widgets::Tab::clicked, this, [this] { selectTab(Tab::docs); });
  row->addWidget(video);
  row->addWidget(docs);
}

void TutorialView::onDocumentReady() {
  GAEvent::custom("tutorial_loaded", {{"tab", tabName(tab_)}}).send();
  readyFallback_.stop();
  setPageReady(true);
}

// A page that reported ready before its load ended has already set pageReady_, so no timer starts
// for it.
void TutorialView::onLoadEnd() {
  if (!pageReady_) readyFallback_.start();
}

// Repeated reports of the same state return here and do not restart the fades.
void TutorialView::setPageReady(bool ready) {
  if (ready == pageReady_) return;
  pageReady_ = ready;
  // The fades change only opacity, so the widget's own visibility does not tell the state; this
  // property does.
  spinner_->setProperty("shown", !ready);
  fade(browserOpacity_, ready ? 1 : 0);
  fade(spinnerOpacity_, ready ? 0 : 1);
}

void TutorialView::createSpace() {
  if (store_.studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning,
                          kMetrics.studioRunningToastWidth);
    return;
  }
  if (controller_) controller_->disableEvents();
  // A copy, so that the chooser can turn input on again even if this page no longer exists.
  const std::optional<chromium::ChromiumController> controller = controller_;
  showChooseTemplate(
      this, global_, store_,
      [controller] {
        if (controller) controller->enableEvents();
      },
      [&store = store_, page = QPointer<QWidget>(this)](Template chosen) {
        return createDraftAndOpen(store, page, std::move(chosen));
      });
}

}  // namespace dorvel::main_view
