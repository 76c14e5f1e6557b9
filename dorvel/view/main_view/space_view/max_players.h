#pragma once

// The maximum players field of the space information dialog: a two-digit field between a "-" and
// a "+" step button, kept to 2..30 when the field is left.
//
//   auto* players = new MaxPlayers(playersText, game.maxplayer());
//   int count = players->getCurrentNumber();

#include <QWidget>

#include "dorvel/widgets/buttons.h"

namespace dorvel::widgets {
class TextController;
class TextField;
}  // namespace dorvel::widgets

namespace dorvel::main_view {

inline constexpr int kMinPlayers = 2;
inline constexpr int kMaxPlayers = 30;

// The maximum players field between its two step buttons.
class MaxPlayers : public QWidget {
  Q_OBJECT
 public:
  MaxPlayers(widgets::TextController* text, int initialNumber, QWidget* parent = nullptr);

  // The field read as a whole number, or the initial number while it is empty.
  int getCurrentNumber() const;
  widgets::HoverControl* decreaseButton() const { return decrease_; }
  widgets::HoverControl* increaseButton() const { return increase_; }
  widgets::TextField* field() const { return field_; }
  // What leaving the field does: empty gives the initial number, below 2 gives "2", above 30 "30".
  void clampOnLeave();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  widgets::TextController* text_;
  int initialNumber_;
  widgets::TextField* field_;
  widgets::HoverControl* decrease_;
  widgets::HoverControl* increase_;
};

}  // namespace dorvel::main_view
