// The gateway schema on the wire: field numbers, types and labels of every message, the enumeration
// numbers, the 28 method paths, and golden bytes for the encodings that are easy to get wrong.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvan/src/gateway.grpc.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// The tests here compare the generated protobuf code with tables written out by hand, so any
// change to the schema that alters the wire format or the names has to be made in both places. One
// part reads descriptors from the generated pool and checks messages, enumerations and service
// methods against the tables. The other serializes messages and compares exact bytes, or parses
// handmade bytes and checks what the fields read as. The helper here builds such byte strings one
// value at a time, so zero bytes inside them are kept.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// "name:number:type" per field, in number order; "*" after the type marks a repeated field and
// message or enumeration fields name their type.
std::string describe(const Descriptor& message) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < message.field_count(); ++i) fields.push_back(message.field(i));
  // Descriptors list fields in declaration order. Sorting by number makes the text independent of
  // how the schema file is arranged.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  std::ostringstream out;
  for (const FieldDescriptor* field : fields) {
    // The stream position is still 0 before the first field, so the separator goes between entries
    // and not in front.
    if (out.tellp() > 0) out << ' ';
    out << field->name() << ':' << field->number() << ':';
    // These type lookups return null for fields of another kind, so scalars fall through to the
    // last branch. There the name is the schema's own, which keeps sint32 and int32 apart although
    // both are the same C++ type.
    if (field->message_type()) {
      out << field->message_type()->full_name();
    } else if (field->enum_type()) {
      out << field->enum_type()->full_name();
    } else {
      out << field->type_name();
    }
    // A repeated string screenshots with number 6 therefore reads screenshots:6:string*. The check
    // after it adds a test failure of its own, apart from the comparison of the returned text.
    if (field->is_repeated()) out << '*';
    // proto3 singular fields carry no presence of their own.
    EXPECT_FALSE(field->has_presence() && !field->message_type()) << message.full_name() << "." << field->name();
  }
  return out.str();
}

// One message by its full name, with the outer message and a dot in front when nested, and the
// text describe must return for it.
struct MessageCase {
  const char* name;
  const char* fields;
};

