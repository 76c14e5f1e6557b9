#pragma once

// Frameless-window facility: the application draws its own title strips; this gives it drag areas,
// the three window buttons, a thin border, resize edges and the window's size, centring and showing.

#include <QColor>
#include <QWidget>

namespace engine::window_frame {

// Height of the drawn title bar, in logical pixels.
int titleBarHeight();

// Turns `window` into a frameless top-level window that can still be resized from its edges.
void makeFrameless(QWidget* window);

void setMinimumSize(QWidget* window, QSize size);
void setSize(QWidget* window, QSize size);
// Centres the window on the screen it is on (or the primary screen).
void centre(QWidget* window);
void show(QWidget* window);
// Makes `size` the window's minimum and its size, centres it and shows it.
void present(QWidget* window, QSize size);

void minimize(QWidget* window);
// Maximises the window, or restores it when it is maximised already.
void maximizeOrRestore(QWidget* window);
void close(QWidget* window);

// A region that moves the window when dragged and maximises or restores it on a double click.
class DragArea : public QWidget {
  Q_OBJECT
 public:
  explicit DragArea(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Colours of one window button: background and icon when idle, hovered and pressed.
struct ButtonColors {
  QColor normal = Qt::transparent;
  QColor mouseOver = Qt::transparent;
  QColor mouseDown = Qt::transparent;
  QColor iconNormal = QColor(0x80, 0x80, 0x80);
  QColor iconMouseOver = QColor(0x40, 0x40, 0x40);
  QColor iconMouseDown = QColor(0xFF, 0xFF, 0xFF);
};

// The icon colour of a pressed button when the caller gives none.
QColor defaultIconMouseDown();

enum class WindowButtonKind { minimize, maximize, close };

// One drawn window button; a click runs the facility's standard action for its kind.
class WindowButton : public QWidget {
  Q_OBJECT
 public:
  WindowButton(WindowButtonKind kind, ButtonColors colors, QWidget* parent = nullptr);

  WindowButtonKind kind() const { return kind_; }
  const ButtonColors& colors() const { return colors_; }
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }

  static constexpr int kWidth = 46;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowButtonKind kind_;
  ButtonColors colors_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// Draws a border of `color` and `width` around its one child.
class WindowBorder : public QWidget {
  Q_OBJECT
 public:
  WindowBorder(QColor color, int width, QWidget* child, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  int width_;
};

}  // namespace engine::window_frame
