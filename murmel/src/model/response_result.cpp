/*
 * Translates the case of the `result` oneof in a Response into the program's own enumeration, and
 * that enumeration into text. Both lookups scan one constant table, so a case, its enumerator and
 * its printed name stand together in a single row. The functions keep no state and leave the
 * response as it is. Whatever the table lacks comes out as notSet, not as an error.
 */
#include "murmel/src/model/response_result.h"

#include <array>

namespace murmel {
namespace {

using Case = Murmel::Response::ResultCase;

// The text is a view, so it must point at characters that outlive the row; the literals used below
// last as long as the program.
struct CaseRow {
  Case generated;
  Response_Result result;
  std::string_view text;
};

// The array length is deduced from the rows. A new case needs an enumerator in the header and a
// row here: without the row the code still compiles, but whichResult answers notSet for the case
// and toString prints the notSet text.
constexpr std::array kRows{
    CaseRow{Case::RESULT_NOT_SET, Response_Result::notSet, "Response_Result.notSet"},
    CaseRow{Case::kPong, Response_Result::pong, "Response_Result.pong"},
    CaseRow{Case::kError, Response_Result::error, "Response_Result.error"},
    CaseRow{Case::kEmpty, Response_Result::empty, "Response_Result.empty"},
    CaseRow{Case::kBlunt, Response_Result::blunt, "Response_Result.blunt"},
    CaseRow{Case::kVersion, Response_Result::version, "Response_Result.version"},
    CaseRow{Case::kThirdPartyAppId, Response_Result::thirdPartyAppId, "Response_Result.thirdPartyAppId"},
    CaseRow{Case::kFriendRequest, Response_Result::friendRequest, "Response_Result.friendRequest"},
    CaseRow{Case::kContacts, Response_Result::contacts, "Response_Result.contacts"},
    CaseRow{Case::kFriendRequests, Response_Result::friendRequests, "Response_Result.friendRequests"},
    CaseRow{Case::kContactUpdate, Response_Result::contactUpdate, "Response_Result.contactUpdate"},
    CaseRow{Case::kUpdatedContacts, Response_Result::updatedContacts, "Response_Result.updatedContacts"},
    CaseRow{Case::kStrangerRequest, Response_Result::strangerRequest, "Response_Result.strangerRequest"},
    CaseRow{Case::kUserStates, Response_Result::userStates, "Response_Result.userStates"},
    CaseRow{Case::kFriendRequestsWithdraw, Response_Result::friendRequestsWithdraw,
            "Response_Result.friendRequestsWithdraw"},
    CaseRow{Case::kBlocked, Response_Result::blocked, "Response_Result.blocked"},
    CaseRow{Case::kContactsAnyone, Response_Result::contactsAnyone, "Response_Result.contactsAnyone"},
    CaseRow{Case::kChannels, Response_Result::channels, "Response_Result.channels"},
    CaseRow{Case::kChannelMembers, Response_Result::channelMembers, "Response_Result.channelMembers"},
    CaseRow{Case::kChannel, Response_Result::channel, "Response_Result.channel"},
    CaseRow{Case::kJoiningEvents, Response_Result::joiningEvents, "Response_Result.joiningEvents"},
    CaseRow{Case::kMessageCreated, Response_Result::messageCreated, "Response_Result.messageCreated"},
    CaseRow{Case::kUpdatedMessages, Response_Result::updatedMessages, "Response_Result.updatedMessages"},
    CaseRow{Case::kZone, Response_Result::zone, "Response_Result.zone"},
    CaseRow{Case::kSubZone, Response_Result::subZone, "Response_Result.subZone"},
    CaseRow{Case::kSubZoneMessageCreated, Response_Result::subZoneMessageCreated,
            "Response_Result.subZoneMessageCreated"},
    CaseRow{Case::kPeriodToken, Response_Result::periodToken, "Response_Result.periodToken"},
    CaseRow{Case::kTempGroup, Response_Result::tempGroup, "Response_Result.tempGroup"},
    CaseRow{Case::kTempGroupMessageCreated, Response_Result::tempGroupMessageCreated,
            "Response_Result.tempGroupMessageCreated"},
    CaseRow{Case::kTempGroups, Response_Result::tempGroups, "Response_Result.tempGroups"},
    CaseRow{Case::kThirdPartyToken, Response_Result::thirdPartyToken, "Response_Result.thirdPartyToken"},
};

}  // namespace

Response_Result whichResult(const Murmel::Response& response) {
  // For a response holding a pong, the first row does not match, the second does, and the scan
  // ends with Response_Result::pong.
  for (const auto& row : kRows) {
    if (row.generated == response.result_case()) return row.result;
  }
  // Reached when the generated code has a case that no row lists.
  return Response_Result::notSet;
}

// Asks the message itself, so the answer does not depend on the table.
bool hasError(const Murmel::Response& response) { return response.has_error(); }

std::string_view toString(Response_Result result) {
  // The view returned refers to a literal, so a caller may keep it without copying.
  for (const auto& row : kRows) {
    if (row.result == result) return row.text;
  }
  // A value outside the enumeration, such as one made by a cast, still gets a printable text.
  return "Response_Result.notSet";
}

}  // namespace murmel