// The texts are compared exactly, so entries must stay in number order with single spaces between
// them, also where a string is split over several lines. Two fields named maxPlayer share number
// 4118 but not a type: it is a double in Game and an int32 in UpdateGameInfoArgs.
const MessageCase kMessages[] = {
    {"User",
     "id:1:string username:2:string email:3:string nickname:4:string avatar:5:string dob:6:string "
     "countryCode:7:string gender:8:Gender description:9:string suspended:10:bool deactivated:11:bool "
     "type:12:string"},
    {"SignInArgs", "email:1:string password:2:string"},
    {"SignInReply", "accessToken:1:string userId:2:string"},
    {"CheckTokenArgs", "accessToken:1:string"},
    {"CheckTokenReply", "valid:1:bool"},
    {"GetUserArgs", "userId:1:string"},
    {"GetUserReply", "value:1:User"},
    {"RequestTokenArgs", "client:1:RequestTokenArgs.Client"},
    {"RequestTokenReply", "token:1:string"},
    {"ChangeUsernameArgs", "userId:1:string username:2:string"},
    {"ChangeUsernameReply", "userId:1:string"},
    {"ChangeUserInfoArgs", "userId:1:string nickname:2:string description:3:string"},
    {"ChangeUserInfoReply", "success:1:bool"},
    {"GetProfileArgs", "id:1:string type:2:string"},
    {"GetProfileReply", "success:1:bool user:2:User message:3:string code:4:string"},
    {"FeedbackArgs",
     "email:1:string category:2:string message:3:string version:4:string type:5:string "
     "screenshots:6:string*"},
    {"FeedbackReply", "success:1:bool message:2:string code:3:string"},
    {"GetMediaPresignedUrlArgs", "fileName:1:string"},
    {"GetMediaPresignedUrlReply", "success:1:bool presignedUrl:2:string url:3:string"},
    {"GetDesktopVersionArgs", "platform:1:GetDesktopVersionArgs.Platform"},
    {"GetDesktopVersionReply",
     "updaterBitsVersionInfo:1:GetDesktopVersionReply.BitsVersionInfo "
     "studioBitsVersionInfo:2:GetDesktopVersionReply.BitsVersionInfo "
     "desktopBitsVersionInfo:3:GetDesktopVersionReply.BitsVersionInfo "
     "launcherBitsVersionInfo:4:GetDesktopVersionReply.BitsVersionInfo"},
    {"GetDesktopVersionReply.BitsVersionInfo",
     "exist:1:bool version:2:string endpoint:3:string "
     "files:4:GetDesktopVersionReply.File* changeLog:5:string"},
    {"GetDesktopVersionReply.File", "path:1:string* hash:2:string size:3:sint32 attributes:4:string link:5:string"},
    {"Media", "mime:1:string url:2:string"},
    {"GameScene", "name:1:string showName:2:string version:3:string"},
    {"GameAssetItem", "name:1:string url:2:string price:3:double id:4:string"},
    {"Game",
     "id:1:string name:2:string iconImage:3:string mainImage:4:string featured:5:Media* "
     "description:6:string categoryName:7:string status:8:string contentHash:9:string "
     "contentUri:4096:string scenes:4097:GameScene* categorySlug:4098:string creatorName:4099:string "
     "createdTime:4100:google.protobuf.Timestamp updatedTime:4101:google.protobuf.Timestamp "
     "tag:4102:string* rejectedReason:4103:string defaultFeatured:4104:Media* mobileFeatured:4105:Media* "
     "guid:4112:string ownerId:4113:string viewCount:4114:double playerCount:4115:double "
     "ownerType:4116:string mobileReady:4117:bool maxPlayer:4118:double emptyGame:4119:bool"},
    {"GetGamesArgs", "userId:1:string type:2:string"},
    {"GetGamesReply", "values:1:Game*"},
    {"GetGameByIdArgs", "gameId:1:string"},
    {"GetGameByIdReply", "success:1:bool values:2:Game*"},
    {"GetGameByUuidArgs", "uuid:1:string"},
    {"GetGameByUuidReply", "success:1:bool value:2:Game message:3:string code:4:string"},
    {"SearchGameByIdArgs", "gameId:1:string"},
    {"SearchGameByIdReply", "game:1:Game success:2:bool"},
    {"ExploreGamesArgs", "start:1:sint32 count:2:sint32"},
    {"ExploreGamesReply", "values:1:Game*"},
    {"CreateDraftGameArgs", "name:1:string category:2:string categoryId:3:string"},
    {"CreateDraftGameReply", "succeed:1:bool gameId:2:string message:3:string code:4:string"},
    {"UpdateGameInfoArgs",
     "id:1:string name:2:string defaultUrl:3:string* desktopUrl:4:string* "
     "mobileUrl:5:string* description:6:string tag:7:string* maxPlayer:4118:int32"},
    {"UpdateGameInfoReply", "succeed:1:bool message:2:string code:3:string detail:4:string"},
    {"PublishDraftGameArgs", "gameId:1:string"},
    {"PublishDraftGameReply", "succeed:1:bool statusCode:2:sint32 message:3:string code:4:string detail:5:string"},
    {"DeleteDraftGameArgs", "id:1:string"},
    {"DeleteDraftGameReply", "succeed:1:bool message:2:string code:3:string detail:4:string"},
    {"BackupToDraftGameArgs", "gameId:1:string"},
    {"BackupToDraftGameReply", "success:1:bool message:2:string code:3:string detail:4:string"},
    {"DeprecatePublishGameArgs", "gameId:1:string"},
    {"DeprecatePublishGameReply", "succeed:1:bool message:2:string code:3:string detail:4:string"},
    {"DeleteGameArgs", "id:1:string"},
    {"DeleteGameReply", "succeed:1:bool message:2:string code:3:string detail:4:string"},
    {"BatchDeleteGameArgs", "gameIds:1:string*"},
    {"BatchDeleteGameReply", "success:1:bool"},
    {"RefreshGuidArgs", "gameId:1:string"},
    {"RefreshGuidReply", "success:1:bool guid:2:string message:3:string code:4:string"},
    {"IncreaseGameViewCountArgs", "gameId:1:string"},
    {"IncreaseGameViewCountReply", "success:1:bool"},
    {"GetGameItemsArgs", "gameId:1:string userId:2:string"},
    {"GetGameItemsReply", "success:1:bool items:2:GameAssetItem* message:3:string code:4:string"},
    {"GrantGameAssetsArgs", "userId:1:string itemId:2:string*"},
    {"GrantGameAssetsReply", "success:1:bool items:2:GameAssetItem* message:3:string code:4:string"},
    {"Template",
     "id:1:string ownerId:2:string mainImage:3:string name:4:string shortDescription:5:string "
     "status:6:string createdTime:7:google.protobuf.Timestamp updatedTime:8:google.protobuf.Timestamp "
     "createdBy:9:string updatedBy:10:string categoryId:11:string"},
    {"GetTemplateArgs", "orderBy:1:OrderBy asc:2:bool start:3:int32 count:4:int32"},
    {"GetTemplateReply", "values:1:Template* total:2:double"},
    {"google.protobuf.Timestamp", "seconds:1:int64 nanos:2:int32"},
};

