/*
 * Checks the byte format of a stored record by writing fields with RecordWriter and reading them
 * back with RecordFields, then by parsing damaged bytes. Parsing is all or nothing: a malformed
 * record gives no fields at all, while a missing or differently typed field in a good record gives
 * an empty optional.
 */
#include <gtest/gtest.h>

#include "dorvel/persistence/box_record.h"

namespace {

using dorvel::box::DateTime;
using dorvel::box::RecordFields;
using dorvel::box::RecordWriter;

TEST(BoxRecord, EveryValueKindRoundTrips) {
  // The odd microsecond count would expose rounding to milliseconds.
  const DateTime when{std::chrono::microseconds(1'678'179'903'123'456)};
  const std::string bytes = RecordWriter(5)
                                .text(0, std::string("caf\xc3\xa9\0x", 7))
                                .integer(1, -9'007'199'254'740'993)
                                .boolean(2, true)
                                .dateTime(3, when)
                                .null(4)
                                .finish();
  const auto fields = RecordFields::parse(bytes);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->text(0), std::string("caf\xc3\xa9\0x", 7));
  EXPECT_EQ(fields->integer(1), -9'007'199'254'740'993);
  EXPECT_EQ(fields->boolean(2), true);
  EXPECT_EQ(fields->dateTime(3), when);
  EXPECT_TRUE(fields->has(4));
  EXPECT_FALSE(fields->boolean(4)) << "null is no boolean";
  EXPECT_FALSE(fields->integer(0)) << "a text is no integer";
  EXPECT_FALSE(fields->has(5));
  EXPECT_FALSE(fields->text(5)) << "no field past the last";
}

TEST(BoxRecord, UnknownIndicesAreKeptAndLaterDuplicatesWin) {
  // The count of 3 is the number of fields written, not of distinct indices: 0, 42 and 0 again.
  const std::string bytes = RecordWriter(3).integer(0, 1).text(42, "new").integer(0, 2).finish();
  const auto fields = RecordFields::parse(bytes);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->integer(0), 2);
  EXPECT_EQ(fields->text(42), "new");
}

TEST(BoxRecord, EveryTruncationFailsCleanly) {
  const std::string bytes = RecordWriter(3).text(0, "hello").integer(1, 7).boolean(2, false).finish();
  // Starts with empty input and stops one byte short of the whole record, which must parse.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(RecordFields::parse(std::string_view(bytes).substr(0, length))) << "length " << length;
  }
  EXPECT_TRUE(RecordFields::parse(bytes));
}

TEST(BoxRecord, HostileBytesAreRejected) {
  // A record is a count byte, then an index, a kind and a value per field; a text starts with an
  // eight-byte little-endian length. The explicit sizes are needed because the literals contain
  // zero bytes.
  const std::string cases[] = {
      std::string("\x01\x00\x09", 3),                                   // unknown value kind
      std::string("\x01\x00\x03\xff\xff\xff\xff\xff\xff\xff\x7f", 11),  // text longer than the record
      std::string("\x01\x00\x03\x00\x00\x00\x00\x00\x00\x00\x80", 11),  // negative text length
      std::string("\x02\x00\x00", 3),                                   // fewer fields than counted
  };
  for (const auto& bytes : cases) EXPECT_FALSE(RecordFields::parse(bytes));
}

}  // namespace
