#pragma once

// The application's font ("Rubik", shipped with it) and the text styles of the shared controls.

#include <QColor>
#include <QFont>
#include <QString>

namespace dorvel::widgets {

inline constexpr const char* kFontFamily = "Rubik";

// Registers the shipped Rubik files with the font database; answers how many files were added.
// Looks in the install's Resources/fonts (engine/assets), then in the build tree's copy.
int registerApplicationFonts();

// The folder the font files are read from, empty when none holds them.
QString applicationFontsDirectory();

struct TextStyle {
  double size = 14;
  int weight = 400;
  QColor color = Qt::white;

  QFont font() const;
};

}  // namespace dorvel::widgets
