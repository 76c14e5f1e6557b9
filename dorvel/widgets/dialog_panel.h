#pragma once

// The panel every dialog of the main window is drawn on: filled palette::kPanel, a 1-px border of
// palette::kPanelBorder and rounded corners (10 px unless told). It has a fixed size and draws no focus.
//
//   class ShareView : public DialogPanel { ShareView() : DialogPanel(560, 231) { ... } };

#include <QWidget>

namespace dorvel::widgets {

class DialogPanel : public QWidget {
  Q_OBJECT
 public:
  DialogPanel(int width, int height, QWidget* parent = nullptr, double cornerRadius = 10);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The panel draws no focus: gaining or losing it repaints nothing (the default repaints the
  // whole panel, as a click into it does).
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  double cornerRadius_;
};

}  // namespace dorvel::widgets
