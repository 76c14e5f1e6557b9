#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The values that cross a method channel. Each alternative maps to one type of the standard
// codec, so int32, int64 and float64 stay apart through an encode/decode round trip.
namespace engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
// Ordered by key; keys are values themselves.
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList, EncodableMap>;

// Holds (rather than derives from) the variant: the standard variant's three-way comparison does
// not compile for a type that contains itself.
class EncodableValue {
 public:
  EncodableValue() = default;
  // Without this a string literal would pick the bool alternative.
  EncodableValue(const char* text) : value_(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  template <typename T>
  requires(!std::same_as<std::remove_cvref_t<T>, EncodableValue> && std::constructible_from<EncodableVariant, T&&>)
      EncodableValue(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const EncodableVariant& variant() const { return value_; }
  EncodableVariant& variant() { return value_; }

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }

  template <typename T>
  bool holds() const {
    return std::holds_alternative<T>(value_);
  }
  // The alternative T, or nullptr when the value holds another type.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }
  // The alternative T; asking for the wrong type is a programming error (std::bad_variant_access).
  template <typename T>
  const T& get() const {
    return std::get<T>(value_);
  }

  // An integer of either width widened to 64 bits; empty for any other type. The peer sends a
  // whole number as int32 when it fits, so ids are read through this.
  std::optional<int64_t> asInt64() const;

  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
  // By type first (in the order of the alternatives), then by value.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);

 private:
  EncodableVariant value_;
};

}  // namespace engine
