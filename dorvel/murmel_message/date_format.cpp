/*
 * Assembles numeric date texts from calendar fields with plain integer conversion, so the user's
 * locale changes neither order nor digits.
 */
#include "dorvel/murmel_message/date_format.h"

namespace dorvel {
namespace {

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string dateTimeToUtcYYYYMMDD(const QDateTime& dateTime) {
  // Converting before taking the date matters near midnight: 23:30 UTC on 5 March is already 6
  // March at UTC+1.
  const QDate date = dateTime.toLocalTime().date();
  return std::to_string(date.year()) + "-" + twoDigits(date.month()) + "-" + twoDigits(date.day());
}

std::string dateTimeToUtcFormat(const QDateTime& dateTime) {
  const QDateTime local = dateTime.toLocalTime();
  const QDate date = local.date();
  const QTime time = local.time();
  return twoDigits(date.month()) + "/" + twoDigits(date.day()) + "/" + std::to_string(date.year()) + " " +
         twoDigits(time.hour()) + ":" + twoDigits(time.minute());
}

}  // namespace dorvel
