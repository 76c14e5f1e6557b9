#pragma once

// Names on one line, cut with an ellipsis wherever they stop fitting. Text layout breaks only at
// word boundaries, so a name is first passed through joinChar, which makes every user-perceived
// character a break point; the joins are for layout only and never reach the name a caller reads
// or the text that is copied.
//
//   auto* name = new ElidedLabel(game.name(), {.style = {14, 400}, .margin = 10});
//   name->setFixedWidth(cardWidth - 22);

#include <QFontMetricsF>
#include <QString>
#include <QWidget>

#include "dorvel/widgets/text_style.h"

namespace dorvel::widgets {

inline constexpr QChar kZeroWidthSpace = QChar(0x200B);

// The extended grapheme clusters of `text` joined by U+200B; the empty text stays empty.
QString joinChar(const QString& text);

// `text` without the U+200B joins that joinChar put in.
QString withoutJoins(const QString& text);

// The longest start of `text`, whole user-perceived characters followed by "…", whose advance in
// `metrics` fits `width`; `text` itself when it fits whole.
QString elideAtCharacters(const QString& text, const QFontMetricsF& metrics, double width);

struct ElidedLabelOptions {
  TextStyle style;
  // Space kept free on the left and on the right.
  int margin = 0;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
  // Takes the focus on a click and copies the name with the copy shortcut.
  bool copyable = false;
};

class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(QString text, ElidedLabelOptions options = {}, QWidget* parent = nullptr);

  // The name as given, without joins.
  QString text() const { return text_; }
  void setText(QString text);
  // What is painted at the current width: the joined name, cut with "…" when it does not fit.
  QString shownText() const;
  bool elided() const;

  // Puts the name as given on the clipboard.
  void copy() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString text_;
  QString joined_;
  ElidedLabelOptions options_;
  QFont font_;
  mutable QString shown_;
  mutable double shownWidth_ = -1;
};

}  // namespace dorvel::widgets
