#pragma once

#include <QDateTime>
#include <string>

// The two short date texts the screens show. Despite the names, both are in local time.
namespace dorvel {

// "2023-03-05"
std::string dateTimeToUtcYYYYMMDD(const QDateTime& dateTime);
// "03/05/2023 07:04"
std::string dateTimeToUtcFormat(const QDateTime& dateTime);

}  // namespace dorvel
