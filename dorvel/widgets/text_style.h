#pragma once

// The application's font ("Rubik", shipped with it) and the text styles of the shared controls.

#include <QColor>
#include <QFont>
#include <QString>

#include "dorvel/styles/palette.h"

class QLabel;
class QWidget;

namespace dorvel::widgets {

inline constexpr const char* kFontFamily = "Rubik";
// Draws what Rubik has no glyph for, such as the full-width brackets and question mark of the
// texts; a system font (Debian's fonts-droid-fallback).
inline constexpr const char* kFallbackFontFamily = "Droid Sans Fallback";

// Which shipped files to register: reading each costs about as much as the first window's own
// set-up, so the start-up registers the two upright faces its loading screen draws in (regular and
// bold) before the window and the others once it shows.
enum class FontFiles { all, firstScreen, rest };

// Registers the shipped Rubik files with the font database; answers how many files were added.
// Looks in the install's Resources/fonts (engine/assets), then in the build tree's copy.
int registerApplicationFonts(FontFiles files = FontFiles::all);

// The folder the font files are read from, empty when none holds them.
QString applicationFontsDirectory();

struct TextStyle {
  double size = 14;
  int weight = 400;
  QColor color = Qt::white;

  QFont font() const;
};

// The text styles the screens share.
inline const TextStyle kBodyText{14, 400, Qt::white};
inline const TextStyle kSecondaryText{14, 400, QColor::fromRgba(palette::kWhite60)};
inline const TextStyle kDialogTitle{18, 500, Qt::white};
inline const TextStyle kPageTitle{28, 700, Qt::white};
// The labels of amber buttons: most in the dark ink, some in black.
inline const TextStyle kButtonLabel{16, 700, QColor::fromRgba(palette::kButtonInk)};
inline const TextStyle kBlackButtonLabel{16, 700, Qt::black};

// A label showing `text` in `style`, as plain text: names and messages from outside may hold markup,
// which would otherwise be rendered (an <img> reads a local file).
QLabel* styledLabel(const QString& text, TextStyle style, QWidget* parent = nullptr);

// A plain widget filled with `color`, the body of a full-window screen.
QWidget* filledBody(QRgb color, QWidget* parent = nullptr);

}  // namespace dorvel::widgets
