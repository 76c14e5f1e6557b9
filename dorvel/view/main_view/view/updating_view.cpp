/*
 * Builds the update screen and drives its download. The constructor lays out the logo, the
 * numbered change logs and the strip, then starts a download manager that feeds progress to the
 * strip and status to onStatus. A failed run leads through afterFailure, which probes the network
 * and either schedules a resume or opens the retry dialog; both ways end in resume on the same
 * download manager. The coroutine, the timer and the dialog hold the view through a QPointer,
 * since the screen can close in between.
 */
#include "dorvel/view/main_view/view/updating_view.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/connectivity.h"
#include "dorvel/utils/log.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/scroll_bar.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/async.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <numbers>

namespace dorvel::main_view {

namespace {

// The update screen's sizes, in pixels.
constexpr struct {
  int logoTop = 40;
  int logoSize = 90;
  int logoToHeading = 20;
  int headingWidth = 172;  // without the indent
  int headingHeight = 29;
  int headingToList = 8;
  int indent = 60;  // of the heading and of the change-log entries
  int listRightGap = 20;
  int entryGap = 8;
  int listHeightLess = 270;  // the list takes the window's height less this
  // The change log's scroll bar: a thumb with rounded ends.
  double scrollBarRadius = 20;
  int stripHeight = 18;
  int alertButtonGap = 30;  // between the failure text and the retry button
  double alertRadius = 5;
} kMetrics;

constexpr int kTurnMs = 5000;
constexpr int kStripAnimationMs = 240;

}  // namespace

// The texts are copied, so the result doesn't depend on the manager afterwards.
std::vector<std::string> buildUpdatedContent(const update::UpdateFilesManager& manager) {
  std::vector<std::string> logs;
  for (const update::UpdateFilesInfo* info : {&manager.desktopInfo(), &manager.studioInfo(), &manager.launcherInfo()}) {
    if (!info->changeLog.empty() && update::UpdateFilesManager::needUpdateFiles(*info)) logs.push_back(info->changeLog);
  }
  return logs;
}

// Numbers follow the position in the filtered list, not the component: with no desktop log, the
// studio log becomes number 1.
std::vector<QString> numberedEntries(const std::vector<std::string>& changeLogs) {
  std::vector<QString> entries;
  for (std::size_t i = 0; i < changeLogs.size(); ++i) {
    entries.push_back(QString::number(i + 1) + ". " + QString::fromStdString(changeLogs[i]));
  }
  return entries;
}

UpdatingLogo::UpdatingLogo(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setObjectName("updatingLogo");
  setFixedSize(kMetrics.logoSize, kMetrics.logoSize);
  animation_->setStartValue(0.0);
  // The value runs in radians over a full turn; both ends look the same, so the endless loop shows
  // no jump.
  animation_->setEndValue(2 * std::numbers::pi);
  animation_->setDuration(kTurnMs);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  animation_->start();
}

double UpdatingLogo::angle() const { return animation_->currentValue().toDouble(); }

void UpdatingLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moves the origin to the centre (45, 45), turns and moves it back, so the logo turns about its
  // middle and not its corner. At 2500 ms the angle is pi, which becomes 180 degrees for the
  // painter.
  painter.translate(kMetrics.logoSize / 2.0, kMetrics.logoSize / 2.0);
  painter.rotate(angle() * 180 / std::numbers::pi);
  painter.translate(-kMetrics.logoSize / 2.0, -kMetrics.logoSize / 2.0);
  styles::paintColoredIcon(painter, styles::ColoredIcons::logo_colored(), {0, 0}, kMetrics.logoSize, 1.5);
}

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setObjectName("progressStrip");
  setFixedHeight(kMetrics.stripHeight);
  animation_->setDuration(kStripAnimationMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toDouble();
    update();
  });
}

// Starts the glide from the width now on screen, so updates that come faster than the animation
// don't make the fill jump. With 0.3 shown on the way to 0.4, a new 0.5 runs from 0.3 to 0.5 in a
// fresh 240 ms.
void ProgressStrip::setProgress(double fraction) {
  target_ = std::clamp(fraction, 0.0, 1.0);
  animation_->stop();
  animation_->setStartValue(shown_);
  animation_->setEndValue(target_);
  animation_->start();
}

void ProgressStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(palette::kProgressTrack));
  painter.fillRect(QRectF(0, 0, width() * shown_, height()), QColor::fromRgba(palette::kAmber));
}