TEST(GatewaySchema, EveryMessageHasItsFieldsNumbersTypesAndLabels) {
  for (const MessageCase& message : kMessages) {
    // The lookup returns null for a name the generated code does not register, so the assertion
    // has to come before the descriptor is used.
    const Descriptor* descriptor = DescriptorPool::generated_pool()->FindMessageTypeByName(message.name);
    ASSERT_NE(descriptor, nullptr) << message.name;
    EXPECT_EQ(describe(*descriptor), message.fields) << message.name;
    // No package: the full name is the bare (or nested) name, and JSON names are the field names.
    EXPECT_EQ(descriptor->full_name(), message.name);
    // By default protobuf derives the JSON name by dropping underscores and capitalizing the
    // letter after each. A field renamed to snake case would thus differ from its JSON name and
    // fail here.
    for (int i = 0; i < descriptor->field_count(); ++i) {
      EXPECT_EQ(descriptor->field(i)->json_name(), descriptor->field(i)->name());
    }
  }
}

// The values are listed in declaration order, because the test compares them by index.
struct EnumCase {
  const char* enumeration;
  std::vector<std::pair<const char*, int>> values;
};

TEST(GatewaySchema, EnumerationNumbers) {
  const EnumCase cases[] = {
      {"Gender", {{"kMale", 0}, {"kFemale", 1}, {"kNonBinary", 2}}},
      {"RequestTokenArgs.Client", {{"kLauncher", 0}, {"kStudio", 1}}},
      {"GetDesktopVersionArgs.Platform", {{"kWindows", 0}, {"kMacos", 1}, {"kLinux", 2}}},
      {"OrderBy", {{"priority", 0}}},
  };
  for (const EnumCase& c : cases) {
    const auto* descriptor = DescriptorPool::generated_pool()->FindEnumTypeByName(c.enumeration);
    ASSERT_NE(descriptor, nullptr) << c.enumeration;
    // The count must match before the loop indexes both lists. It also makes a value added to the
    // schema fail until it is listed here.
    ASSERT_EQ(descriptor->value_count(), static_cast<int>(c.values.size())) << c.enumeration;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(descriptor->value(static_cast<int>(i))->name(), c.values[i].first);
      EXPECT_EQ(descriptor->value(static_cast<int>(i))->number(), c.values[i].second);
    }
  }
}

// One method as the path used on the wire, with the full names of its request and reply types.
struct MethodCase {
  const char* path;
  const char* request;
  const char* reply;
};

