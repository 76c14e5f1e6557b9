/*
 * Gives a frameless window the parts a system frame would otherwise supply: edge resizing, a drag
 * strip, window buttons, a painted border and helpers for size and place. Resizing is handled by
 * an event filter on the native window, which sees the pointer before the widgets do and so has to
 * give way to buttons and drag strips. Moves and resizes are handed to the window system instead
 * of being computed here. Buttons and drag strips act on whatever window() they sit in, and both
 * reach maximizeOrRestore().
 */
#include "engine/window_frame/window_frame.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace engine::window_frame {

namespace {

// Depth of the resize band, measured inward from each side of the window in logical pixels.
constexpr int kResizeMargin = 6;

// Watches the native window for the pointer near its edges: shows the resize cursor there and
// hands a press to the window system as an interactive resize, except over a window button or a
// drag strip.
class ResizeEdges : public QObject {
 public:
  ResizeEdges(QWidget* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* handle = qobject_cast<QWindow*>(watched);
    // Returning false passes the event on to its usual handling. A maximized or full-screen window
    // isn't resized by its edges, so the filter stays out of the way.
    if (!handle || window_->isMaximized() || window_->isFullScreen()) return false;
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint position = mouse->position().toPoint();
    const Qt::Edges edges = overTitleControl(position) ? Qt::Edges() : edgesAt(position, handle->size());
    if (event->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
      if (edges) {
        handle->setCursor(cursorFor(edges));
        showingCursor_ = true;
      } else if (showingCursor_) {
        // Reached only after this filter has set a cursor, so moves through the interior don't
        // keep resetting the window's cursor.
        handle->unsetCursor();
        showingCursor_ = false;
      }
      return false;
    }
    if (event->type() == QEvent::MouseButtonPress && edges && mouse->button() == Qt::LeftButton) {
      // True swallows the press, so the widget under the edge doesn't react to it as well. If the
      // platform can't start a resize, false lets the press through.
      return handle->startSystemResize(edges);
    }
    return false;
  }

 private:
  // Two edges combine at a corner. In a window 800 wide, x from 0 to 5 is the left edge and x from
  // 794 to 799 the right one; the point (2, 3) gives left and top together.
  static Qt::Edges edgesAt(QPoint position, QSize size) {
    Qt::Edges edges;
    if (position.x() < kResizeMargin) edges |= Qt::LeftEdge;
    if (position.x() >= size.width() - kResizeMargin) edges |= Qt::RightEdge;
    if (position.y() < kResizeMargin) edges |= Qt::TopEdge;
    if (position.y() >= size.height() - kResizeMargin) edges |= Qt::BottomEdge;
    return edges;
  }

  // The window buttons and the drag strips win inside their own rectangles, even within the band.
  bool overTitleControl(QPoint position) const {
    // childAt() answers the innermost widget, so the walk up the parents also finds a drag strip
    // when the pointer is over something placed inside it.
    for (QWidget* widget = window_->childAt(position); widget != nullptr && widget != window_;
         widget = widget->parentWidget()) {
      if (qobject_cast<WindowButton*>(widget) != nullptr || qobject_cast<DragArea*>(widget) != nullptr) return true;
    }
    return false;
  }

  // Needs at least one edge: an empty set would fall through to the vertical cursor.
  static Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      // Top left and bottom right share the "\" diagonal; the other two corners get the "/"
      // cursor.
      const bool mainDiagonal = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
      return mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
  }

  QWidget* window_;
  bool showingCursor_ = false;
};

}  // namespace

int titleBarHeight() { return 32; }

void makeFrameless(QWidget* window) {
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  window->winId();  // creates the native window so its events can be watched
  // The window is the filter's parent and deletes it, so window_ stays valid for as long as the
  // filter is in use.
  if (QWindow* handle = window->windowHandle()) handle->installEventFilter(new ResizeEdges(window));
}

void setMinimumSize(QWidget* window, QSize size) { window->setMinimumSize(size); }

void setSize(QWidget* window, QSize size) { window->resize(size); }

void centre(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // frameGeometry() includes any system frame and move() places that frame's corner, so the two
  // match. An 800x600 frame on a 1920x1040 area starting at (0, 0) lands at (560, 220).
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

void show(QWidget* window) { window->show(); }

void minimize(QWidget* window) { window->showMinimized(); }

void maximizeOrRestore(QWidget* window) {
  if (window->isMaximized()) {
    window->showNormal();
  } else {
    window->showMaximized();
  }
}

void close(QWidget* window) { window->close(); }

DragArea::DragArea(QWidget* parent) : QWidget(parent) {}

void DragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // From here the window system follows the pointer, so the strip needs no move handler of its
  // own.
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  event->accept();
}

void DragArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  maximizeOrRestore(window());
  event->accept();
}

QColor defaultIconMouseDown() { return QColor(0xFF, 0xFF, 0xFF); }

WindowButton::WindowButton(WindowButtonKind kind, ButtonColors colors, QWidget* parent)
    : QWidget(parent), kind_(kind), colors_(colors) {
  setFixedSize(kWidth, titleBarHeight());
  setAttribute(Qt::WA_Hover);
}

void WindowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Pressed is tested first because a pressed button is normally hovered too.
  const QColor background = pressed_ ? colors_.mouseDown : hovered_ ? colors_.mouseOver : colors_.normal;
  const QColor icon = pressed_ ? colors_.iconMouseDown : hovered_ ? colors_.iconMouseOver : colors_.iconNormal;
  painter.fillRect(rect(), background);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(icon, 1);
  painter.setPen(pen);
  const QPointF centre = QRectF(rect()).center();
  constexpr double half = 5;
  switch (kind_) {
    case WindowButtonKind::minimize:
      painter.drawLine(QPointF(centre.x() - half, centre.y() + 0.5), QPointF(centre.x() + half, centre.y() + 0.5));
      break;
    case WindowButtonKind::maximize:
      if (window()->isMaximized()) {
        // The restore icon is two overlapping squares. Relative to the centre, the front one runs
        // from (-5, -3) to (3, 5); the polyline draws only the visible part of the back one, from
        // (-3, -3) by way of (-3, -5), (5, -5) and (5, 3) to (3, 3).
        painter.drawRect(QRectF(centre.x() - half, centre.y() - half + 2, 2 * half - 2, 2 * half - 2));
        painter.drawPolyline(QPolygonF(
            {QPointF(centre.x() - half + 2, centre.y() - half + 2), QPointF(centre.x() - half + 2, centre.y() - half),
             QPointF(centre.x() + half, centre.y() - half), QPointF(centre.x() + half, centre.y() + half - 2),
             QPointF(centre.x() + half - 2, centre.y() + half - 2)}));
      } else {
        painter.drawRect(QRectF(centre.x() - half, centre.y() - half, 2 * half, 2 * half));
      }
      break;
    case WindowButtonKind::close:
      painter.drawLine(QPointF(centre.x() - half, centre.y() - half), QPointF(centre.x() + half, centre.y() + half));
      painter.drawLine(QPointF(centre.x() - half, centre.y() + half), QPointF(centre.x() + half, centre.y() - half));
      break;
  }
}

void WindowButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void WindowButton::leaveEvent(QEvent*) {
  hovered_ = false;
  // Leaving also cancels the press, so a release that arrives afterwards triggers nothing.
  pressed_ = false;
  update();
}

void WindowButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void WindowButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  // Cleared before the position check, so letting go outside the button ends the pressed look
  // without running the action.
  pressed_ = false;
  update();
  if (!rect().contains(event->position().toPoint())) return;
  switch (kind_) {
    case WindowButtonKind::minimize: window_frame::minimize(window()); break;
    case WindowButtonKind::maximize: window_frame::maximizeOrRestore(window()); break;
    case WindowButtonKind::close: window_frame::close(window()); break;
  }
}

WindowBorder::WindowBorder(QColor color, int width, QWidget* child, QWidget* parent)
    : QWidget(parent), color_(color), width_(width) {
  auto* layout = new QVBoxLayout(this);
  // The margins equal the painted strips' width, which keeps the child from covering the border.
  layout->setContentsMargins(width, width, width, width);
  layout->setSpacing(0);
  layout->addWidget(child);
}

void WindowBorder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  painter.fillRect(QRect(0, 0, area.width(), width_), color_);
  painter.fillRect(QRect(0, area.height() - width_, area.width(), width_), color_);
  painter.fillRect(QRect(0, 0, width_, area.height()), color_);
  painter.fillRect(QRect(area.width() - width_, 0, width_, area.height()), color_);
}

// The given size is both the starting size and the smallest allowed. Centring works from the
// current geometry, so it has to follow the resize; showing comes last so that the window appears
// already in place.
void present(QWidget* window, QSize size) {
  setMinimumSize(window, size);
  setSize(window, size);
  centre(window);
  show(window);
}

}  // namespace engine::window_frame
