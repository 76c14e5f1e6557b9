/*
 * Lets the user type a player count or step it with two buttons. The text of the TextController is
 * the only state: the buttons and clampOnLeave write to it, getCurrentNumber reads it, and its
 * changed signal refreshes cursors and painting. The limits are not enforced while typing, so a 0
 * or 99 can stand in the field, and be returned by getCurrentNumber, until the focus leaves.
 */
#include "dorvel/view/main_view/space_view/max_players.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/painted_control.h"

namespace dorvel::main_view {

namespace {

// The control's sizes, in pixels: a pill with a step button at each end and the field between.
constexpr struct {
  // The padding leaves 36 - 2 * 6 = 24 pixels, just the height of a step icon, and the radius is
  // half the height, which makes the ends round. Of the width, 280 - 12 - 48 - 22 = 198 pixels
  // remain, 99 for the stretch on each side of the field.
  int width = 280;
  int height = 36;
  int radius = 18;
  int padding = 6;
  int stepIconSize = 24;
  int fieldWidth = 22;
} kMetrics;

}  // namespace

// The controller is kept as a plain pointer and must outlive this widget; whatever text it held is
// replaced by the initial number.
MaxPlayers::MaxPlayers(widgets::TextController* text, int initialNumber, QWidget* parent)
    : QWidget(parent), text_(text), initialNumber_(initialNumber) {
  setObjectName("maxPlayers");
  setFixedSize(kMetrics.width, kMetrics.height);
  setCursor(Qt::IBeamCursor);
  text_->setText(QString::number(initialNumber_));
  // The paint callback keeps a reference to `icon`, which therefore has to live as long as the
  // button.
  auto stepButton = [this](const styles::VectorIcons& icon, bool increase) {
    auto* button = new widgets::PaintedControl(
        {kMetrics.stepIconSize, kMetrics.stepIconSize},
        [this, &icon, increase](QPainter& painter, const widgets::PaintedControl& self) {
          // Whether a step is possible is worked out from the text at each painting; the button is
          // never disabled as a widget, which is why the click handler tests the limits again.
          const int current = getCurrentNumber();
          const bool enabled = increase ? current < kMaxPlayers : current > kMinPlayers;
          const QRgb colour = !enabled ? palette::kWhite38 : self.hovered() ? palette::kWhite : palette::kWhite60;
          styles::paintVectorIcon(painter, icon, {0, 0}, kMetrics.stepIconSize, {.color = colour});
        },
        this);
    connect(button, &widgets::HoverControl::clicked, this, [this, increase] {
      // Each direction tests only its own limit: 29 steps up to 30 and stays there, while "-" on a
      // typed 50 gives 49.
      const int current = getCurrentNumber();
      if (increase && current < kMaxPlayers) text_->setText(QString::number(current + 1));
      if (!increase && current > kMinPlayers) text_->setText(QString::number(current - 1));
    });
    return button;
  };
  decrease_ = stepButton(styles::VectorIcons::decrease_player(), false);
  decrease_->setObjectName("decreasePlayers");
  increase_ = stepButton(styles::VectorIcons::increase_player(), true);
  increase_->setObjectName("increasePlayers");
  widgets::TextFieldOptions options;
  // One unsuitable character rejects the whole edit. isDigit also accepts the digits of other
  // scripts, and the comparison with '9' shuts those out. Longer input is cut, "123" to "12", and
  // an empty text passes so that the field can be cleared.
  options.inputFormatters.push_back([](const QString& oldText, const QString& newText) {
    for (QChar c : newText) {
      if (!c.isDigit() || c.unicode() > '9') return oldText;
    }
    return newText.left(2);
  });
  field_ = new widgets::TextField(text_, options, this);
  field_->setObjectName("maxPlayersField");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kMetrics.padding, kMetrics.padding, kMetrics.padding, kMetrics.padding);
  row->setSpacing(0);
  row->addWidget(decrease_);
  row->addStretch(1);
  field_->setFixedWidth(kMetrics.fieldWidth);
  row->addWidget(field_);
  row->addStretch(1);
  row->addWidget(increase_);
  // The buttons need their own update() because their colour depends on the text and not on
  // anything they hold themselves.
  auto refresh = [this] {
    const int current = getCurrentNumber();
    decrease_->setCursor(current > kMinPlayers ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    increase_->setCursor(current < kMaxPlayers ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    update();
    decrease_->update();
    increase_->update();
  };
  connect(text_, &widgets::TextController::changed, this, refresh);
  connect(field_, &widgets::TextField::focusChanged, this, [this](bool focused) {
    if (!focused) clampOnLeave();
    // Needed on gaining and on losing focus, since the border colour follows it.
    update();
  });
  // The first text was set before the signal was connected, so the cursors need this one direct
  // call.
  refresh();
}

int MaxPlayers::getCurrentNumber() const {
  const QString text = text_->text();
  return text.isEmpty() ? initialNumber_ : text.toInt();
}

// A number within the limits is left as typed: "05" counts as 5 and stays "05".
void MaxPlayers::clampOnLeave() {
  const QString text = text_->text();
  if (text.isEmpty()) {
    text_->setText(QString::number(initialNumber_));
  } else if (text.toInt() < kMinPlayers) {
    text_->setText(QString::number(kMinPlayers));
  } else if (text.toInt() > kMaxPlayers) {
    text_->setText(QString::number(kMaxPlayers));
  }
}

void MaxPlayers::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor::fromRgba(palette::kWhite6));
  painter.setPen(field_->editorHasFocus() ? QPen(QColor::fromRgba(palette::kAmber), 1) : QPen(Qt::transparent));
  // The inset of half a pixel puts the one-pixel border on pixel centres, inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.radius, kMetrics.radius);
}

// A press on the pill beside the narrow field also starts editing.
void MaxPlayers::mousePressEvent(QMouseEvent* event) {
  field_->focusEditor();
  event->accept();
}

}  // namespace dorvel::main_view
