#pragma once

// The small window of a stand-in companion, so a person can see what it was started with and end
// it as a real companion ends: one line per fact it was started with, a button per action it offers
// (the studio's Save) and Close.
//
//   vellix::standin::StandinWindow window("Vellix Studio (stand-in)", lines,
//                                         {{"saveButton", "Save", [] { sendSave(id); }}}, [] { exitNow(); });
//   window.show();

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace vellix::standin {

struct WindowAction {
  QString objectName;
  QString label;
  std::function<void()> run;
};

// Whether this process can show a window: a display (or a Qt platform of its own) is given. Without
// one a stand-in is driven from its command line and standard input only.
bool canShowWindow();

class StandinWindow : public QWidget {
 public:
  // `onClose` runs on Close and when the window is closed by the window manager.
  StandinWindow(const QString& title, const QStringList& lines, std::vector<WindowAction> actions,
                std::function<void()> onClose);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> onClose_;
};

}  // namespace vellix::standin
