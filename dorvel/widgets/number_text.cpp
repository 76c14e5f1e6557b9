#include "dorvel/widgets/number_text.h"

#include <QLocale>

#include <cmath>

namespace dorvel::widgets {

QString getNumberText(double count) {
  // A count the service could not compute, or one below none, reads as none rather than as the cap
  // or as a row of digits.
  if (std::isnan(count) || count < 0) count = 0;
  if (count <= 9999) {
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    QString text = english.toString(count, 'f', 3);
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
    return text == "-0" ? QString("0") : text;
  }
  if (count < 9999999) return QString::number(std::llround(count / 1000)) + "k";
  return "9,999k+";
}

}  // namespace dorvel::widgets
