// Chat records as read back from disk: the framed record bytes of every box record type (the first
// input byte picks the type) and the tag-keyed JSON of the nested chat records a message keeps. A
// record that reads writes bytes that read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dorvel/persistence/box_records.h"
#include "murmel/src/model/tag_json.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <typename Record>
void recordRoundTrip(std::string_view bytes) {
  const auto record = Record::fromBytes(bytes);
  if (!record) return;
  const std::string written = record->toBytes();
  const auto again = Record::fromBytes(written);
  FUZZ_REQUIRE(again && again->toBytes() == written);
}

template <typename Proto>
void tagJsonRoundTrip(std::string_view text) {
  Proto record;
  if (!murmel::readTagJson(text, record).ok) return;
  const std::string written = murmel::writeTagJson(record);
  Proto again;
  FUZZ_REQUIRE(murmel::readTagJson(written, again).ok);
  FUZZ_REQUIRE(murmel::writeTagJson(again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace dorvel::box;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 11) {
    case 0: recordRoundTrip<UserPersistence>(rest); break;
    case 1: recordRoundTrip<ContactBox>(rest); break;
    case 2: recordRoundTrip<ChannelBox>(rest); break;
    case 3: recordRoundTrip<FriendRequestBox>(rest); break;
    case 4: recordRoundTrip<ChannelMemberBox>(rest); break;
    case 5: {
      recordRoundTrip<MessageBox>(rest);
      // A stored message becomes a chat message, reading its nested records' JSON.
      if (const auto message = MessageBox::fromBytes(rest)) (void)message->toMessage();
      break;
    }
    case 6: recordRoundTrip<LastUpdateBox>(rest); break;
    case 7: recordRoundTrip<CachedImageBox>(rest); break;
    case 8: tagJsonRoundTrip<Murmel::MessageMeta>(rest); break;
    case 9: tagJsonRoundTrip<Murmel::RichSpans>(rest); break;
    case 10: tagJsonRoundTrip<Murmel::NoticeData>(rest); break;
  }
  return 0;
}
