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

class GlobalStore;
class SessionScope;
namespace main_view {
class MainPageStore;
}  // namespace main_view

class LoadingView : public QWidget {
 public:
  // The versions come from `mainPage`; the hand-over goes to `global`, and a restored sign-in opens
  // `session`. All three outlive the screen and its work.
  LoadingView(GlobalStore& global, main_view::MainPageStore& mainPage, SessionScope& session,
              QWidget* parent = nullptr);

  std::int64_t totalFiles() const { return totalFiles_; }
  int loadingProgress() const { return loadingProgress_; }
  QString progressText() const;

 protected:
  // The first show starts the version query from the loop's next turn: the channel and TLS set-up
  // the query makes then follows the window's first showing instead of delaying it.
  void showEvent(QShowEvent* event) override;

 private:
  // Holds the screen weakly: the answers may come after it is gone.
  static QCoro::Task<void> decide(GlobalStore& global, main_view::MainPageStore& mainPage, SessionScope& session,
                                  QPointer<LoadingView> self);
  // Starts decide over this screen's stores.
  void startDeciding();
  void setProgress(int examined);
  void showLoadingErrorAlert();

  GlobalStore& global_;
  main_view::MainPageStore& mainPage_;
  SessionScope& session_;
  std::int64_t totalFiles_ = 0;
  int loadingProgress_ = 0;
  bool queryStarted_ = false;
  QLabel* progress_;
};

}  // namespace dorvel
