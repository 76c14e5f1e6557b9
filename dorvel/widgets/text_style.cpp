/*
 * Finds and registers the font files, and turns text styles into fonts, labels and filled widgets.
 * Registration takes the first folder that holds matching files, then filters them by the
 * requested set; colours reach the widgets through their palettes.
 */
#include "dorvel/widgets/text_style.h"

#include <QLabel>
#include <QWidget>

#include <QDir>
#include <QFontDatabase>

#include "engine/assets/assets.h"

namespace dorvel::widgets {

QString applicationFontsDirectory() {
  const QStringList candidates = {
      QString::fromStdString((engine::assets::resourcesDirectory() / "fonts").string()),
      QStringLiteral(VELLIX_BUILD_FONTS_DIR),  // programs run from the build tree
  };
  for (const QString& candidate : candidates) {
    const QDir dir(candidate);
    // A folder that exists but holds no matching file is passed over, so the next candidate still
    // gets its turn.
    if (dir.exists() && !dir.entryList({"Rubik*.ttf"}, QDir::Files).isEmpty()) return dir.absolutePath();
  }
  return {};
}

namespace {

// The loading screen draws in the regular and bold upright faces only.
bool isWanted(FontFiles files, const QString& file) {
  // `firstScreen` and `rest` split on this one test, so registering both covers each file exactly
  // once.
  const bool onFirstScreen = file == "Rubik_400Regular.ttf" || file == "Rubik_700Bold.ttf";
  switch (files) {
    case FontFiles::firstScreen: return onFirstScreen;
    case FontFiles::rest: return !onFirstScreen;
    case FontFiles::all: break;
  }
  return true;
}

}  // namespace

int registerApplicationFonts(FontFiles files) {
  const QString folder = applicationFontsDirectory();
  if (folder.isEmpty()) return 0;
  int added = 0;
  const QDir dir(folder);
  for (const QString& file : dir.entryList({"Rubik*.ttf"}, QDir::Files, QDir::Name)) {
    // An unwanted file is skipped before it is read, and one the database refuses gives -1 and is
    // not counted.
    if (isWanted(files, file) && QFontDatabase::addApplicationFont(dir.filePath(file)) >= 0) ++added;
  }
  return added;
}

QFont TextStyle::font() const {
  QFont font;
  font.setFamilies({kFontFamily, kFallbackFontFamily});
  // Rounds to the nearest pixel, 13.5 giving 14, and keeps at least 1 because Qt accepts only
  // pixel sizes above zero.
  font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QLabel* styledLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(style.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, style.color);
  label->setPalette(palette);
  return label;
}

QWidget* filledBody(QRgb color, QWidget* parent) {
  auto* body = new QWidget(parent);
  body->setAutoFillBackground(true);
  QPalette palette = body->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(color));
  body->setPalette(palette);
  return body;
}

}  // namespace dorvel::widgets
