/*
 * Builds window frames by nesting plain widgets and layouts: a title strip with a drag area and
 * buttons sits above the body, and a border wraps the whole. The two-part frame adds a navigation
 * column with a drag area of its own. Its dotted background lies behind the body outside any
 * layout, so an event filter on the body part keeps both sized and rebuilds the dots.
 */
#include "dorvel/widgets/title_bars.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/window_decorations.h"

namespace dorvel::widgets {

namespace wf = engine::window_frame;

namespace {

// A title strip: a drag area over the width left of the window buttons, then the buttons.
QWidget* makeTitleStrip(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setFixedHeight(wf::titleBarHeight());
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The stretch of 1 gives the drag area all the width that the buttons don't need.
  row->addWidget(new wf::DragArea(strip), 1);
  row->addWidget(new WindowButtons(strip));
  return strip;
}

// Without zero margins and spacing the style's defaults would leave gaps between the strip, the
// body and the border.
QVBoxLayout* bareColumn(QWidget* owner) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

// Fills its area with one colour behind its children.
class FilledPanel : public QWidget {
 public:
  FilledPanel(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {}

 protected:
  // The temporary painter ends with the statement, which finishes the painting before the event
  // returns.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(color_)); }

 private:
  QRgb color_;
};

}  // namespace

const wf::ButtonColors& buttonColors() {
  static const wf::ButtonColors colors{Qt::transparent,
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60)};
  return colors;
}

// Differs from the other set in its last entry alone.
const wf::ButtonColors& closeButtonColors() {
  static const wf::ButtonColors colors{Qt::transparent,
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60),
                                       QColor::fromRgba(palette::kWhite60),
                                       wf::defaultIconMouseDown()};
  return colors;
}

WindowButtons::WindowButtons(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(new wf::WindowButton(wf::WindowButtonKind::minimize, buttonColors(), this));
  row->addWidget(new wf::WindowButton(wf::WindowButtonKind::maximize, buttonColors(), this));
  row->addWidget(new wf::WindowButton(wf::WindowButtonKind::close, closeButtonColors(), this));
}

SingleBodyTitleBar::SingleBodyTitleBar(QWidget* body, QRgb stripColor, QWidget* parent)
    : QWidget(parent), stripColor_(stripColor) {
  auto* inner = new QWidget;
  auto* column = bareColumn(inner);
  column->addWidget(makeTitleStrip(inner));
  // The layout makes `body` a child of `inner`, so the frame owns it from here on.
  column->addWidget(body, 1);
  bareColumn(this)->addWidget(new wf::WindowBorder(QColor::fromRgba(palette::kPanelBorder), 1, inner, this));
}

void SingleBodyTitleBar::paintEvent(QPaintEvent*) {
  // Painted by the frame itself, behind its children. The strip's height is extended by one pixel
  // for the border line above it.
  QPainter(this).fillRect(QRect(0, 0, width(), wf::titleBarHeight() + 1), QColor::fromRgba(stripColor_));
}

TwoPartTitleBar::TwoPartTitleBar(QWidget* navLeft, QWidget* body, QWidget* parent) : QWidget(parent) {
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* navigation = new FilledPanel(palette::kNavigation, inner);
  navigation->setObjectName("navigationColumn");
  navigation->setFixedWidth(kNavigationWidth);
  auto* navColumn = bareColumn(navigation);
  auto* navDrag = new wf::DragArea(navigation);
  navDrag->setFixedHeight(wf::titleBarHeight());
  navColumn->addWidget(navDrag);
  navColumn->addWidget(navLeft, 1);
  row->addWidget(navigation);

  bodyPart_ = new QWidget(inner);
  bodyPart_->setObjectName("bodyPart");
  // The body part has no layout, since one would place the dots beside the content instead of
  // under it; the filter does the layout's work for `bodyColumn_`.
  bodyPart_->installEventFilter(this);
  bodyColumn_ = new QWidget(bodyPart_);
  auto* column = bareColumn(bodyColumn_);
  column->addWidget(makeTitleStrip(bodyColumn_));
  column->addWidget(body, 1);
  row->addWidget(bodyPart_, 1);

  bareColumn(this)->addWidget(new wf::WindowBorder(QColor::fromRgba(palette::kPanelBorder), 1, inner, this));
}

// Builds the dots anew at each show, so they match the window's size at that moment even if the
// body part gets no resize.
void TwoPartTitleBar::showEvent(QShowEvent*) { rebuildPolka(); }

bool TwoPartTitleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bodyPart_ && event->type() == QEvent::Resize) {
    bodyColumn_->setGeometry(bodyPart_->rect());
    rebuildPolka();
  }
  // The filter merely watches; returning true would keep the event from the body part.
  return false;
}

void TwoPartTitleBar::rebuildPolka() {
  // The dots cover the window's size less the navigation column, read anew on every build.
  const QSize windowSize = window()->size();
  // Deleting the old view also takes it out of `bodyPart_`; on the first build the pointer is null
  // and this does nothing.
  delete polka_;
  // A window of 1000x700 gives dots of 820x700.
  polka_ = new PolkaView(windowSize.width() - kNavigationWidth, windowSize.height(),
                         {CornerSide::topRight, CornerSide::bottomLeft}, bodyPart_);
  polka_->move(0, 0);
  // A child added to a parent that is already visible stays hidden until it is shown.
  polka_->show();
  // A new child starts on top of its siblings and would cover the body's content.
  polka_->lower();
}

}  // namespace dorvel::widgets