// Rows follow the order in which the service declares its methods, since row i is compared with
// method i. Most message names repeat the method's name, but GetTemplates uses GetTemplateArgs and
// GetTemplateReply.
TEST(GatewaySchema, TheTwentyEightMethodsWithTheirPathsAndTypes) {
  const MethodCase methods[] = {
      {"/Gateway/SignIn", "SignInArgs", "SignInReply"},
      {"/Gateway/CheckToken", "CheckTokenArgs", "CheckTokenReply"},
      {"/Gateway/GetUser", "GetUserArgs", "GetUserReply"},
      {"/Gateway/RequestToken", "RequestTokenArgs", "RequestTokenReply"},
      {"/Gateway/ChangeUsername", "ChangeUsernameArgs", "ChangeUsernameReply"},
      {"/Gateway/ChangeUserInfo", "ChangeUserInfoArgs", "ChangeUserInfoReply"},
      {"/Gateway/GetProfile", "GetProfileArgs", "GetProfileReply"},
      {"/Gateway/Feedback", "FeedbackArgs", "FeedbackReply"},
      {"/Gateway/GetMediaPresignedUrl", "GetMediaPresignedUrlArgs", "GetMediaPresignedUrlReply"},
      {"/Gateway/GetDesktopVersion", "GetDesktopVersionArgs", "GetDesktopVersionReply"},
      {"/Gateway/GetGames", "GetGamesArgs", "GetGamesReply"},
      {"/Gateway/GetGameById", "GetGameByIdArgs", "GetGameByIdReply"},
      {"/Gateway/GetGameByUuid", "GetGameByUuidArgs", "GetGameByUuidReply"},
      {"/Gateway/SearchGameById", "SearchGameByIdArgs", "SearchGameByIdReply"},
      {"/Gateway/ExploreGames", "ExploreGamesArgs", "ExploreGamesReply"},
      {"/Gateway/IncreaseGameViewCount", "IncreaseGameViewCountArgs", "IncreaseGameViewCountReply"},
      {"/Gateway/CreateDraftGame", "CreateDraftGameArgs", "CreateDraftGameReply"},
      {"/Gateway/UpdateGameInfo", "UpdateGameInfoArgs", "UpdateGameInfoReply"},
      {"/Gateway/PublishDraftGame", "PublishDraftGameArgs", "PublishDraftGameReply"},
      {"/Gateway/DeleteDraftGame", "DeleteDraftGameArgs", "DeleteDraftGameReply"},
      {"/Gateway/BackupToDraftGame", "BackupToDraftGameArgs", "BackupToDraftGameReply"},
      {"/Gateway/DeprecatePublishGame", "DeprecatePublishGameArgs", "DeprecatePublishGameReply"},
      {"/Gateway/DeleteGame", "DeleteGameArgs", "DeleteGameReply"},
      {"/Gateway/BatchDeleteGame", "BatchDeleteGameArgs", "BatchDeleteGameReply"},
      {"/Gateway/RefreshGuid", "RefreshGuidArgs", "RefreshGuidReply"},
      {"/Gateway/GetGameItems", "GetGameItemsArgs", "GetGameItemsReply"},
      {"/Gateway/GrantGameAssets", "GrantGameAssetsArgs", "GrantGameAssetsReply"},
      {"/Gateway/GetTemplates", "GetTemplateArgs", "GetTemplateReply"},
  };
  // This name comes from the generated gRPC code, while the checks below read the protobuf
  // descriptor, so both sources have to agree that there is no package prefix.
  EXPECT_STREQ(Gateway::service_full_name(), "Gateway");
  const auto* service = DescriptorPool::generated_pool()->FindServiceByName("Gateway");
  ASSERT_NE(service, nullptr);
  // This has to stop the test on a mismatch, because the loop uses the service's method count to
  // index the table.
  ASSERT_EQ(service->method_count(), 28);
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    // A gRPC path is a slash, the full service name, a slash and the method name, which gives
    // /Gateway/SignIn for the first row.
    EXPECT_EQ("/" + service->full_name() + "/" + method->name(), methods[i].path);
    EXPECT_EQ(method->input_type()->full_name(), methods[i].request) << methods[i].path;
    EXPECT_EQ(method->output_type()->full_name(), methods[i].reply) << methods[i].path;
    // Both directions must be single messages; a streaming method would need a different kind of
    // call from clients.
    EXPECT_FALSE(method->client_streaming() || method->server_streaming()) << methods[i].path;
  }
}

