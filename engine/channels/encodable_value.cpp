/*
 * Widens integers and compares values by their variants; lists and maps inside a value are
 * compared element by element, back through these same operators.
 */
#include "engine/channels/encodable_value.h"

namespace engine {

std::optional<int64_t> EncodableValue::asInt64() const {
  if (const auto* small = getIf<int32_t>()) return *small;
  if (const auto* large = getIf<int64_t>()) return *large;
  return std::nullopt;
}

bool operator==(const EncodableValue& a, const EncodableValue& b) { return a.value_ == b.value_; }

bool operator<(const EncodableValue& a, const EncodableValue& b) { return a.value_ < b.value_; }

}  // namespace engine
