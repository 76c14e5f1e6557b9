#pragma once

// Which widgets of a window repaint, and where: while it records, each paint event of the window's
// widgets is counted as inside or outside the rectangle `allowed` answers at that moment (window
// coordinates). A widget that is not opaque is painted through its parents too; they count as
// inside when they paint only within the rectangle.
//
//   PaintRecorder paints(window, [card, window] { return QRect(card->mapTo(window, {}), card->size()); });
//   paints.setRecording(true);
//   ... pump events ...
//   EXPECT_EQ(paints.outside(), 0) << paints.outsideWidgets();

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <set>
#include <string>

namespace vellix::test {

class PaintRecorder : public QObject {
 public:
  PaintRecorder(QWidget* window, std::function<QRect()> allowed);
  ~PaintRecorder() override;

  void setRecording(bool recording) { recording_ = recording; }
  int inside() const { return inside_; }
  int outside() const { return outside_; }
  // "Class#objectName" of each widget that painted outside, comma-separated.
  std::string outsideWidgets() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  std::function<QRect()> allowed_;
  bool recording_ = false;
  int inside_ = 0;
  int outside_ = 0;
  std::set<std::string> outsideWidgets_;
};

}  // namespace vellix::test
