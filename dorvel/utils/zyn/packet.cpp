#include "dorvel/utils/zyn/packet.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {

nlohmann::ordered_json FunctionCall::toJson() const {
  nlohmann::ordered_json json;
  json["name"] = name;
  json["arguments"] = arguments;
  return json;
}

namespace {

constexpr std::size_t kUsualFrameSize = 256;

// The envelope's text as JsonData::toJson would give it, without copying `content` into an
// envelope first: `content` is written straight into `out`, as dump would write it into a text of
// its own.
void appendEnvelope(std::string& out, int type, const nlohmann::ordered_json& content) {
  out += R"({"type":)";
  out += std::to_string(type);
  out += R"(,"content":)";
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                                  nlohmann::ordered_json::error_handler_t::replace);
  serializer.dump(content, false, false, 0);
  out += '}';
}

}  // namespace

std::string JsonData::encode() const {
  std::string text;
  appendEnvelope(text, type, content);
  return text;
}

void NativeBlockDeleter::operator()(void* block) const { ::zyn::ZynReleasePool::release(block); }

Packet Packet::of(int32_t id, const JsonData& envelope) {
  Packet packet;
  packet.id = id;
  appendEnvelope(packet.data, envelope.type, envelope.content);
  packet.data.push_back('\0');
  return packet;
}

std::string frameOf(int32_t id, int type, const nlohmann::ordered_json& content) {
  const int32_t constantKind = 1;
  std::string frame;
  // Room for a usual reply at once, instead of growing it step by step.
  frame.reserve(kUsualFrameSize);
  frame.resize(2 * Packet::kInt32Size);
  std::memcpy(frame.data(), &id, Packet::kInt32Size);
  std::memcpy(frame.data() + Packet::kInt32Size, &constantKind, Packet::kInt32Size);
  appendEnvelope(frame, type, content);
  frame.push_back('\0');
  return frame;
}

int32_t Packet::size() const { return static_cast<int32_t>(data.size()) + 2 * kInt32Size; }

NativeBlock Packet::staple() const {
  auto* block = static_cast<std::byte*>(std::malloc(static_cast<std::size_t>(size())));
  if (block == nullptr) throw std::bad_alloc();
  const int32_t constantKind = 1;
  std::memcpy(block, &id, kInt32Size);
  std::memcpy(block + kInt32Size, &constantKind, kInt32Size);
  std::memcpy(block + 2 * kInt32Size, data.data(), data.size());
  return NativeBlock(block);
}

