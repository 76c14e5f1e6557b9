/*
 * Draws the small controls by hand and turns mouse input into signals. HoverControl keeps the
 * hover and press state; the buttons, tab and icons derive from it and inherit its tap test, which
 * ConfirmButton can veto through takesClicks. ConfirmButton and CancelButton share one paint
 * routine and differ in the virtual fill and opacity. Spinner runs its animation only between show
 * and hide, and the busy widgets embed it. TextButton ties its tooltip to keyboard focus, which
 * hovering sets and leaving clears.
 */
#include "dorvel/widgets/buttons.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "dorvel/styles/icon_widgets.h"
#include "dorvel/styles/palette.h"
#include "dorvel/widgets/overlay_host.h"

namespace dorvel::widgets {

namespace {

// The value covers 0 to 360 in this time and is painted as radians: 4.5 radians a second, about
// one turn every 1.4 s.
constexpr qint64 kSpinnerPeriodMs = 80000;

// Cuts the radius to half the shorter side, so 60 on a pill 40 px high becomes 20. The painter is
// left without a pen, so callers set one before drawing text.
void fillRounded(QPainter& painter, QRectF rect, double radius, QColor color) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
  painter.drawRoundedRect(rect, r, r);
}

// The tooltip of `TextButton`: a black box with the text and a pointer at its right end.
class ButtonTooltip : public QWidget {
 public:
  explicit ButtonTooltip(QString text) : text_(std::move(text)) {
    setAccessibleName(text_);
    // The tip overlaps the button by 2 px; if it took the pointer there, the button would get a
    // leave event and close it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(182, 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRounded(painter, QRectF(0, 0, 166, 30), 2, Qt::black);
    painter.setPen(Qt::white);
    painter.setFont(TextStyle{14, 300, Qt::white}.font());
    painter.drawText(QRectF(0, 0, 166, 30), Qt::AlignCenter, text_);
    styles::paintVectorIcon(painter, styles::VectorIcons::triangle(), QPointF(width() - 5 - 16, 7), 16,
                            {palette::kBlack, styles::PaintingStyle::fill, 1.5});
  }

 private:
  QString text_;
};

}  // namespace

HoverControl::HoverControl(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void HoverControl::enterEvent(QEnterEvent*) {
  hovered_ = true;
  emit hoveredChanged(true);
  update();
}

void HoverControl::leaveEvent(QEvent*) {
  hovered_ = false;
  emit hoveredChanged(false);
  update();
}

// Accepting keeps the press from the parent. A secondary press clears the flag, so it also cancels
// a primary press still held.
void HoverControl::mousePressEvent(QMouseEvent* event) {
  pressedInside_ = event->button() == Qt::LeftButton;
  event->accept();
}

// A tap needs press and release of the primary button, both on the control; dragging off before
// letting go cancels it. The signal comes last, after the flag is reset, and no member is used
// after it.
void HoverControl::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = pressedInside_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressedInside_ = false;
  event->accept();
  if (tap && takesClicks()) emit clicked();
}

ConfirmButton::ConfirmButton(QString label, DialogButtonOptions options, QWidget* parent)
    : HoverControl(parent),
      radius_(options.radius),
      enabled_(options.enabled),
      label_(std::move(label)),
      labelStyle_(options.labelStyle) {
  setFixedSize(options.width, options.height);
  setActive(options.enabled);
}

void ConfirmButton::setLabel(QString label) {
  label_ = std::move(label);
  update();
}

// Uses a flag of its own and not QWidget::setEnabled, so a disabled button still gets mouse
// events: it shows the forbidden cursor and swallows the click.
void ConfirmButton::setActive(bool enabled) {
  enabled_ = enabled;
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  update();
}

QColor ConfirmButton::fill() const {
  if (!enabled_) return QColor::fromRgba(palette::kAmberDisabled);
  return QColor::fromRgba(hovered() ? palette::kAmberHovered : palette::kAmber);
}

// Disabled has the same fill as idle; the dimming to 0.4 comes from opacity().
QColor CancelButton::fill() const {
  return QColor::fromRgba(enabled_ && hovered() ? palette::kWhite16 : palette::kWhite8);
}

void ConfirmButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity());
  fillRounded(painter, rect(), radius_, fill());
  painter.setPen(labelStyle_.color);
  painter.setFont(labelStyle_.font());
  painter.drawText(rect(), Qt::AlignCenter, label_);
}

