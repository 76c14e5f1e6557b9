/*
 * Turns a packed colour into style sheet text: 0x66FFC200 becomes "rgba(255, 194, 0, 102)".
 */
#include "dorvel/styles/palette.h"

namespace dorvel::palette {

QString cssColor(QRgb color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(qRed(color))
      .arg(qGreen(color))
      .arg(qBlue(color))
      .arg(qAlpha(color));
}

}  // namespace dorvel::palette
