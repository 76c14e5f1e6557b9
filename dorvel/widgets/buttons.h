#pragma once

// The small reusable controls: dialog buttons, busy pill, spinner, icon buttons, page tab, back and
// close buttons, and the tap wrapper. They hold no application state and report through Qt signals.
// Texts are the caller's; sizes and flags come in an options struct whose defaults are the controls'
// own:
//
//   auto* ok = new ConfirmButton(tr("OK"), {.width = 110, .height = 40, .radius = 99, .labelStyle = style});
//   connect(ok, &ConfirmButton::clicked, this, &Dialog::confirm);
//   auto* busy = new ExecutingButton({.width = 120});

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "dorvel/styles/icons.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::widgets {

// A control with a hovered flag that the pointer's entering sets and its leaving clears.
class HoverControl : public QWidget {
  Q_OBJECT
 public:
  explicit HoverControl(QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }

 signals:
  // Emitted after the flag changed (entering, then leaving).
  void hoveredChanged(bool hovered);
  // A primary press and release inside the control, while it takes clicks.
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  virtual bool takesClicks() const { return true; }

 private:
  bool hovered_ = false;
  bool pressedInside_ = false;
};

// The caller chooses the size, corner radius and label style (dialogs use 110 x 40).
struct DialogButtonOptions {
  int width = 0;
  int height = 0;
  double radius = 0;
  bool enabled = true;
  TextStyle labelStyle;
};

// The amber primary button of dialogs (and its translucent secondary twin, `CancelButton`).
class ConfirmButton : public HoverControl {
  Q_OBJECT
 public:
  ConfirmButton(QString label, DialogButtonOptions options, QWidget* parent = nullptr);

  bool isActive() const { return enabled_; }
  void setActive(bool enabled);
  QString label() const { return label_; }
  void setLabel(QString label);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A disabled button ignores clicks.
  bool takesClicks() const override { return enabled_; }
  virtual QColor fill() const;
  virtual double opacity() const { return 1; }

  double radius_;
  bool enabled_;
  QString label_;
  TextStyle labelStyle_;
};

class CancelButton : public ConfirmButton {
  Q_OBJECT
 public:
  using ConfirmButton::ConfirmButton;

 protected:
  QColor fill() const override;
  double opacity() const override { return enabled_ ? 1 : 0.4; }
};

// The angle, in radians, of a spinner `elapsedMs` after it was put on screen: 4.5 per second,
// back to 0 every 80 seconds.
double spinnerAngle(qint64 elapsedMs);

// Turns a colour icon about its centre while on screen.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  Spinner(const styles::ColoredIcons& icon, double iconSize, QWidget* parent = nullptr);
  double angle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  const styles::ColoredIcons& icon_;
  double iconSize_;
  QPointer<QVariantAnimation> animation_;
};

struct ExecutingButtonOptions {
  int width = 0;
  int height = 40;  // the pill itself is always 40 px high
};

// The busy pill that stands in for a button while its operation runs.
class ExecutingButton : public QWidget {
  Q_OBJECT
 public:
  explicit ExecutingButton(ExecutingButtonOptions options, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The page spinner: the grey logo turning in a 45 x 45 box.
class Loading : public QWidget {
  Q_OBJECT
 public:
  explicit Loading(QWidget* parent = nullptr);
};

// The busy state of a page or dialog body: `top` px of space, the spinner, and under it
// "Loading..." in half-transparent white.
class LoadingPanel : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingPanel(int top = 200, QWidget* parent = nullptr);
};

// The outlined "Reload" pill of a body whose load failed (110 x 40, fully rounded).
class ReloadButton : public HoverControl {
  Q_OBJECT
 public:
  explicit ReloadButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An icon button that shows `tooltipText` to its left while hovered (My Spaces: "Manage empty spaces").
class TextButton : public HoverControl {
  Q_OBJECT
 public:
  TextButton(const styles::VectorIcons& icon, QString tooltipText, double iconSize = 24, QWidget* parent = nullptr);
  ~TextButton() override;

  // The tooltip entry while it is shown.
  QWidget* tooltip() const { return tooltip_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void removeTooltip();

  const styles::VectorIcons& icon_;
  QString tooltipText_;
  double iconSize_;
  QPointer<QWidget> tooltip_;
};

struct TabOptions {
  int height = 37;
  bool selected = false;
};

class Tab : public HoverControl {
  Q_OBJECT
 public:
  // Clicks count also when selected.
  explicit Tab(QString label, TabOptions options = {}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
  QString label_;
};

struct BackWidgetOptions {
  int width = 32;
  int height = 32;
};

class BackWidget : public HoverControl {
  Q_OBJECT
 public:
  explicit BackWidget(BackWidgetOptions options = {}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A single-colour icon, white while hovered and white at 60 % otherwise; the base of `CloseIconWidget`.
// Entering and leaving are reported by hoveredChanged.
class IconWidget : public HoverControl {
  Q_OBJECT
 public:
  IconWidget(const styles::VectorIcons& icon, double size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const styles::VectorIcons& icon_;
  double size_;
};

class CloseIconWidget : public IconWidget {
  Q_OBJECT
 public:
  explicit CloseIconWidget(QWidget* parent = nullptr);
};

// Wraps a child: a primary click emits clicked; a secondary click is taken and does nothing, so it
// reaches no enclosing control.
class MouseEventListener : public QWidget {
  Q_OBJECT
 public:
  explicit MouseEventListener(QWidget* child, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressedInside_ = false;
};

// Reports how far a pinned list header of `extent` has been pushed: offsets within 0..extent are
// handed to `report` at the end of the current frame; others are not reported. The list asks for
// the header with reportOffset at each layout; the header is `extent` high however far it is pushed.
class SliverPersistentHeaderChildDelegate {
 public:
  SliverPersistentHeaderChildDelegate(QWidget* child, double extent, std::function<void(double)> report)
      : child_(child), extent_(extent), report_(std::move(report)) {}

  // Reports `shrinkOffset` (when in range) and answers the header.
  QWidget* reportOffset(double shrinkOffset) const;
  double extent() const { return extent_; }

 private:
  QWidget* child_;
  double extent_;
  std::function<void(double)> report_;
};

// The name the page screens know the pinned section header by.
using PinnedSectionHeader = SliverPersistentHeaderChildDelegate;

}  // namespace dorvel::widgets
