/*
 * Checks how outgoing chat messages are built and how dates are written as text. Each message
 * builder returns two halves, the body to post and a local copy, and the tests compare them field
 * by field, with one nonce tying the halves together. The date tests first set the process time
 * zone through TZ, because the formatters write local time despite the Utc in their names, and the
 * fixture drops that setting after each test.
 */
#include <gtest/gtest.h>

#include <QTimeZone>
#include <ctime>
#include <optional>
#include <string>

#include "dorvel/murmel_message/date_format.h"
#include "dorvel/murmel_message/message_util.h"
#include "tests/support/test_support.h"

namespace {

TEST(MessageUtil, PlainMessageCarriesTheGivenNonceInBothHalves) {
  const auto message = dorvel::MessageUtil::createPlainMessage("channel-1", "user-1", "nonce-1", "hello");
  EXPECT_EQ(message.postBody.type(), Murmel::PLAIN);
  EXPECT_EQ(message.postBody.channelid(), "channel-1");
  EXPECT_EQ(message.postBody.nonce(), "nonce-1");
  EXPECT_EQ(message.postBody.text(), "hello");
  EXPECT_FALSE(message.postBody.has_meta());

  EXPECT_EQ(message.localMessage.type(), Murmel::PLAIN);
  EXPECT_EQ(message.localMessage.channelid(), "channel-1");
  EXPECT_EQ(message.localMessage.memberid(), "user-1");
  EXPECT_EQ(message.localMessage.nonce(), "nonce-1");
  EXPECT_EQ(message.localMessage.content(), "hello");
  // The local copy starts without an id or a creation time, so the nonce is what identifies it
  // alongside the posted body.
  EXPECT_TRUE(message.localMessage.id().empty());
  EXPECT_FALSE(message.localMessage.has_createdtime());
}

TEST(MessageUtil, MediaMessagesGetFreshNoncesAndShareTheirMeta) {
  Murmel::MessageMeta meta;
  meta.set_mime("application/tolv+ingame");
  meta.set_objectid("object-1");
  (*meta.mutable_extendedproperties())["k"] = "v";
  const auto first = dorvel::MessageUtil::createMediaMessage("channel-1", "user-1", meta);
  const auto second = dorvel::MessageUtil::createMediaMessage("channel-1", "user-1", meta);

  EXPECT_EQ(first.postBody.type(), Murmel::MEDIA);
  EXPECT_EQ(first.localMessage.type(), Murmel::MEDIA);
  EXPECT_EQ(first.postBody.meta().SerializeAsString(), meta.SerializeAsString());
  EXPECT_EQ(first.localMessage.meta().SerializeAsString(), meta.SerializeAsString());
  EXPECT_EQ(first.localMessage.memberid(), "user-1");
  EXPECT_TRUE(first.postBody.text().empty());
  EXPECT_TRUE(first.localMessage.content().empty());

  EXPECT_EQ(first.postBody.nonce(), first.localMessage.nonce());
  EXPECT_NE(first.postBody.nonce(), second.postBody.nonce());
  // A version-4 UUID in text form.
  const std::string& nonce = first.postBody.nonce();
  // A wrong size must end the test here, since the next line indexes the string. In the 8-4-4-4-12
  // layout, index 14 is the first digit of the third group, which holds the version.
  ASSERT_EQ(nonce.size(), 36u);
  EXPECT_EQ(nonce[14], '4');
}

class LocalZone : public ::testing::Test {
 protected:
  void useZone(const char* zone) {
    zone_.emplace("TZ", zone);
    ::tzset();
  }
  void TearDown() override {
    // The variable has to go before tzset runs, because tzset rereads TZ; in the other order the
    // test's zone would linger in the C library.
    zone_.reset();
    ::tzset();
  }

 private:
  std::optional<vellix::test::ScopedVariable> zone_;
};

TEST_F(LocalZone, DatesAreWrittenInLocalTimeWithLeadingZeros) {
  useZone("UTC");
  struct Case {
    QDateTime local;
    const char* day;
    const char* full;
  };
  // Month, day, hour and minute are padded to two digits, but the year is not padded to four: 987
  // stays three digits long.
  const Case cases[] = {
      {QDateTime(QDate(2023, 3, 5), QTime(7, 4)), "2023-03-05", "03/05/2023 07:04"},
      {QDateTime(QDate(2023, 12, 25), QTime(18, 30)), "2023-12-25", "12/25/2023 18:30"},
      {QDateTime(QDate(987, 1, 1), QTime(0, 0)), "987-01-01", "01/01/987 00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dorvel::dateTimeToUtcYYYYMMDD(c.local), c.day);
    EXPECT_EQ(dorvel::dateTimeToUtcFormat(c.local), c.full);
  }
}

TEST_F(LocalZone, AnInstantGivenInUtcShowsTheLocalDay) {
  useZone("Asia/Tokyo");  // UTC+9, no daylight saving
  // 20:15 plus nine hours is 05:15 on the following day, which here also moves the month and the
  // year.
  const QDateTime utc(QDate(2023, 12, 31), QTime(20, 15), QTimeZone::utc());
  EXPECT_EQ(dorvel::dateTimeToUtcYYYYMMDD(utc), "2024-01-01");
  EXPECT_EQ(dorvel::dateTimeToUtcFormat(utc), "01/01/2024 05:15");
}

}  // namespace
