/*
 * Builds the start-up screen and runs the decision that replaces it. The first show queues
 * startDeciding, which launches the static coroutine decide. That one asks for the versions,
 * compares the files while feeding the progress line, then switches the global store to the update
 * screen, or tries to restore the session and falls back to the account screen. A failed query or
 * comparison ends the coroutine with an alert, whose retry starts a new one. Before touching the
 * screen after a wait, decide checks its weak pointer.
 */
#include "dorvel/view/loading_view/loading_view.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icon_widgets.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/update/local_files_manager.h"
#include "dorvel/update/update_files_manager.h"
#include "dorvel/utils/log.h"
#include "dorvel/view/account_view/session_restore.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/asset_image.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/async.h"
#include "korvan/src/backend_client.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace dorvel {

namespace {

// The loading screen's sizes, in pixels.
constexpr struct {
  int logoSize = 70;
  int logoToText = 20;
  int progressBottom = 40;  // the progress line above the bottom edge
  int alertButtonGap = 20;  // between the error text and the retry button
  double alertRadius = 10;
} kMetrics;

}  // namespace

LoadingView::LoadingView(GlobalStore& global, main_view::MainPageStore& mainPage, SessionScope& session,
                         QWidget* parent)
    : QWidget(parent), global_(global), mainPage_(mainPage), session_(session) {
  setObjectName("LoadingView");
  QWidget* body = widgets::filledBody(palette::kPage);

  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, kMetrics.progressBottom);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(new styles::ColoredIcon(styles::ColoredIcons::logo_colored(), kMetrics.logoSize), 0,
                    Qt::AlignHCenter);
  column->addSpacing(kMetrics.logoToText);
  auto* wordMark = new QLabel(body);
  wordMark->setObjectName("logoText");
  wordMark->setPixmap(QPixmap::fromImage(widgets::assetImage("assets/images/logo_text.png")));
  wordMark->setAlignment(Qt::AlignHCenter);
  column->addWidget(wordMark);
  column->addStretch(1);
  QColor faded = Qt::white;
  faded.setAlphaF(0.87);
  progress_ = widgets::styledLabel({}, widgets::TextStyle{14, 400, faded}, body);
  progress_->setAlignment(Qt::AlignHCenter);
  progress_->setObjectName("loadingProgress");
  column->addWidget(progress_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new widgets::SingleBodyTitleBar(body, palette::kPage));

  // Counted before the first setProgress, whose text contains it: with 120 files the line starts
  // at 0/120. A retry keeps this total and resets only the examined count.
  totalFiles_ = update::LocalFilesManager().calculateTotalFiles();
  setProgress(0);
}

void LoadingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event again after a hide, and the flag keeps that from starting a second
  // decision beside the first. Retry calls startDeciding directly, so the flag does not block it.
  if (queryStarted_) return;
  queryStarted_ = true;
  // With `this` as the timer's context, the call is dropped if the screen is destroyed before the
  // next turn.
  QTimer::singleShot(0, this, [this] { startDeciding(); });
}

void LoadingView::startDeciding() {
  // The lambda is not a coroutine itself: its captures become decide's arguments and live in
  // decide's frame, so the running task needs neither the lambda nor `this`.
  engine::async::guarded([&global = global_, &mainPage = mainPage_, &session = session_,
                          self = QPointer<LoadingView>(this)] { return decide(global, mainPage, session, self); });
}

QString LoadingView::progressText() const {
  return QStringLiteral("Building the VELLIX universe... %1/%2").arg(loadingProgress_).arg(totalFiles_);
}

void LoadingView::setProgress(int examined) {
  loadingProgress_ = examined;
  progress_->setText(progressText());
}

void LoadingView::showLoadingErrorAlert() {
  widgets::showRetryAlert(this, "Initialization Error",
                          "An error occurred while updating the desktop, Please make sure your network connection is "
                          "active and retry.",
                          kMetrics.alertButtonGap, kMetrics.alertRadius, [self = QPointer<LoadingView>(this)] {
                            if (self) self->startDeciding();
                          });
}

QCoro::Task<void> LoadingView::decide(GlobalStore& global, main_view::MainPageStore& mainPage, SessionScope& session,
                                      QPointer<LoadingView> self) {
  std::optional<korvan::Encoded<GetDesktopVersionReply>> info = co_await mainPage.loadUpdatingInfo();
  if (self.isNull()) co_return;
  if (!info) {
    self->showLoadingErrorAlert();
    co_return;
  }
  // The manager lives in this frame until its comparison has ended. The reply moves in: on a large
  // install a copy would hold the whole manifest twice.
  auto manager = std::make_shared<update::UpdateFilesManager>(std::move(*info));
  // Each comparison counts from 0: a retry after a failed one examines every file again.
  self->setProgress(0);
  // Made apart from the co_await: g++ 12 destroys a lambda made inside it twice, and a second
  // destruction of the captured QPointer releases the screen's guard block while it still uses it.
  std::function<void(std::int64_t)> countExamined = [self](std::int64_t count) {
    // `count` is a step and not a total: from 0, reports of 10 and then 5 bring the line to 15.
    if (self) self->setProgress(self->loadingProgress_ + static_cast<int>(count));
  };
  const update::UpdateError compared = co_await manager->calculateFiles(std::move(countExamined));
  if (self.isNull()) co_return;
  if (compared) {
    log("Comparing the installed files failed: " + escapeForLog(*compared, 300), LogLevel::error);
    self->showLoadingErrorAlert();
    co_return;
  }
  const bool needUpdate = manager->needUpdate();
  log(needUpdate ? "After calculation, Vellix need to update." : "After calculation, Vellix does not need to update.");
  if (needUpdate) {
    // The store is given the manager before the switch, so the update screen can find it there.
    // Shared ownership keeps the comparison's result alive once this frame ends.
    global.setUpdateFilesManager(manager);
    global.switchTo(Current::update);
    co_return;
  }
  const bool restored = co_await account::recoverGlobalState(korvan::processGateway(), global, session);
  // The current screen is asked for again because it may have changed during the wait; only an
  // application still on the loading screen is sent to sign-in. `self` is not used from here on,
  // so it needs no check.
  if (!restored && global.current() == Current::loading) global.switchTo(Current::account);
}

}  // namespace dorvel