// The cast comes before the division, which in integers would give 0. 100000 ms leaves 20000 after
// the modulo, a quarter of the period, so 90.
double spinnerAngle(qint64 elapsedMs) {
  return static_cast<double>(elapsedMs % kSpinnerPeriodMs) / kSpinnerPeriodMs * 360.0;
}

Spinner::Spinner(const styles::ColoredIcons& icon, double iconSize, QWidget* parent)
    : QWidget(parent), icon_(icon), iconSize_(iconSize) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = static_cast<int>(std::ceil(iconSize));
  setFixedSize(side, side);
}

// currentTime counts on through the loops, so spinnerAngle takes it back into one period.
double Spinner::angle() const { return animation_ ? spinnerAngle(animation_->currentTime()) : 0; }

void Spinner::showEvent(QShowEvent*) {
  if (animation_) return;
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(360.0);
  animation_->setDuration(static_cast<int>(kSpinnerPeriodMs));
  animation_->setLoopCount(-1);  // each completion starts again from 0
  // The value itself is unused; it only triggers repaints, and angle() works from the time.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  animation_->start();
}

// Deleting clears the QPointer, so the next show builds a new animation that starts from angle 0.
void Spinner::hideEvent(QHideEvent*) { delete animation_; }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(width() / 2.0, height() / 2.0);
  painter.translate(centre);
  painter.rotate(angle() * 180.0 / M_PI);  // the value is taken as radians
  painter.translate(-iconSize_ / 2, -iconSize_ / 2);
  styles::paintColoredIcon(painter, icon_, {}, iconSize_, 1.5);
}

ExecutingButton::ExecutingButton(ExecutingButtonOptions options, QWidget* parent) : QWidget(parent) {
  setFixedSize(options.width, options.height);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new Spinner(styles::ColoredIcons::circle_half(), 18, this), 0, Qt::AlignCenter);
}

void ExecutingButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  fillRounded(painter, QRectF(0, 0, width(), 40), 60, QColor::fromRgba(palette::kWhite8));
}

Loading::Loading(QWidget* parent) : QWidget(parent) {
  setFixedSize(45, 45);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new Spinner(styles::ColoredIcons::logo_grey(), 45, this), 0, Qt::AlignCenter);
}

LoadingPanel::LoadingPanel(int top, QWidget* parent) : QWidget(parent) {
  setObjectName("loadingPanel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, top, 0, 0);
  column->setSpacing(10);
  column->addWidget(new Loading, 0, Qt::AlignHCenter);
  column->addWidget(styledLabel("Loading...", {14, 400, QColor::fromRgba(palette::kWhite50)}), 0, Qt::AlignHCenter);
  column->addStretch(1);
}

ReloadButton::ReloadButton(QWidget* parent) : HoverControl(parent) {
  setObjectName("reloadButton");
  setAccessibleName("Reload");
  setFixedSize(110, 40);
}

void ReloadButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(palette::kWhite60), 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the 1 px line on whole pixels, so the edge is neither blurred nor
  // cut.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
  painter.setFont(TextStyle{18, 700}.font());
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, "Reload");
}

TextButton::TextButton(const styles::VectorIcons& icon, QString tooltipText, double iconSize, QWidget* parent)
    : HoverControl(parent), icon_(icon), tooltipText_(std::move(tooltipText)), iconSize_(iconSize) {
  setFixedSize(36, 36);
  setFocusPolicy(Qt::ClickFocus);
}

// The tooltip was handed to the overlay and is no child of the button, so it has to be removed
// here.
TextButton::~TextButton() { removeTooltip(); }

void TextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (hovered()) fillRounded(painter, rect(), 18, QColor::fromRgba(palette::kWhite8));
  const double offset = (36 - iconSize_) / 2;
  styles::paintVectorIcon(painter, icon_, {offset, offset}, iconSize_,
                          {hovered() ? palette::kWhite : palette::kWhite60, styles::PaintingStyle::fill, 1.5});
}

// Hovering opens the tooltip by way of focus: setFocus leads to focusInEvent, and clearFocus in
// leaveEvent to focusOutEvent.
void TextButton::enterEvent(QEnterEvent* event) {
  HoverControl::enterEvent(event);
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}

void TextButton::leaveEvent(QEvent* event) {
  HoverControl::leaveEvent(event);
  clearFocus();
}

