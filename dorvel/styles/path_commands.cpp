/*
 * Parses path text in one forward pass. Reader steps over separators and hands out command letters
 * and numbers; parsePathCommands turns them into QPainterPath calls while tracking the current
 * point and the start of the subpath. The first error ends the parse with its position, and
 * pathFromCommands turns that error into an exception.
 */
#include "dorvel/styles/path_commands.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace dorvel::styles {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  void skipSeparators() {
    while (pos_ < data_.size() && (std::isspace(static_cast<unsigned char>(data_[pos_])) || data_[pos_] == ',')) ++pos_;
  }
  bool atEnd() {
    skipSeparators();
    return pos_ >= data_.size();
  }
  // True when another coordinate group follows, so the last command repeats without its letter.
  bool nextIsNumber() {
    skipSeparators();
    if (pos_ >= data_.size()) return false;
    const char c = data_[pos_];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
  }
  // Has no bounds check: call it only after atEnd() has returned false, which also leaves pos_ on
  // the letter.
  char takeCommand() { return data_[pos_++]; }
  std::size_t position() const { return pos_; }

  // On failure pos_ stays at the start of the number, so position() tells where the bad text is.
  bool readNumber(double& value) {
    skipSeparators();
    std::size_t start = pos_;
    if (start < data_.size() && data_[start] == '+') ++start;  // from_chars takes no leading plus
    const auto [end, error] = std::from_chars(data_.data() + start, data_.data() + data_.size(), value);
    if (error != std::errc()) return false;
    pos_ = static_cast<std::size_t>(end - data_.data());
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

std::variant<QPainterPath, PathParseError> parsePathCommands(std::string_view data, Qt::FillRule fillRule) {
  QPainterPath path;
  path.setFillRule(fillRule);
  Reader reader(data);
  QPointF current;
  QPointF subpathStart;
  bool hasCurrent = false;

  while (!reader.atEnd()) {
    const std::size_t commandAt = reader.position();
    const char command = reader.takeCommand();
    const bool relative = std::islower(static_cast<unsigned char>(command));
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    if (kind != 'M' && kind != 'L' && kind != 'C' && kind != 'Z') {
      return PathParseError{std::string("unknown path command '") + command + "'", commandAt};
    }
    if (kind == 'Z') {
      if (!hasCurrent) return PathParseError{"close without a current point", commandAt};
      path.closeSubpath();
      // The pen is back at the subpath's start, so a relative command after Z is measured from
      // there.
      current = subpathStart;
      continue;
    }
    if (kind != 'M' && !hasCurrent) return PathParseError{"drawing command without a current point", commandAt};
    const int count = kind == 'C' ? 6 : 2;
    bool first = true;
    do {
      double values[6] = {};
      for (int i = 0; i < count; ++i) {
        if (!reader.readNumber(values[i])) {
          return PathParseError{std::string("missing or bad number after '") + command + "'", reader.position()};
        }
      }
      // A relative first move has no current point and counts from the origin: "m 2 3 4 5" moves
      // to (2, 3), then draws a line to (6, 8). base is a copy, so both control points and the end
      // of a curve are measured from the point before it.
      const QPointF base = relative && (hasCurrent || !first) ? current : QPointF();
      if (kind == 'C') {
        const QPointF c1 = base + QPointF(values[0], values[1]);
        const QPointF c2 = base + QPointF(values[2], values[3]);
        current = base + QPointF(values[4], values[5]);
        path.cubicTo(c1, c2, current);
      } else {
        current = base + QPointF(values[0], values[1]);
        if (kind == 'M' && first) {
          path.moveTo(current);
          subpathStart = current;
          hasCurrent = true;
        } else {
          path.lineTo(current);
        }
      }
      first = false;
    } while (reader.nextIsNumber());
  }
  return path;
}

QPainterPath pathFromCommands(std::string_view data, Qt::FillRule fillRule) {
  auto parsed = parsePathCommands(data, fillRule);
  if (auto* error = std::get_if<PathParseError>(&parsed)) {
    throw std::logic_error("bad built-in path data at " + std::to_string(error->position) + ": " + error->message);
  }
  return std::get<QPainterPath>(std::move(parsed));
}

}  // namespace dorvel::styles