namespace {

// The envelope's JSON text within a received frame, and the frame's id: nothing for a frame shorter
// than its header plus one byte, of another kind, without a terminator, or nested too deep.
std::optional<std::string_view> envelopeText(const void* bytes, std::size_t length, int32_t& id) {
  constexpr std::size_t header = 2 * Packet::kInt32Size;
  if (bytes == nullptr || length < header + 1) return std::nullopt;
  const auto* raw = static_cast<const char*>(bytes);
  int32_t kind = 0;
  std::memcpy(&id, raw, Packet::kInt32Size);
  std::memcpy(&kind, raw + Packet::kInt32Size, Packet::kInt32Size);
  if (kind != 1) return std::nullopt;
  const void* terminator = std::memchr(raw + header, '\0', length - header);
  if (terminator == nullptr) return std::nullopt;
  std::string_view text(raw + header, static_cast<std::size_t>(static_cast<const char*>(terminator) - (raw + header)));
  if (!jsonNestingWithin(text)) {
    log("Dropped a pipe frame nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", LogLevel::warning);
    return std::nullopt;
  }
  return text;
}

// Reads a call's envelope as the parser goes, building a tree for the arguments alone: calls are the
// launcher pipe's hot path, and the envelope's own objects would be built only to be taken apart.
// It accepts what the parsed document would give: the whole text must be JSON, and of members named
// twice the last counts.
class CallReader {
 public:
  using Json = nlohmann::json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() {
    if (building()) return builder_->null();
    return scalar(Kind::null);
  }
  bool boolean(bool flag) {
    if (building()) return builder_->boolean(flag);
    return scalar(Kind::other);
  }
  bool number_integer(number_integer_t number) {
    if (building()) return builder_->number_integer(number);
    return scalar(number == number_integer_t{JsonData::call} ? Kind::one : Kind::other);
  }
  // JSON's non-negative integers arrive here.
  bool number_unsigned(number_unsigned_t number) {
    if (building()) return builder_->number_unsigned(number);
    return scalar(number == number_unsigned_t{JsonData::call} ? Kind::one : Kind::other);
  }
  bool number_float(number_float_t number, const string_t& text) {
    if (building()) return builder_->number_float(number, text);
    return scalar(Kind::other);
  }
  bool string(string_t& text) {
    if (building()) return builder_->string(text);
    if (reading(Member::name)) name_ = std::move(text);
    return scalar(Kind::text);
  }
  bool binary(binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t size) {
    if (building()) return ++buildDepth_, builder_->start_object(size);
    if (skipDepth_ > 0) return ++skipDepth_, true;
    if (depth_ == 0) {
      depth_ = 1;  // the envelope
      return true;
    }
    if (!reading(Member::content)) return skip();
    forgetContent();
    contentIsObject_ = true;
    depth_ = 2;
    return true;
  }
  bool start_array(std::size_t size) {
    if (building()) return ++buildDepth_, builder_->start_array(size);
    if (skipDepth_ > 0) return ++skipDepth_, true;
    if (!reading(Member::arguments)) return skip();
    arguments_ = Json();
    argumentsForm_ = Arguments::list;
    builder_.emplace(arguments_, false);
    buildDepth_ = 1;
    return builder_->start_array(size);
  }
  bool key(string_t& name) {
    if (building()) return builder_->key(name);
    if (skipDepth_ > 0) return true;
    if (depth_ == 1) member_ = name == "type" ? Member::type : name == "content" ? Member::content : Member::other;
    if (depth_ == 2) member_ = name == "name" ? Member::name : name == "arguments" ? Member::arguments : Member::other;
    return true;
  }
  bool end_object() {
    if (building()) return close(builder_->end_object());
    if (skipDepth_ > 0) return --skipDepth_, true;
    --depth_;
    member_ = Member::other;
    return true;
  }
  bool end_array() {
    if (building()) return close(builder_->end_array());
    return --skipDepth_, true;  // the only arrays read without building are passed over
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The call, once the whole text was read.
  std::optional<LauncherCall> call(int32_t id) {
    if (!typeIsCall_ || !contentIsObject_ || !nameIsText_ || argumentsForm_ == Arguments::invalid) return std::nullopt;
    LauncherCall result;
    result.id = id;
    result.name = std::move(name_);
    if (argumentsForm_ == Arguments::list) result.arguments = std::move(arguments_);
    return result;
  }

 private:
  enum class Member { other, type, content, name, arguments };
  enum class Kind { null, one, text, other, container };
  enum class Arguments { none, list, invalid };  // none: missing or null

  bool building() const { return buildDepth_ > 0; }
  // Whether the value now starting is that member: type and content of the envelope, name and
  // arguments of the content.
  bool reading(Member member) const {
    if (skipDepth_ > 0 || member_ != member) return false;
    return (member == Member::type || member == Member::content) ? depth_ == 1 : depth_ == 2;
  }
  // A value other than the content object or the arguments list settles the member it is.
  bool scalar(Kind kind) {
    if (skipDepth_ > 0) return true;
    if (depth_ == 0) return false;  // the text is not an object
    if (reading(Member::type)) typeIsCall_ = kind == Kind::one;
    if (reading(Member::content)) {
      forgetContent();
      contentIsObject_ = false;
    }
    if (reading(Member::name)) nameIsText_ = kind == Kind::text;
    if (reading(Member::arguments)) argumentsForm_ = kind == Kind::null ? Arguments::none : Arguments::invalid;
    return true;
  }
  // A container passed over, members and all.
  bool skip() {
    if (!scalar(Kind::container)) return false;
    skipDepth_ = 1;
    return true;
  }
  bool close(bool closed) {
    if (closed && --buildDepth_ == 0) builder_.reset();
    return closed;
  }
  void forgetContent() {
    nameIsText_ = false;
    name_.clear();
    argumentsForm_ = Arguments::none;
  }

  int depth_ = 0;       // 1 inside the envelope, 2 inside its content object
  int skipDepth_ = 0;   // containers open that are passed over
  int buildDepth_ = 0;  // containers open in the arguments
  Member member_ = Member::other;
  bool typeIsCall_ = false;
  bool contentIsObject_ = false;
  bool nameIsText_ = false;
  std::string name_;
  Arguments argumentsForm_ = Arguments::none;
  Json arguments_;
  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> builder_;
};

// A reader for the plain JSON of everyday calls: texts of printable ASCII without escapes, integers
// of up to 18 digits and the three literals. Within that plain JSON it hands `sax` the very events the
// library's parser would, in the same order; at anything else, or any fault, it gives up, for the
// library's parser to read the whole text again and rule on it.
template <typename Sax>
class PlainJson {
 public:
  enum class Outcome { read, refused, unsure };  // refused: `sax` refused an event

  static Outcome read(std::string_view text, Sax& sax) {
    PlainJson reader(text, sax);
    if (!reader.value()) return reader.outcome_;
    reader.skipSpace();
    return reader.at_ == reader.end_ ? Outcome::read : Outcome::unsure;
  }

 private:
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);  // as the library's parser says it
  static constexpr std::size_t kLargestDigits = 18;                          // fits in 63 bits whatever the digits

