/*
 * Shows one toast at a time as a pill in the window's overlay. Showing a new one first closes the
 * previous, then creates a `SingleToast` that inserts the entry, waits, fades it out and removes
 * it. When its time runs out only the entry goes: the `SingleToast` stays current until the next
 * toast replaces it or its window is destroyed.
 */
#include "dorvel/widgets/toast.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include "dorvel/styles/icons.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::widgets {

namespace {

constexpr int kToastTop = 20;
constexpr int kToastMargin = 40;
constexpr int kPillHeight = 44;

// A `QPointer` turns null by itself when the window takes its toast with it, so no dangling
// pointer is left here.
QPointer<SingleToast>& currentToast() {
  static QPointer<SingleToast> current;
  return current;
}

// The overlay entry of a toast: as wide as the window less its margins, the pill centred in it.
class ToastEntry : public QWidget {
 public:
  ToastEntry(NotificationView* pill) : pill_(pill) {
    setObjectName("toastEntry");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The entry becomes the pill's parent and deletes it along with itself.
    pill->setParent(this);
  }

 protected:
  // An entry 720 wide puts a pill of 300 at x = 210.
  void resizeEvent(QResizeEvent*) override { pill_->move((width() - pill_->width()) / 2, 0); }

 private:
  NotificationView* pill_;
};

}  // namespace

NotificationView::NotificationView(double width, double height, QString text, NotificationType type, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), type_(type) {
  setObjectName("notificationView");
  setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void NotificationView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(rect(), 22, 22);
  const auto& icon =
      type_ == NotificationType::success ? styles::ColoredIcons::success() : styles::ColoredIcons::fail();
  styles::paintColoredIcon(painter, icon, QPointF(14.5, (height() - 20) / 2.0), 20, 1.5);
  painter.setPen(Qt::white);
  painter.setFont(kBodyText.font());
  // The text starts after the icon and its two gaps, 14.5 + 20 + 14.5 = 49, and gets the width
  // that remains.
  painter.drawText(QRectF(14.5 + 20 + 14.5, 0, width() - 49, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void SingleToast::toast(QWidget* context, int showTime, const QString& text, NotificationType type, double width) {
  startedTime_ = QDateTime::currentDateTime();
  showTime_ = showTime;
  OverlayHost* host = OverlayHost::of(context);
  visible_ = true;
  if (!entry_) {
    auto* entry = new ToastEntry(new NotificationView(width, kPillHeight, text, type));
    entry_ = entry;
    host->insert(entry, OverlayLayer::toasts, [](QSize window) {
      // A window 800 wide gives an entry of 720 at x = 40; below 80 the width stops at 0 instead
      // of turning negative.
      return QRect(kToastMargin, kToastTop, std::max(0, window.width() - 2 * kToastMargin), kPillHeight);
    });
  } else {
    setOpacity(1, 100);
  }
  // With a show time of 2000 the fade starts after 2000 ms, and removal follows one fade time
  // later. `this` is the context of both timers, so neither fires once the object is gone.
  QTimer::singleShot(showTime, this, [this] {
    visible_ = false;
    setOpacity(0, Toast::kFadeTime);
    QTimer::singleShot(Toast::kFadeTime, this, [this] { closeToastCallback(); });
  });
}

void SingleToast::setOpacity(double target, int durationMs) {
  if (!entry_) return;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(entry_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(entry_);
    // Qt's opacity effect starts at 0.7, which would make the pill jump before the fade.
    effect->setOpacity(1);
    entry_->setGraphicsEffect(effect);
  }
  // No start value is set, so the animation runs from the current opacity, even partway through
  // another fade. Its parent is the entry, so it cannot outlive it.
  auto* animation = new QPropertyAnimation(effect, "opacity", entry_);
  animation->setDuration(durationMs);
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SingleToast::closeToastCallback() {
  if (!entry_) return;
  OverlayHost* host = OverlayHost::find(entry_);
  // Where no host takes the entry out, it is deleted here. Clearing `entry_` afterwards makes a
  // second call, from a late timer or from the next toast, do nothing.
  if (!host || !host->remove(entry_)) entry_->deleteLater();
  entry_ = nullptr;
}

void Toast::toast(QWidget* context, const QString& text, NotificationType type, double width, int showTime) {
  // Must come before the new toast becomes current, or it would close that one.
  closeToastCallback();
  // The toast belongs to the window, so it goes with it.
  auto* single = new SingleToast(context->window());
  currentToast() = single;
  single->toast(context, showTime, text, type, width);
}

void Toast::closeToastCallback() {
  if (SingleToast* previous = currentToast()) {
    previous->closeToastCallback();
    previous->deleteLater();  // its remaining timers have nothing left to do
  }
  currentToast() = nullptr;
}

SingleToast* Toast::singleToast() { return currentToast(); }

}  // namespace dorvel::widgets
