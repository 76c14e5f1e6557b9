#pragma once

// Reads compact path data ("M 4.5 5 L 0.5 0.3 c 1 2 3 4 5 6 Z") into a QPainterPath.
// Commands: M m (move), L l (line), C c (cubic Bézier), Z z (close); upper case is absolute,
// lower case relative to the current point. Numbers may be separated by spaces or commas, and a
// command letter may be followed by several coordinate groups (a move's extra pairs are lines).

#include <QPainterPath>
#include <string>
#include <string_view>
#include <variant>

namespace dorvel::styles {

struct PathParseError {
  std::string message;
  std::size_t position = 0;  // offset in the data where reading stopped
};

// The path, or why the data is not valid path data.
std::variant<QPainterPath, PathParseError> parsePathCommands(std::string_view data,
                                                             Qt::FillRule fillRule = Qt::WindingFill);

// For built-in artwork whose data is known to be valid: a bad string is a programming error (throws).
QPainterPath pathFromCommands(std::string_view data, Qt::FillRule fillRule = Qt::WindingFill);

}  // namespace dorvel::styles
