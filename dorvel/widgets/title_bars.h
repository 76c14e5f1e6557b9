#pragma once

// The frames of the application's windows: `SingleBodyTitleBar` (title strip over one body) and
// `TwoPartTitleBar` (navigation column on the left, polka-dot body on the right), both with the
// drawn window buttons and a 1-px border.

#include <QPointer>
#include <QRgb>
#include <QWidget>

#include "engine/window_frame/window_frame.h"

namespace dorvel::widgets {

class PolkaView;

// The colour sets of the minimise and maximise buttons and of the close button (made once).
const engine::window_frame::ButtonColors& buttonColors();
const engine::window_frame::ButtonColors& closeButtonColors();

inline constexpr int kNavigationWidth = 180;

// Minimise, maximise (or restore) and close.
class WindowButtons : public QWidget {
  Q_OBJECT
 public:
  explicit WindowButtons(QWidget* parent = nullptr);
};

class SingleBodyTitleBar : public QWidget {
  Q_OBJECT
 public:
  SingleBodyTitleBar(QWidget* body, QRgb stripColor, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRgb stripColor_;
};

class TwoPartTitleBar : public QWidget {
  Q_OBJECT
 public:
  TwoPartTitleBar(QWidget* navLeft, QWidget* body, QWidget* parent = nullptr);

  // The current background of the body part, built anew for each window size.
  PolkaView* polkaView() const { return polka_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildPolka();

  QWidget* bodyPart_;
  QWidget* bodyColumn_;
  QPointer<PolkaView> polka_;
};

}  // namespace dorvel::widgets