// Builds the whole screen even without a manager; the list is then empty, downloads_ stays null
// and no download starts.
UpdatingView::UpdatingView(const GlobalStore& global, QWidget* parent)
    : QWidget(parent), manager_(global.updateFilesManager()) {
  setObjectName("UpdatingView");
  QWidget* body = widgets::filledBody(palette::kPanel);

  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(kMetrics.logoTop);
  column->addWidget(new UpdatingLogo(body), 0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.logoToHeading);
  QLabel* heading = widgets::styledLabel("Updated Content", widgets::TextStyle{20, 700, Qt::white}, body);
  // The indent lies inside the fixed width: 172 + 60 = 232 px, of which the text gets 172.
  heading->setFixedSize(kMetrics.headingWidth + kMetrics.indent, kMetrics.headingHeight);
  heading->setContentsMargins(kMetrics.indent, 0, 0, 0);
  column->addWidget(heading);
  column->addSpacing(kMetrics.headingToList);

  auto* scroll = new QScrollArea(body);
  scroll->setObjectName("changeLogList");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBar(
      new widgets::RoundedScrollBar(QColor::fromRgba(palette::kWhite30), kMetrics.scrollBarRadius));
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
      "QScrollBar:vertical { background: transparent; width: 8px; }"
      "QScrollBar::handle:vertical { min-height: 18px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
  list_ = new QWidget;
  entries_ = new QVBoxLayout(list_);
  entries_->setContentsMargins(kMetrics.indent, 0, kMetrics.listRightGap, 0);
  entries_->setSpacing(kMetrics.entryGap);
  if (manager_) {
    for (const QString& entry : numberedEntries(buildUpdatedContent(*manager_))) {
      QLabel* line =
          widgets::styledLabel(entry, widgets::TextStyle{14, 400, QColor::fromRgba(palette::kWhite87)}, list_);
      line->setObjectName("changeLogEntry");
      line->setWordWrap(true);
      entries_->addWidget(line);
    }
  }
  // Takes the spare height, so that a few entries stay together at the top.
  entries_->addStretch(1);
  scroll->setWidget(list_);
  column->addWidget(scroll);
  column->addStretch(1);
  strip_ = new ProgressStrip(body);
  column->addWidget(strip_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new widgets::SingleBodyTitleBar(body, palette::kPanel));

  if (!manager_) {
    log("The update screen was opened without an update", LogLevel::error);
    return;
  }
  downloads_ = new update::DownloadManager(manager_, this);
  // Both signals are connected before startTask, so nothing the first run reports is missed.
  connect(downloads_, &update::DownloadManager::statusChanged, this,
          [this](update::DownloadStatus status) { onStatus(status); });
  connect(downloads_, &update::DownloadManager::progressChanged, strip_, &ProgressStrip::setProgress);
  engine::async::fireAndForget(downloads_->startTask());
}

UpdatingView::~UpdatingView() {
  // Null when the screen was opened without a manager. Otherwise destroy runs while the view is
  // still whole; the object itself is deleted later, as the view's child.
  if (downloads_) downloads_->destroy();
}

// The list's height comes from the top-level window, not from this widget: 720 px gives 450, and
// 270 or less gives 0. The lookup uses the object name set in the constructor, so the two must
// agree.
void UpdatingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (auto* scroll = findChild<QScrollArea*>("changeLogList")) {
    scroll->setFixedHeight(std::max(0, window()->height() - kMetrics.listHeightLess));
  }
}

void UpdatingView::onStatus(update::DownloadStatus status) {
  if (status == update::DownloadStatus::finished) {
    log("Totally download completed.");
    return;
  }
  if (status != update::DownloadStatus::failed) return;
  engine::async::guarded([self = QPointer<UpdatingView>(this)] { return afterFailure(self); });
}

// The coroutine keeps its own weak pointer and touches no member before the check after the wait.
// An automatic resume needs both a reachable network and a delay from the download manager;
// without the network the dialog opens even when a delay is offered.
QCoro::Task<void> UpdatingView::afterFailure(QPointer<UpdatingView> self) {
  const bool reachable = co_await testConnectivity();
  if (self.isNull()) co_return;
  const std::optional<std::chrono::milliseconds> wait = self->downloads_->automaticRetryDelay();
  if (reachable && wait) {
    log("Update download resumes by itself in " + std::to_string(wait->count()) + " ms, attempt " +
        std::to_string(self->nextAttempt()));
    // With the view as context, the timer is dropped when the view is destroyed. The false marks a
    // resume nobody clicked for; the Retry button passes true.
    QTimer::singleShot(*wait, self, [self] {
      if (self) engine::async::fireAndForget(self->downloads_->resume(false));
    });
    co_return;
  }
  self->showDownloadFailedAlert();
}

// The 2 stands for the first run and the one about to start: after one Retry and two automatic
// resumes the next is 1 + 2 + 2 = 5. Both log lines read it before resume is called.
int UpdatingView::nextAttempt() const { return downloads_->retryCount() + downloads_->autoRetryCount() + 2; }

void UpdatingView::showDownloadFailedAlert() {
  ++failureAlertsShown_;
  GAEvent::custom("desktop_upgrade_retry_alert").send();
  widgets::showRetryAlert(this, "Update Failed",
                          "An error occurred while updating the desktop, Please make sure your network connection is "
                          "active and retry.",
                          kMetrics.alertButtonGap, kMetrics.alertRadius, [self = QPointer<UpdatingView>(this)] {
                            if (!self) return;
                            log("Update download resumes after Retry, attempt " + std::to_string(self->nextAttempt()));
                            engine::async::fireAndForget(self->downloads_->resume(true));
                          });
}

}  // namespace dorvel::main_view
