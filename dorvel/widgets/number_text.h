#pragma once

// Counts of visits and players as the cards and the creator panel show them:
//   getNumberText(1234.5) == "1,234.5"; getNumberText(12345) == "12k"; getNumberText(1e7) == "9,999k+"

#include <QString>

namespace dorvel::widgets {

QString getNumberText(double count);

}  // namespace dorvel::widgets
