/*
 * Paints a name on one line and cuts it between user-perceived characters when the width runs out.
 * setText keeps two forms: the plain name for reading, copying and accessibility, and a joined one
 * for measuring and painting. shownText derives the cut text from the joined form on demand and
 * caches it by width, so painting and elided() share one result.
 */
#include "dorvel/widgets/elided_label.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <cmath>
#include <vector>

namespace dorvel::widgets {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Where each user-perceived character of `text` ends.
std::vector<qsizetype> characterEnds(const QString& text) {
  std::vector<qsizetype> ends;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  while (finder.toNextBoundary() > 0) ends.push_back(finder.position());
  return ends;
}

}  // namespace

QString joinChar(const QString& text) {
  if (text.isEmpty()) return text;
  QString joined;
  // n code units hold at most n characters and n - 1 joins, so twice the size is enough without
  // reallocating.
  joined.reserve(text.size() * 2);
  qsizetype start = 0;
  for (const qsizetype end : characterEnds(text)) {
    if (start > 0) joined.append(kZeroWidthSpace);
    joined.append(QStringView(text).mid(start, end - start));
    start = end;
  }
  return joined;
}

QString withoutJoins(const QString& text) {
  QString plain = text;
  plain.remove(kZeroWidthSpace);
  return plain;
}

QString elideAtCharacters(const QString& text, const QFontMetricsF& metrics, double width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const std::vector<qsizetype> ends = characterEnds(text);
  // The largest count of whole characters whose start, with the ellipsis, still fits.
  std::size_t low = 0;
  std::size_t high = ends.size();
  while (low < high) {
    // Rounding up is what ends the search: with low 3 and high 4, rounding down would try 3 again
    // for ever. For five characters of which three fit, it tries 3 (fits), then 4 (too wide), and
    // stops at 3.
    const std::size_t middle = (low + high + 1) / 2;
    if (metrics.horizontalAdvance(text.left(ends[middle - 1]) + kEllipsis) <= width) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // When not even one character fits, the ellipsis is returned alone, even if it is wider than
  // `width`.
  QString start = low == 0 ? QString() : text.left(ends[low - 1]);
  // A cut right after a join would leave it dangling before the ellipsis.
  while (start.endsWith(kZeroWidthSpace)) start.chop(1);
  return start + kEllipsis;
}

ElidedLabel::ElidedLabel(QString text, ElidedLabelOptions options, QWidget* parent)
    : QWidget(parent), options_(options), font_(options.style.font()) {
  setFocusPolicy(options_.copyable ? Qt::ClickFocus : Qt::NoFocus);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setText(std::move(text));
}

void ElidedLabel::setText(QString text) {
  // Stripping first keeps a name that already carries joins from getting a second set.
  text_ = withoutJoins(text);
  joined_ = joinChar(text_);
  // The available width is never negative, so -1 matches none and forces the next shownText to cut
  // the new name.
  shownWidth_ = -1;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

QString ElidedLabel::shownText() const {
  const double available = std::max(0, width() - 2 * options_.margin);
  if (available != shownWidth_) {
    shown_ = elideAtCharacters(joined_, QFontMetricsF(font_), available);
    shownWidth_ = available;
  }
  return shown_;
}

bool ElidedLabel::elided() const { return shownText() != joined_; }

void ElidedLabel::copy() const { QGuiApplication::clipboard()->setText(text_); }

QSize ElidedLabel::sizeHint() const {
  const QFontMetricsF metrics(font_);
  // Rounding up leaves at least the full advance between the margins, so at this width the name is
  // not cut.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(joined_))) + 2 * options_.margin,
          static_cast<int>(std::ceil(metrics.height()))};
}

QSize ElidedLabel::minimumSizeHint() const { return {2 * options_.margin, sizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(options_.style.color);
  const QRectF area(options_.margin, 0, std::max(0, width() - 2 * options_.margin), height());
  painter.drawText(area, static_cast<int>(options_.alignment) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::keyPressEvent(QKeyEvent* event) {
  if (options_.copyable && event->matches(QKeySequence::Copy)) {
    copy();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

}  // namespace dorvel::widgets