void TextButton::focusInEvent(QFocusEvent*) {
  if (tooltip_) return;
  auto* tip = new ButtonTooltip(tooltipText_);
  tooltip_ = tip;
  QPointer<TextButton> self(this);
  // The callback answers an empty rectangle once the button is gone. The tip is centred on the
  // button's height (3 + 30 + 3 = 36): a button at (500, 100) puts it at x 320 to 502, y 103 to
  // 133.
  OverlayHost::of(this)->insert(tip, OverlayLayer::menus, [self](QSize) {
    if (!self) return QRect();
    const QPoint anchor = self->mapTo(self->window(), QPoint(0, 0));
    return QRect(anchor + QPoint(-180, 3), QSize(182, 30));
  });
}

void TextButton::focusOutEvent(QFocusEvent*) { removeTooltip(); }

void TextButton::hideEvent(QHideEvent*) { removeTooltip(); }

// Called on focus loss, hiding and destruction, which can follow one another; clearing the pointer
// makes the later calls do nothing.
void TextButton::removeTooltip() {
  if (!tooltip_) return;
  if (OverlayHost* host = OverlayHost::find(tooltip_)) host->remove(tooltip_);
  tooltip_ = nullptr;
}

Tab::Tab(QString label, TabOptions options, QWidget* parent)
    : HoverControl(parent), selected_(options.selected), label_(std::move(label)) {
  // The same font as in paintEvent, so the two must change together. The least width, 14 px, is
  // that of the mark under a selected tab.
  const QFontMetrics metrics(TextStyle{20, 700}.font());
  setFixedSize(std::max(14, metrics.horizontalAdvance(label_)), options.height);
}

void Tab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = QColor::fromRgba(selected_ ? palette::kWhite : palette::kWhite60);
  const QFont font = TextStyle{20, 700}.font();
  const QFontMetrics metrics(font);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QRectF(0, 0, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, label_);
  if (selected_) {
    // The mark is centred 5 px under the text line: in a tab 80 px wide it starts at x = 33.
    fillRounded(painter, QRectF((width() - 14) / 2.0, metrics.height() + 5, 14, 4), 40, Qt::white);
  }
}

BackWidget::BackWidget(BackWidgetOptions options, QWidget* parent) : HoverControl(parent) {
  setFixedSize(options.width, options.height);
}

void BackWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  fillRounded(painter, rect(), 16, QColor::fromRgba(hovered() ? palette::kWhite18 : palette::kWhite8));
  // The icon's place is fixed, so a size other than the default 32 px doesn't move it.
  styles::paintVectorIcon(painter, styles::VectorIcons::back(), {5.5, 6.48}, 18,
                          {palette::kWhite60, styles::PaintingStyle::fill, 1.5});
}

IconWidget::IconWidget(const styles::VectorIcons& icon, double size, QWidget* parent)
    : HoverControl(parent), icon_(icon), size_(size) {
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

void IconWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  styles::paintVectorIcon(painter, icon_, {}, size_,
                          {hovered() ? palette::kWhite : palette::kWhite60, styles::PaintingStyle::fill, 1.5});
}

CloseIconWidget::CloseIconWidget(QWidget* parent) : IconWidget(styles::VectorIcons::close(), 18, parent) {}

// The listener gets only the mouse events its child leaves unaccepted; a HoverControl inside takes
// presses itself. A null child leaves it empty.
MouseEventListener::MouseEventListener(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void MouseEventListener::mousePressEvent(QMouseEvent* event) {
  pressedInside_ = event->button() == Qt::LeftButton;
  event->accept();  // a secondary press is taken too, so no enclosing control sees it
}

void MouseEventListener::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = pressedInside_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressedInside_ = false;
  event->accept();
  if (tap) emit clicked();
}

// The zero timer runs report only once control is back in the event loop, after the caller's
// layout step. The lambda holds copies, so the delegate may be gone by then, but whatever report
// refers to must still exist. With an extent of 40, both 0 and 40 are reported, -1 and 41 are not.
QWidget* SliverPersistentHeaderChildDelegate::reportOffset(double shrinkOffset) const {
  if (shrinkOffset >= 0 && shrinkOffset <= extent_ && report_) {
    QTimer::singleShot(0, [report = report_, shrinkOffset] { report(shrinkOffset); });
  }
  return child_;
}

}  // namespace dorvel::widgets