  PlainJson(std::string_view text, Sax& sax) : at_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  // Each answers false to stop, with the reason in outcome_.
  bool value() {
    skipSpace();
    if (at_ == end_) return unsure();
    switch (*at_) {
      case '{': return object();
      case '[': return array();
      case '"': {
        std::string text;
        return string(text) && accepted(sax_.string(text));
      }
      case 't': return literal("true") && accepted(sax_.boolean(true));
      case 'f': return literal("false") && accepted(sax_.boolean(false));
      case 'n': return literal("null") && accepted(sax_.null());
      default: return number();
    }
  }
  bool object() {
    ++at_;
    if (!accepted(sax_.start_object(kUnknownSize))) return false;
    if (next('}')) return accepted(sax_.end_object());
    for (;;) {
      skipSpace();
      if (at_ == end_ || *at_ != '"') return unsure();
      std::string key;
      if (!string(key) || !accepted(sax_.key(key))) return false;
      if (!next(':')) return unsure();
      if (!value()) return false;
      if (next(',')) continue;
      if (next('}')) return accepted(sax_.end_object());
      return unsure();
    }
  }
  bool array() {
    ++at_;
    if (!accepted(sax_.start_array(kUnknownSize))) return false;
    if (next(']')) return accepted(sax_.end_array());
    for (;;) {
      if (!value()) return false;
      if (next(',')) continue;
      if (next(']')) return accepted(sax_.end_array());
      return unsure();
    }
  }
  bool string(std::string& out) {
    const char* start = ++at_;
    for (; at_ != end_; ++at_) {
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        out.assign(start, at_++);
        return true;
      }
      if (byte < 0x20 || byte >= 0x80 || byte == '\\') return unsure();
    }
    return unsure();
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) {
      return unsure();
    }
    at_ += word.size();
    return true;
  }
  bool number() {
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    const char* digits = at_;
    uint64_t number = 0;
    for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_) number = number * 10 + static_cast<uint64_t>(*at_ - '0');
    const auto count = static_cast<std::size_t>(at_ - digits);
    if (count == 0 || count > kLargestDigits || (count > 1 && *digits == '0')) return unsure();
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return unsure();
    // As the library's parser reads them: a minus makes a signed integer (-0 too), none an unsigned one.
    if (negative) return accepted(sax_.number_integer(-static_cast<int64_t>(number)));
    return accepted(sax_.number_unsigned(number));
  }

  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  // Steps over `mark` (after white space) when it comes next.
  bool next(char mark) {
    skipSpace();
    if (at_ == end_ || *at_ != mark) return false;
    ++at_;
    return true;
  }
  bool accepted(bool ok) {
    if (!ok) outcome_ = Outcome::refused;
    return ok;
  }
  bool unsure() {
    outcome_ = Outcome::unsure;
    return false;
  }

  const char* at_;
  const char* const end_;
  Sax& sax_;
  Outcome outcome_ = Outcome::unsure;
};

}  // namespace

std::optional<Frame> parseFrame(const void* bytes, std::size_t length) {
  Frame frame;
  const auto text = envelopeText(bytes, length, frame.id);
  if (!text) return std::nullopt;
  nlohmann::ordered_json envelope = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return std::nullopt;
  auto type = envelope.find("type");
  if (type == envelope.end() || !type->is_number_integer()) return std::nullopt;
  int64_t typeValue = type->get<int64_t>();
  if (typeValue != JsonData::reply && typeValue != JsonData::call) return std::nullopt;
  frame.type = static_cast<int>(typeValue);
  auto content = envelope.find("content");
  if (content == envelope.end()) return std::nullopt;
  frame.content = std::move(*content);
  return frame;
}

std::optional<LauncherCall> parseLauncherCall(const void* bytes, std::size_t length) {
  int32_t id = 0;
  const auto text = envelopeText(bytes, length, id);
  if (!text) return std::nullopt;
  CallReader plain;
  switch (PlainJson<CallReader>::read(*text, plain)) {
    case PlainJson<CallReader>::Outcome::read: return plain.call(id);
    case PlainJson<CallReader>::Outcome::refused: return std::nullopt;
    case PlainJson<CallReader>::Outcome::unsure: break;
  }
  CallReader reader;
  if (!nlohmann::json::sax_parse(*text, &reader)) return std::nullopt;
  return reader.call(id);
}

StudioNotice parseStudioNotice(std::string_view text) {
  using Kind = StudioNotice::Kind;
  if (!jsonNestingWithin(text)) return {Kind::tooDeep, {}, {}};
  const nlohmann::json notice = nlohmann::json::parse(text, nullptr, false);
  const auto name = notice.is_object() ? notice.find("name") : notice.end();
  if (notice.is_discarded() || !notice.is_object() || name == notice.end() || !name->is_string()) {
    return {Kind::unreadable, {}, "The studio's notice is not a JSON object with a text \"name\""};
  }
  if (name->get_ref<const std::string&>() != "Save") return {Kind::other, {}, {}};
  const auto gameId = notice.find("gameId");
  if (gameId == notice.end() || !gameId->is_string()) {
    return {Kind::unreadable, {}, "The studio's \"Save\" notice has no text \"gameId\""};
  }
  return {Kind::save, gameId->get<std::string>(), {}};
}

}  // namespace dorvel::zyn
