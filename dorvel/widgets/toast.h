#pragma once

// Toasts: a short message in a black pill near the top of the window that disappears by itself.
// At most one is visible; a new toast replaces the current one at once.

#include <QDateTime>
#include <QPointer>
#include <QWidget>

namespace dorvel::widgets {

enum class NotificationType { success, warning };

// The pill: black, fully rounded, with the type's mark and the text.
class NotificationView : public QWidget {
  Q_OBJECT
 public:
  NotificationView(double width, double height, QString text, NotificationType type, QWidget* parent = nullptr);
  QString text() const { return text_; }
  NotificationType type() const { return type_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  NotificationType type_;
};

// One shown toast and its timing: visible for its show time, then fading for 400 ms, then removed.
class SingleToast : public QObject {
  Q_OBJECT
 public:
  explicit SingleToast(QObject* parent = nullptr) : QObject(parent) {}

  void toast(QWidget* context, int showTime, const QString& text, NotificationType type, double width);
  // Removes this toast's entry, if it has one, and forgets it.
  void closeToastCallback();

  QWidget* entry() const { return entry_; }
  bool visible() const { return visible_; }
  QDateTime startedTime() const { return startedTime_; }
  int showTime() const { return showTime_; }

 private:
  void setOpacity(double target, int durationMs);

  QPointer<QWidget> entry_;
  bool visible_ = false;
  QDateTime startedTime_;
  int showTime_ = 0;
};

class Toast {
 public:
  static constexpr int kDefaultShowTime = 2000;
  static constexpr int kFadeTime = 400;

  // Shows `text` in a pill `width` px wide in the window of `context`; returns at once.
  static void toast(QWidget* context, const QString& text, NotificationType type, double width,
                    int showTime = kDefaultShowTime);
  // Removes the current toast at once, if any, and forgets it.
  static void closeToastCallback();

  // The most recently started toast (also after it removed itself), or null.
  static SingleToast* singleToast();
};

}  // namespace dorvel::widgets