// A serialized message beside the bytes it must equal, with a label that is printed on failure.
struct GoldenCase {
  const char* what;
  std::string encoded;
  std::string expected;
};

TEST(GatewaySchema, GoldenBytes) {
  // Zig-zag maps n to 2n for n >= 0, so 60 becomes 120 (0x78) and 39 becomes 78 (0x4E). The tags
  // 0x08 and 0x10 are fields 1 and 2 with the varint wire type: the number shifted left by three
  // bits, plus 0.
  ExploreGamesArgs explore;
  explore.set_start(60);
  explore.set_count(39);
  // Negative values map to -2n - 1, so -1 becomes 1 and takes a single byte.
  ExploreGamesArgs exploreNegative;
  exploreNegative.set_start(-1);
  GetDesktopVersionReply::File file;
  // Zig-zag doubles 1024 to 2048, which needs two varint bytes: the low seven bits are 0, giving
  // 0x80 with the continuation bit, and the rest is 16, giving 0x10.
  file.set_size(1024);
  GetDesktopVersionReply::File negativeSize;
  // The lowest int32 is written as a subtraction because 2147483648 does not fit in an int.
  // Zig-zag turns it into 4294967295, the largest 32-bit value, which takes five varint bytes.
  negativeSize.set_size(-2147483647 - 1);
  PublishDraftGameReply publish;
  // Zig-zag gives 3 for -2; a plain int32 would take ten bytes instead.
  publish.set_statuscode(-2);
  UpdateGameInfoArgs update;
  // The tag is 4118 * 8 + 0 = 32944, which as a varint is 0xB0 0x81 0x02. The value 8 stays 0x08
  // because int32 is not zig-zagged; as sint32 it would be 0x10.
  update.set_maxplayer(8);
  UpdateGameInfoArgs updateNegative;
  // A negative int32 is sign-extended to 64 bits before encoding, which gives nine bytes of 0xFF
  // and a final 0x01.
  updateNegative.set_maxplayer(-1);
  Game content;
  // Wire type 2 marks a length-delimited value, so the tag is 4096 * 8 + 2 = 32770, or 0x82 0x80
  // 0x02, followed by length 1 and the character.
  content.set_contenturi("u");
  Game players;
  // The same number 4118 has a different first tag byte here, 0xB1 instead of 0xB0, because a
  // double uses wire type 1. The value 1.0 follows as eight little-endian bytes ending in 0xF0
  // 0x3F.
  players.set_maxplayer(1.0);
  Game flags;
  flags.set_emptygame(true);
  GetTemplateArgs templates;
  // The order value is 0 and asc is false, both proto3 defaults, so neither is written and the
  // bytes begin with field 3. Start 3 and count 100 appear as they are, 0x03 and 0x64, unlike the
  // zig-zagged pair in ExploreGamesArgs.
  templates.set_orderby(priority);
  templates.set_asc(false);
  templates.set_start(3);
  templates.set_count(100);
  GetDesktopVersionArgs linux;
  linux.set_platform(GetDesktopVersionArgs::kLinux);
  SearchGameByIdReply search;
  // The nested game is encoded first as three bytes, 0x0A 0x01 and the letter, and then wrapped in
  // tag 0x0A with length 3. The flag follows as field 2.
  search.mutable_game()->set_id("g");
  search.set_success(true);
  FeedbackArgs feedback;
  feedback.add_screenshots("a");
  // An empty string is left out as a singular field but kept as a repeated element, as tag 0x32
  // with length 0, so the receiver still counts two entries.
  feedback.add_screenshots("");

  const GoldenCase cases[] = {
      {"sint32 start and count are zig-zag", explore.SerializeAsString(), bytes({0x08, 0x78, 0x10, 0x4E})},
      {"sint32 -1 is zig-zag 1", exploreNegative.SerializeAsString(), bytes({0x08, 0x01})},
      {"File.size is sint32", file.SerializeAsString(), bytes({0x18, 0x80, 0x10})},
      {"File.size at the bottom of the range", negativeSize.SerializeAsString(),
       bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"statusCode is sint32", publish.SerializeAsString(), bytes({0x10, 0x03})},
      {"maxPlayer 4118 as a plain varint", update.SerializeAsString(), bytes({0xB0, 0x81, 0x02, 0x08})},
      {"a negative int32 takes ten bytes", updateNegative.SerializeAsString(),
       bytes({0xB0, 0x81, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"contentUri at 4096", content.SerializeAsString(), bytes({0x82, 0x80, 0x02, 0x01, 'u'})},
      {"Game.maxPlayer 4118 is a double", players.SerializeAsString(),
       bytes({0xB1, 0x81, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F})},
      {"emptyGame at 4119", flags.SerializeAsString(), bytes({0xB8, 0x81, 0x02, 0x01})},
      {"template start and count are not zig-zag", templates.SerializeAsString(), bytes({0x18, 0x03, 0x20, 0x64})},
      {"the Linux platform is 2", linux.SerializeAsString(), bytes({0x08, 0x02})},
      {"game first, flag second", search.SerializeAsString(), bytes({0x0A, 0x03, 0x0A, 0x01, 'g', 0x10, 0x01})},
      {"one entry per repeated string, empty ones too", feedback.SerializeAsString(),
       bytes({0x32, 0x01, 'a', 0x32, 0x00})},
  };
  // The strings are compared with their lengths, so the zero bytes inside the double count too.
  for (const GoldenCase& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.what;
}

// Absent fields are not an error in proto3, so readers must cope with replies that leave out some
// or all of their content.
TEST(GatewaySchema, EmptyRepliesReadAsDefaults) {
  GetUserReply user;
  // Zero bytes are a valid encoding of a message with every field at its default. Reading through
  // the absent nested user gives a default instance, so no null check is needed.
  ASSERT_TRUE(user.ParseFromString(""));
  EXPECT_EQ(user.value().id(), "");
  CheckTokenReply token;
  ASSERT_TRUE(token.ParseFromString(""));
  EXPECT_FALSE(token.valid());

  GetDesktopVersionReply versions;
  ASSERT_TRUE(versions.ParseFromString(bytes({0x0A, 0x02, 0x08, 0x01})));  // only the updater, exist = true
  EXPECT_TRUE(versions.updaterbitsversioninfo().exist());
  // The other version entries were not sent, yet they can be read and report exist = false, no
  // version and no files. A caller therefore has to look at exist before using the rest.
  EXPECT_FALSE(versions.studiobitsversioninfo().exist());
  EXPECT_EQ(versions.studiobitsversioninfo().version(), "");
  EXPECT_EQ(versions.studiobitsversioninfo().files_size(), 0);

  SearchGameByIdReply search;
  // Field 2 alone sets the flag, so a reply can claim success while its game reads as empty.
  ASSERT_TRUE(search.ParseFromString(bytes({0x10, 0x01})));
  EXPECT_TRUE(search.success());
  EXPECT_EQ(search.game().id(), "");
}

TEST(GatewaySchema, UnknownFieldsAndEnumerationNumbersDoNotFailDecoding) {
  // The decoder skips the unknown field by its wire type and length, then still reads the id that
  // follows. The tag bytes 0xD2 0x80 0x02 are 4106 * 8 + 2 = 32850.
  Game game;
  // Field 4106 (unused) as a string, then field 1.
  ASSERT_TRUE(game.ParseFromString(bytes({0xD2, 0x80, 0x02, 0x01, 'x', 0x0A, 0x01, 'g'})));
  EXPECT_EQ(game.id(), "g");
  EXPECT_EQ(game.contenturi(), "");
  EXPECT_EQ(game.viewcount(), 0.0);
  EXPECT_FALSE(game.mobileready());

  User user;
  // Gender names only 0 to 2, but proto3 enumerations are open, so 7 is kept as a number instead
  // of being rejected or reset to 0. Code that switches on the value must expect numbers without a
  // name.
  ASSERT_TRUE(user.ParseFromString(bytes({0x40, 0x07, 0x0A, 0x01, 'u'})));  // gender = 7
  EXPECT_EQ(user.id(), "u");
  EXPECT_EQ(static_cast<int>(user.gender()), 7);
}

}  // namespace
