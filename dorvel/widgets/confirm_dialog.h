#pragma once

// The confirmation dialog: centred lines of text (an icon above them if asked for) over a centred
// row of one or two buttons, on a DialogPanel. Each button first closes the dialog it sits in and
// then reports: `cancelled` from the outlined button on the left, `confirmed` from the one on the
// right. The dialog is deleted later, so a slot may still read it; whatever a slot opens lands on
// the page below, not on the dialog.
//
//   auto* ask = new ConfirmDialog({.height = 196,
//                                  .texts = {{.text = "Sure to log out?", .style = kConfirmTitleStyle}},
//                                  .cancel = ConfirmDialogCancel{},
//                                  .confirm = {.label = "Log out"}});
//   connect(ask, &ConfirmDialog::confirmed, page, [page] { page->logOut(); });

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialog_panel.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::styles {
class ColoredIcons;
}  // namespace dorvel::styles

namespace dorvel::widgets {

inline const TextStyle kConfirmTitleStyle{18, 500, Qt::white};
inline const TextStyle kConfirmBodyStyle{14, 400, QColor::fromRgba(palette::kWhite60)};
// The two buttons' usual looks: 110 x 40, amber outline and label, or amber filled with a black label.
inline const DialogButtonOptions kCancelButtonLook{
    .width = 110, .height = 40, .radius = 60, .labelStyle = {16, 500, QColor::fromRgba(palette::kAmber)}};
inline const DialogButtonOptions kConfirmButtonLook{
    .width = 110, .height = 40, .radius = 60, .labelStyle = {16, 700, Qt::black}};

// One line or paragraph, as wide as the panel between its side margins, centred, plain text.
struct ConfirmDialogText {
  QString text;
  TextStyle style = kConfirmBodyStyle;
  // Wraps at words; otherwise stays on one line.
  bool wraps = true;
  // Between this text and what is above it (ignored for the first text under no icon).
  int spaceAbove = 8;
  QString objectName;
};

// The outlined button on the left.
struct ConfirmDialogCancel {
  QString label = QStringLiteral("Cancel");
  QString objectName = QStringLiteral("cancelButton");
  DialogButtonOptions look = kCancelButtonLook;
};

// The button on the right, alone when there is no cancel button.
struct ConfirmDialogConfirm {
  QString label = QStringLiteral("Confirm");
  QString objectName = QStringLiteral("confirmButton");
  DialogButtonOptions look = kConfirmButtonLook;
  // Drawn like the cancel button: for a way on that the dialog advises against.
  bool outlined = false;
};

struct ConfirmDialogOptions {
  int width = 460;
  // 0: the panel fits its content, with `top` (46 unless told) above it and 46 below.
  int height = 0;
  double cornerRadius = 10;
  // Left and right of the texts.
  int sideMargin = 40;
  // Where the content starts; without it a panel of fixed height centres its content.
  std::optional<int> top;
  // Above the texts, centred, at `iconSize` px.
  const styles::ColoredIcons* icon = nullptr;
  double iconSize = 24;
  std::vector<ConfirmDialogText> texts;
  // Between the last text and the buttons.
  int buttonsGap = 25;
  std::optional<ConfirmDialogCancel> cancel;
  ConfirmDialogConfirm confirm;
  // Kept free after the last button: the row is centred with it, so the buttons sit half of it
  // left of the middle.
  int spaceAfterButtons = 0;
};

class ConfirmDialog : public DialogPanel {
  Q_OBJECT
 public:
  explicit ConfirmDialog(ConfirmDialogOptions options, QWidget* parent = nullptr);

  // Connects `then` to `confirmed` or `cancelled`; an empty function connects nothing.
  void whenConfirmed(std::function<void()> then);
  void whenCancelled(std::function<void()> then);

 signals:
  // After the dialog was closed by its right button.
  void confirmed();
  // After the dialog was closed by its left button.
  void cancelled();
};

}  // namespace dorvel::widgets
