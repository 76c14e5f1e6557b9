#pragma once

// The first screen of every run: once shown, asks the gateway for the current versions, compares
// them with the installed files, and hands over to the update screen, the restored main window or
// the login screen. A failed version query shows "Initialization Error" with "Retry".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class QLabel;

namespace dorvel {

class LoadingView : public QWidget {
 public:
  explicit LoadingView(QWidget* parent = nullptr);

  std::int64_t totalFiles() const { return totalFiles_; }
  int loadingProgress() const { return loadingProgress_; }
  QString progressText() const;

 protected:
  // The first show starts the version query from the loop's next turn: the channel and TLS set-up
  // the query makes then follows the window's first showing instead of delaying it.
  void showEvent(QShowEvent* event) override;

 private:
  // Holds the screen weakly: the answers may come after it is gone.
  static QCoro::Task<void> decide(QPointer<LoadingView> self);
  void setProgress(int examined);
  void showLoadingErrorAlert();

  std::int64_t totalFiles_ = 0;
  int loadingProgress_ = 0;
  bool queryStarted_ = false;
  QLabel* progress_;
};

}  // namespace dorvel
