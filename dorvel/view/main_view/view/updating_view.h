#pragma once

// The update screen: starts the update download at once, shows the change logs of the components
// being updated and a progress strip, and handles failures: with the gateway reachable the download
// resumes by itself (with growing waits, up to a limit); otherwise "Update Failed" offers "Retry".
// A finished download ends in the self-update, which ends the process.

#include "dorvel/update/download_manager.h"
#include "dorvel/update/update_files_manager.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QVariantAnimation;
class QVBoxLayout;

namespace dorvel {
class GlobalStore;
}  // namespace dorvel

namespace dorvel::main_view {

// The change logs to show, in the order desktop, studio, launcher: each only when it is not empty
// and its component has files to update. The updater's change log is never shown.
std::vector<std::string> buildUpdatedContent(const update::UpdateFilesManager& manager);

// "1. <text>", "2. <text>", … for the entries of buildUpdatedContent.
std::vector<QString> numberedEntries(const std::vector<std::string>& changeLogs);

// The logo turning clockwise once every 5 seconds while on screen.
class UpdatingLogo : public QWidget {
 public:
  explicit UpdatingLogo(QWidget* parent = nullptr);
  double angle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* animation_;
};

// The 18-px strip along the bottom: a fill of the window's width times the latest progress.
class ProgressStrip : public QWidget {
 public:
  explicit ProgressStrip(QWidget* parent = nullptr);
  void setProgress(double fraction);
  double shownFraction() const { return shown_; }
  double targetFraction() const { return target_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* animation_;
  double shown_ = 0;
  double target_ = 0;
};

class UpdatingView : public QWidget {
 public:
  // Updates what the update files manager of `global` found to update.
  explicit UpdatingView(const GlobalStore& global, QWidget* parent = nullptr);
  ~UpdatingView() override;

  update::DownloadManager* downloadManager() const { return downloads_; }
  ProgressStrip* strip() const { return strip_; }
  // How many times the failure dialog was opened.
  int failureAlertsShown() const { return failureAlertsShown_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onStatus(update::DownloadStatus status);
  // Probes the gateway after a failed run; holds the screen weakly across the wait.
  static QCoro::Task<void> afterFailure(QPointer<UpdatingView> self);
  void showDownloadFailedAlert();
  // The number of the run a resume starts (the first run is 1).
  int nextAttempt() const;

  std::shared_ptr<update::UpdateFilesManager> manager_;
  update::DownloadManager* downloads_ = nullptr;
  ProgressStrip* strip_;
  QWidget* list_;
  QVBoxLayout* entries_;
  int failureAlertsShown_ = 0;
};

}  // namespace dorvel::main_view
