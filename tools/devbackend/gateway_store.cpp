/*
 * Keeps accounts, sign-in tokens, spaces, templates, uploads and the Linux release manifest in
 * memory, and answers the gateway's calls from them. The constructor seeds the state from a
 * fixture and then restores saved sessions; after that the public methods take one mutex and rely
 * on private lookups that take no lock themselves. A space is an ordered list of versions whose
 * front entry stands for the whole space, so publishing, backing up and deleting drafts keep that
 * order. Uploads take two steps: a call hands out a signed address, and the file server then gives
 * the bytes back with that signature. Issuing a token also rewrites the sessions file when one is
 * configured.
 */
#include "tools/devbackend/gateway_store.h"

#include "platform/posix/descriptor.h"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace vellix::devbackend {

namespace {

// Refusal codes, as numeric texts the way the gateway sends them.
constexpr char kUnknownAccount[] = "1000";
// A code reaches the caller in one of two ways. signIn, getUser, changeUsername and changeUserInfo
// send it as the message of a failed status; most other calls return an OK status and put it in
// the reply's code field through refuse().
constexpr char kWrongPassword[] = "1023";
constexpr char kUnknownUser[] = "1004";
constexpr char kBadUsername[] = "1030";
constexpr char kUsernameTaken[] = "1031";
constexpr char kUsernameTooSoon[] = "1032";
constexpr char kBadProfile[] = "1033";
constexpr char kBadFeedback[] = "1100";
constexpr char kBadSpaceName[] = "2001";
constexpr char kBadSpaceInfo[] = "2008";
constexpr char kNotOwner[] = "2003";
constexpr char kUnknownGame[] = "2004";
constexpr char kNoDraft[] = "2005";
constexpr char kNotPublished[] = "2006";
constexpr char kNotEmpty[] = "2007";
constexpr char kUnknownItem[] = "3004";
// Version states are compared as exact texts. The fixture may carry other states as well;
// backupToDraftGame treats whatever is not a draft as something it can copy.
constexpr char kDraft[] = "DRAFT";
constexpr char kPublished[] = "PUBLISHED";
constexpr char kDeprecated[] = "DEPRECATED";

// What the profile editor, the space dialogs and the feedback dialog let a person type.
constexpr std::size_t kUsernameMaxLength = 15;
// Limits passed to isLineText and isMultiLineText count characters. The username and file name
// limits count bytes, which comes to the same thing because the characters those names allow take
// one byte each in the default C locale.
constexpr std::size_t kNicknameMaxLength = 30;
constexpr std::size_t kDescriptionMaxLength = 500;
constexpr std::size_t kSpaceNameMaxLength = 100;
constexpr std::size_t kFeedbackMaxLength = 1000;
constexpr int kFeedbackMaxScreenshots = 3;
constexpr int kMaxPictures = 20;
constexpr int kMaxPlayers = 100;
constexpr std::size_t kFileNameMaxLength = 128;
constexpr std::size_t kMaxPendingUploads = 256;
// Generated ids pad their number to four digits, so up to this count they all have the same
// length.
constexpr std::size_t kMaxGeneratedSpaces = 5000;
constexpr auto kUsernameChangeInterval = std::chrono::hours(24 * 30);

// Two digits per byte, high half first, so a byte 0x0F becomes "0f" and leading zeros are kept.
// The text is always twice as long as the input.
std::string toHex(const unsigned char* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xF];
  }
  return text;
}

// The argument counts random bytes, not characters: randomHex(16) gives 32 characters. A failing
// generator throws, since tokens and upload signatures must never be made from an unfilled buffer.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("no randomness");
  return toHex(buffer.data(), buffer.size());
}

// The digest of `bytes` with `method` ("MD5", "SHA-256"), in lower-case hex.
std::string digestHex(const std::string& bytes, const EVP_MD* method, const char* name) {
  // The buffer fits the largest digest the library makes; EVP_Digest reports the real length, 16
  // bytes for MD5 and 32 for SHA-256, and only that much is turned into text.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, method, nullptr) != 1) {
    throw std::runtime_error(std::string(name) + " failed");
  }
  return toHex(digest, length);
}

std::string md5Hex(const std::string& bytes) { return digestHex(bytes, EVP_md5(), "MD5"); }

// What the store keeps of a token: its digest, so the sessions file holds no usable token.
std::string tokenDigest(const std::string& token) { return digestHex(token, EVP_sha256(), "SHA-256"); }

// A fixture record in the messages' JSON form; "${files}" stands for the file server's origin.
template <typename Message>
Message fromJson(const nlohmann::json& json, const std::string& filesBaseUrl) {
  // The placeholder is replaced in the serialized text, so it works in nested fields too. The
  // origin goes in unescaped and must therefore hold no character that JSON would escape, such as
  // a quote or a backslash.
  std::string text = json.dump();
  for (std::size_t at = text.find("${files}"); at != std::string::npos; at = text.find("${files}", at)) {
    text.replace(at, 8, filesBaseUrl);
    // Continues behind the inserted origin, so the inserted text is not searched again and the
    // loop ends whatever the origin contains.
    at += filesBaseUrl.size();
  }
  Message message;
  // With its default options the parser refuses unknown fields, so a misspelt field name in the
  // fixture stops the start instead of being ignored.
  const auto status = google::protobuf::util::JsonStringToMessage(text, &message);
  if (!status.ok()) throw std::runtime_error("bad " + Message::descriptor()->name() + " in fixture: " + text);
  return message;
}

// Only plain names: uploads and release paths never leave their folder.
bool isPlainName(const std::string& name) {
  // A slash is not among the allowed characters, so a name is one path component, and it can go
  // into a URL without escaping. Names such as "a..b" pass, because only the exact "." and ".."
  // have a meaning to the file system. The cast is needed because isalnum is undefined for
  // negative char values.
  return !name.empty() && name != "." && name != ".." && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// Characters, not bytes, as the dialogs count them: the UTF-8 lead bytes.
std::size_t characterCount(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx and are skipped. "é" is stored as C3 A9: C3 & C0 is
  // C0 and counts, A9 & C0 is 80 and does not, so the result is 1. A combining accent is a code
  // point of its own and counts separately.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A one-line text of at most `maxLength` characters without control characters.
bool isLineText(const std::string& text, std::size_t maxLength) {
  // Empty text passes, so callers that need a value test for emptiness themselves. The unsigned
  // cast keeps UTF-8 bytes from 0x80 up from looking like negative control characters.
  return characterCount(text) <= maxLength && std::none_of(text.begin(), text.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
         });
}

// Several lines of at most `maxLength` characters: line breaks and tabs are the only control characters.
bool isMultiLineText(const std::string& text, std::size_t maxLength) {
  // Line breaks count towards the length, so "\r\n" uses up two characters. Empty text passes here
  // too.
  return characterCount(text) <= maxLength && std::none_of(text.begin(), text.end(), [](char c) {
           return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
         });
}

// Letters, digits, underscores and periods, as the profile editor tells the user.
bool isUsername(const std::string& name) {
  return !name.empty() && name.size() <= kUsernameMaxLength && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  });
}

bool isWebAddress(const std::string& url) {
  return url.size() <= 2048 && url.starts_with("https://") && isLineText(url, 2048);
}

// For requests that are malformed as calls, such as a negative page start, as opposed to refusals
// that the reply itself reports.
grpc::Status invalid(const std::string& what) { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, what); }

// Answers the first match or null. The pointer leads into the vector and must not be used after
// versions are inserted or erased.
const Game* versionWithStatus(const std::vector<Game>& versions, const std::string& status) {
  auto found =
      std::find_if(versions.begin(), versions.end(), [&](const Game& game) { return game.status() == status; });
  return found == versions.end() ? nullptr : &*found;
}

// as_const selects the overload above; without it this function would call itself without end.
// Casting the const away is allowed because the caller's vector was not const to begin with.
Game* versionWithStatus(std::vector<Game>& versions, const std::string& status) {
  return const_cast<Game*>(versionWithStatus(std::as_const(versions), status));
}

// A draft's guid is its space's share id, and every version of the space carries it: the share
// dialog of a draft is handed the space's first version, the published one when there is one.
void shareUnder(std::vector<Game>& versions, const std::string& guid) {
  for (Game& version : versions) version.set_guid(guid);
}

template <typename Reply>
void refuse(Reply* reply, const std::string& code, const std::string& message) {
  // Leaves the reply's success flag untouched, so the caller must not have set it before and
  // returns an OK status afterwards.
  reply->set_code(code);
  reply->set_message(message);
}

}  // namespace

// The order of the steps matters: generated spaces and restored sessions look up accounts, and
// generated ids are checked against the fixture's spaces. "users", "spaces", "templates" and
// "desktopVersions" are required, since at() throws on a missing key, while "items" and
// "generatedSpaces" may be left out. No lock is taken, as no other thread can know the object yet.
GatewayStore::GatewayStore(const nlohmann::json& fixture, const std::string& filesBaseUrl,
                           const std::filesystem::path& releaseRoot, Limits limits, Clock clock,
                           std::filesystem::path sessionsFile)
    : filesBaseUrl_(filesBaseUrl), limits_(limits), clock_(std::move(clock)), sessionsFile_(std::move(sessionsFile)) {
  for (const auto& entry : fixture.at("users")) {
    Account account{fromJson<User>(entry.at("user"), filesBaseUrl), entry.at("password").get<std::string>()};
    // Ids and emails are the keys that findAccount and signIn search by, so an account without
    // either could not be addressed.
    if (account.user.id().empty() || account.user.email().empty()) throw std::runtime_error("user without id or email");
    accounts_.push_back(std::move(account));
  }
  for (const auto& entry : fixture.at("spaces")) {
    Space space;
    for (const auto& version : entry.at("versions")) space.versions.push_back(fromJson<Game>(version, filesBaseUrl));
    for (const auto& item : entry.value("items", nlohmann::json::array())) {
      space.items.push_back(fromJson<GameAssetItem>(item, filesBaseUrl));
    }
    // Code throughout the store reads versions.front() without a test, so a space must never have
    // an empty list. deleteDraftGame keeps the same rule.
    if (space.versions.empty()) throw std::runtime_error("space without versions");
    const std::string id = space.versions.front().id();
    for (const Game& version : space.versions) {
      if (version.id() != id) throw std::runtime_error("versions of one space carry different ids: " + id);
    }
    if (findSpace(id)) throw std::runtime_error("two spaces share the id " + id);
    // A draft without a guid in the fixture gets a random one, so getGameByUuid can find every
    // draft. A space without a draft keeps the guids it was given.
    if (const Game* draft = versionWithStatus(space.versions, kDraft)) {
      const std::string guid = draft->guid().empty() ? randomHex(16) : draft->guid();
      shareUnder(space.versions, guid);
    }
    // The order of insertion is the order in which exploreGames and getGames list the spaces.
    spaces_.emplace_back(id, std::move(space));
  }
  if (fixture.contains("generatedSpaces")) generateSpaces(fixture.at("generatedSpaces"));
  for (const auto& entry : fixture.at("templates")) {
    templates_.emplace_back(entry.at("priority").get<int>(), fromJson<Template>(entry.at("template"), filesBaseUrl));
  }
  loadManifest(fixture.at("desktopVersions").at("linux"), releaseRoot);
  loadSessions();
}

// The sessions file: a JSON object of token digests and the ids of their users. Only a plain file
// of this user is read; a link is not followed.
void GatewayStore::loadSessions() {
  if (sessionsFile_.empty()) return;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer if
  // the path is a named pipe. A missing file is the normal first start and leaves the token table
  // empty.
  vellix::posix::Descriptor file(::open(sessionsFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid() && errno == ENOENT) return;
  struct stat info {};
  // The type and owner are asked of the opened descriptor, not of the path, so they describe the
  // very file that is read below even if the path is replaced meanwhile.
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    throw std::runtime_error("sessions file " + sessionsFile_.string() + " is not a plain file of this user");
  }
  // A token is a line of it: a file this large is not one of ours.
  if (info.st_size > (16 << 20)) throw std::runtime_error("sessions file " + sessionsFile_.string() + " is too large");
  std::string text;
  char buffer[4096];
  for (;;) {
    // A read may return less than the buffer holds, so pieces are appended until 0 marks the end
    // of the file. An interrupted read is simply repeated.
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::runtime_error("sessions file " + sessionsFile_.string() + " cannot be read");
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // With exceptions turned off, broken JSON yields a discarded value, which is no object either,
  // so one test covers both cases. An existing but empty file is refused in the same way.
  const nlohmann::json sessions = nlohmann::json::parse(text, nullptr, false);
  if (!sessions.is_object()) {
    throw std::runtime_error("sessions file " + sessionsFile_.string() + " is not a JSON object");
  }
  // An entry dropped here also disappears from the file at the next save, which writes only what
  // tokens_ holds. Dropping unknown users keeps it true that a token leads to an existing account,
  // which the changing calls rely on.
  for (const auto& [digest, user] : sessions.items()) {
    // Sessions of users the fixture no longer has are dropped.
    if (user.is_string() && findAccount(user.get<std::string>()) != nullptr) tokens_[digest] = user.get<std::string>();
  }
}

// Written whole to a new file beside it, then moved over it, so a reader never sees half a file.
void GatewayStore::saveSessions() const {
  if (sessionsFile_.empty()) return;
  const std::string text = nlohmann::json(tokens_).dump();
  std::filesystem::path next = sessionsFile_;
  next += ".new";
  ::unlink(next.c_str());
  // O_EXCL insists on a new file, so its mode comes from this call and not from an older file of
  // that name. A leftover of an interrupted run is unlinked first, or the open would fail each
  // time.
  vellix::posix::Descriptor file(::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  bool written = file.valid();
  // A write may take only part of the text: if 60 of 100 bytes go out, the next round writes the
  // other 40 from offset 60. A count of 0 is treated as a failure, so the loop cannot spin.
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t count = ::write(file.get(), text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  // The data is forced to disk before the rename, so after a crash the final name does not stand
  // for content that was never written. After any failure the rename is skipped and the old
  // sessions file stays as it was.
  written = written && ::fsync(file.get()) == 0 && ::rename(next.c_str(), sessionsFile_.c_str()) == 0;
  if (!written) {
    // A failed save is only reported: the token has already been entered in tokens_ and works
    // until the backend ends.
    std::cerr << "vellix-devbackend: cannot write the sessions file " << sessionsFile_.string() << ": "
              << std::strerror(errno) << "; sessions of this run end with it\n";
    ::unlink(next.c_str());
  }
}

// Published spaces for the play page's paging, each with its own placeholder picture, owned in turn
// by the named users, newest first after the fixture's own spaces.
void GatewayStore::generateSpaces(const nlohmann::json& generated) {
  // Read as a signed number so that a negative count is seen as such and refused, rather than
  // turning into a huge unsigned one.
  const auto count = generated.at("count").get<std::int64_t>();
  if (count < 0 || count > static_cast<std::int64_t>(kMaxGeneratedSpaces)) {
    throw std::runtime_error("generatedSpaces count out of range");
  }
  // These pointers lead into accounts_, which must not grow while they are in use; the constructor
  // has finished loading the users by then.
  std::vector<const User*> owners;
  for (const auto& ownerId : generated.at("owners")) {
    const Account* owner = findAccount(ownerId.get<std::string>());
    if (!owner) throw std::runtime_error("generatedSpaces owner is no user: " + ownerId.dump());
    owners.push_back(&owner->user);
  }
  // The owner is picked with a remainder by owners.size(), which would divide by zero on an empty
  // list.
  if (count > 0 && owners.empty()) throw std::runtime_error("generated spaces need an owner");
  static constexpr const char* kAdjectives[] = {"Hidden", "Frozen", "Golden", "Silent", "Crystal", "Rusty",
                                                "Sunny",  "Misty",  "Lost",   "Wild",   "Tiny",    "Endless"};
  static constexpr const char* kPlaces[] = {"Valley", "Harbor", "Temple", "Garden", "Canyon", "Station",
                                            "Arena",  "Island", "Forest", "Tower",  "Market", "Reef"};
  static constexpr const char* kCategories[] = {"Adventure", "Racing", "Parkour", "Puzzle", "Sandbox"};
  const auto newest = google::protobuf::util::TimeUtil::TimestampToSeconds(now());
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const std::string number = std::to_string(i + 1);
    // Pads to four digits: i = 6 gives "7" and then "g-gen-0007". The min keeps the unsigned
    // subtraction from wrapping should a number ever have more than four digits.
    const std::string id = "g-gen-" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number;
    if (findSpace(id)) throw std::runtime_error("a fixture space has a generated id: " + id);
    const std::string picture = filesBaseUrl_ + "/images/" + id + ".png";
    const User& owner = *owners[i % owners.size()];
    Game game;
    game.set_id(id);
    // The place moves on only after all twelve adjectives were used; with the same index for both
    // lists each adjective would always meet the same place. For i = 13 the adjective index is 1
    // and the place index is 13 / 12 = 1, giving "Frozen Harbor 14".
    game.set_name(std::string(kAdjectives[i % std::size(kAdjectives)]) + " " +
                  kPlaces[(i / std::size(kAdjectives)) % std::size(kPlaces)] + " " + number);
    game.set_mainimage(picture);
    for (auto* list : {game.mutable_featured(), game.mutable_defaultfeatured(), game.mutable_mobilefeatured()}) {
      Media* media = list->Add();
      media->set_mime("image/png");
      media->set_url(picture);
    }
    game.set_description("A generated space for browsing.");
    game.set_categoryname(kCategories[i % std::size(kCategories)]);
    game.set_status(kPublished);
    auto* scene = game.add_scenes();
    scene->set_name("main");
    scene->set_showname("Main");
    scene->set_version("1");
    game.set_creatorname(owner.nickname().empty() ? owner.username() : owner.nickname());
    game.set_ownerid(owner.id());
    game.set_ownertype(owner.type().empty() ? "USER" : owner.type());
    *game.mutable_createdtime() =
        google::protobuf::util::TimeUtil::SecondsToTimestamp(newest - static_cast<std::int64_t>(i + 1) * 3600);
    *game.mutable_updatedtime() = game.createdtime();
    // The numbers derive from i alone, so they are the same at every start. For i = 13 the views
    // are 102947 % 100000 = 2947, the players 13 % 13 = 0 and the player limit 2 + 13 = 15. Limits
    // range from 2 to 30.
    game.set_viewcount(static_cast<double>((i * 7919) % 100000));
    game.set_playercount(static_cast<double>(i % 13));
    game.set_maxplayer(static_cast<double>(2 + i % 29));
    game.set_mobileready(i % 2 == 0);
    Space space;
    space.versions.push_back(std::move(game));
    spaces_.emplace_back(id, std::move(space));
  }
}

// Times in records come from the store's clock, so a test that moves the clock moves these
// timestamps together with the username interval.
google::protobuf::Timestamp GatewayStore::now() const {
  return google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count());
}

void GatewayStore::loadManifest(const nlohmann::json& manifest, const std::filesystem::path& releaseRoot) {
  // The pointers lead into linuxManifest_, so the loop below fills the stored reply in place and
  // getDesktopVersion only has to copy it.
  const std::pair<const char*, GetDesktopVersionReply::BitsVersionInfo*> components[] = {
      {"updater", linuxManifest_.mutable_updaterbitsversioninfo()},
      {"studio", linuxManifest_.mutable_studiobitsversioninfo()},
      {"desktop", linuxManifest_.mutable_desktopbitsversioninfo()},
      {"launcher", linuxManifest_.mutable_launcherbitsversioninfo()},
  };
  for (const auto& [name, info] : components) {
    const auto& component = manifest.at(name);
    info->set_exist(component.value("exist", true));
    // A component marked as not existing needs no version or files in the fixture; for the others
    // a missing key throws.
    if (!info->exist()) continue;
    const std::string version = component.at("version").get<std::string>();
    if (!isPlainName(version)) throw std::runtime_error("bad release version: " + version);
    info->set_version(version);
    info->set_changelog(component.value("changeLog", ""));
    const std::string prefix = std::string(name) + "/" + version + "/";
    // The part after "/releases/" is also the start of the key in releaseFiles_, so endpoint plus
    // path leads to the stored bytes. Component "studio", version "1.2" and path ["bin", "app"]
    // give the key "studio/1.2/bin/app".
    info->set_endpoint(filesBaseUrl_ + "/releases/" + prefix);
    for (const auto& entry : component.at("files")) {
      auto* file = info->add_files();
      std::string urlPath;
      for (const auto& part : entry.at("path")) {
        const std::string piece = part.get<std::string>();
        if (!isPlainName(piece)) throw std::runtime_error("bad release path component: " + piece);
        file->add_path(piece);
        urlPath += (urlPath.empty() ? "" : "/") + piece;
      }
      file->set_attributes(entry.value("attributes", ""));
      file->set_link(entry.value("link", ""));
      // A link entry carries no bytes: it gets no hash or size and no entry in releaseFiles_.
      if (!file->link().empty()) continue;
      std::string bytes;
      if (entry.contains("source")) {
        // Below the release folder only: every part of the relative path is a plain name.
        const std::string source = entry.at("source").get<std::string>();
        std::filesystem::path sourcePath;
        // Splits at slashes: "bin/app" gives "bin" (start 0, end 3) and then "app" (start 4, no
        // further slash), after which the loop ends. A leading, trailing or doubled slash yields
        // an empty part, which isPlainName refuses. That matters for absolute paths, because
        // appending one to releaseRoot would replace the root.
        for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
          end = source.find('/', start);
          const std::string part = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (!isPlainName(part)) throw std::runtime_error("bad release source: " + source);
          sourcePath /= part;
        }
        std::ifstream in(releaseRoot / sourcePath, std::ios::binary);
        if (!in) throw std::runtime_error("release source not readable: " + entry.at("source").get<std::string>());
        std::ostringstream content;
        content << in.rdbuf();
        bytes = content.str();
      } else {
        bytes = entry.at("content").get<std::string>();
      }
      // Hash and size are computed from the same bytes that are stored for serving, so the
      // manifest and the download agree even if the source file changes later.
      file->set_hash(md5Hex(bytes));
      file->set_size(static_cast<std::int32_t>(bytes.size()));
      releaseFiles_[prefix + urlPath] = std::move(bytes);
    }
  }
}

std::optional<std::string> GatewayStore::userForToken(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(tokenDigest(token));
  if (found == tokens_.end()) return std::nullopt;
  return found->second;
}

// Answers null for an unknown id. The caller holds the mutex, except during construction, and uses
// the pointer only under that lock.
GatewayStore::Account* GatewayStore::findAccount(const std::string& userId) {
  auto found =
      std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.user.id() == userId; });
  return found == accounts_.end() ? nullptr : &*found;
}

// The pointer must not be used after spaces_ has gained or lost an entry.
GatewayStore::Space* GatewayStore::findSpace(const std::string& gameId) {
  auto found = std::find_if(spaces_.begin(), spaces_.end(), [&](const auto& entry) { return entry.first == gameId; });
  return found == spaces_.end() ? nullptr : &found->second;
}

// On failure answers null and sets `code`; on success leaves `code` alone. Callers build on this:
// a null draft with an empty code means the space is theirs but lacks the version they need.
// Ownership is read from the front version.
GatewayStore::Space* GatewayStore::ownedSpace(const std::string& caller, const std::string& gameId, std::string& code) {
  Space* space = findSpace(gameId);
  if (!space) {
    code = kUnknownGame;
    return nullptr;
  }
  if (space->versions.front().ownerid() != caller) {
    code = kNotOwner;
    return nullptr;
  }
  return space;
}

// The plain token exists only in the returned value, since the table and the file keep its digest.
// Earlier tokens of the user remain, so several sign-ins can be valid side by side. The caller
// holds the mutex.
std::string GatewayStore::issueToken(const std::string& userId) {
  std::string token = randomHex(32);
  tokens_[tokenDigest(token)] = userId;
  saveSessions();
  return token;
}

// The email must match exactly, including upper and lower case. An unknown account and a wrong
// password end with different statuses and codes, and a token is issued only after both tests.
grpc::Status GatewayStore::signIn(const SignInArgs& request, SignInReply* reply) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(accounts_.begin(), accounts_.end(),
                            [&](const Account& a) { return a.user.email() == request.email(); });
  if (found == accounts_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, kUnknownAccount);
  if (found->password != request.password()) return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kWrongPassword);
  reply->set_accesstoken(issueToken(found->user.id()));
  reply->set_userid(found->user.id());
  return grpc::Status::OK;
}

grpc::Status GatewayStore::checkToken(const CheckTokenArgs& request, CheckTokenReply* reply) {
  std::lock_guard lock(mutex_);
  // An unknown token is an ordinary answer here: the status stays OK and the reply says it is not
  // valid.
  reply->set_valid(tokens_.count(tokenDigest(request.accesstoken())) > 0);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getUser(const GetUserArgs& request, GetUserReply* reply) {
  std::lock_guard lock(mutex_);
  const Account* account = findAccount(request.userid());
  if (!account) return grpc::Status(grpc::StatusCode::NOT_FOUND, kUnknownUser);
  *reply->mutable_value() = account->user;
  return grpc::Status::OK;
}

grpc::Status GatewayStore::requestToken(const std::string& caller, const RequestTokenArgs& request,
                                        RequestTokenReply* reply) {
  std::lock_guard lock(mutex_);
  // An enum field can arrive with a number the schema does not define, so the value is tested
  // before a token is made.
  if (!RequestTokenArgs::Client_IsValid(request.client())) return invalid("unknown client");
  reply->set_token(issueToken(caller));
  return grpc::Status::OK;
}

grpc::Status GatewayStore::changeUsername(const std::string& caller, const ChangeUsernameArgs& request,
                                          ChangeUsernameReply* reply) {
  std::lock_guard lock(mutex_);
  if (request.userid() != caller) return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kNotOwner);
  if (!isUsername(request.username())) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kBadUsername);
  // Dereferenced without a test: `caller` must be the id of an existing account, as the ids that
  // userForToken answers are.
  Account& account = *findAccount(caller);
  reply->set_userid(caller);
  // Sending the current name again succeeds without starting a new interval, because
  // usernameChanged is set only where the name really changes.
  if (account.user.username() == request.username()) return grpc::Status::OK;
  for (const Account& other : accounts_) {
    if (other.user.id() != caller && other.user.username() == request.username()) {
      return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, kUsernameTaken);
    }
  }
  // A name may change once in 30 days.
  const auto at = clock_();
  // The first change is free, since no earlier time is recorded. After a change on day 0 another
  // one on day 29 is refused, and exactly 30 days later it is accepted because the comparison is
  // strict.
  if (account.usernameChanged && at - *account.usernameChanged < kUsernameChangeInterval) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kUsernameTooSoon);
  }
  account.user.set_username(request.username());
  account.usernameChanged = at;
  return grpc::Status::OK;
}

grpc::Status GatewayStore::changeUserInfo(const std::string& caller, const ChangeUserInfoArgs& request,
                                          ChangeUserInfoReply* reply) {
  std::lock_guard lock(mutex_);
  // The token names the user; an id, when given, must be the caller's.
  if (!request.userid().empty() && request.userid() != caller) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kNotOwner);
  }
  // The nickname is required, while the description may be empty. Both are overwritten below, so a
  // request without a description clears the stored one.
  if (request.nickname().empty() || !isLineText(request.nickname(), kNicknameMaxLength) ||
      !isMultiLineText(request.description(), kDescriptionMaxLength)) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kBadProfile);
  }
  User& user = findAccount(caller)->user;
  user.set_nickname(request.nickname());
  user.set_description(request.description());
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getProfile(const GetProfileArgs& request, GetProfileReply* reply) {
  std::lock_guard lock(mutex_);
  const Account* account = findAccount(request.id());
  if (!account) {
    refuse(reply, kUnknownUser, "user not found");
    return grpc::Status::OK;
  }
  reply->set_success(true);
  // The email is cleared in the reply's copy, so the stored account keeps it.
  User* user = reply->mutable_user();
  *user = account->user;
  user->clear_email();  // another user's address is not shown
  return grpc::Status::OK;
}

grpc::Status GatewayStore::feedback(const std::string&, const FeedbackArgs& request, FeedbackReply* reply) {
  std::lock_guard lock(mutex_);
  // All tests come before the push_back, so feedbackReceived lists accepted feedback only.
  if (request.message().empty() || !isMultiLineText(request.message(), kFeedbackMaxLength)) {
    refuse(reply, kBadFeedback, "feedback needs a message of 1 to 1000 characters");
    return grpc::Status::OK;
  }
  if (request.category() != "BUG" && request.category() != "SUGGESTION") {
    refuse(reply, kBadFeedback, "unknown feedback category");
    return grpc::Status::OK;
  }
  // Email, version and type may be empty and are tested only for length and control characters,
  // not for their form.
  if (request.screenshots_size() > kFeedbackMaxScreenshots ||
      !std::all_of(request.screenshots().begin(), request.screenshots().end(), isWebAddress) ||
      !isLineText(request.email(), 254) || !isLineText(request.version(), 64) || !isLineText(request.type(), 32)) {
    refuse(reply, kBadFeedback, "bad feedback fields");
    return grpc::Status::OK;
  }
  feedback_.push_back(request);
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getMediaPresignedUrl(const GetMediaPresignedUrlArgs& request,
                                                GetMediaPresignedUrlReply* reply) {
  std::lock_guard lock(mutex_);
  if (!isPlainName(request.filename()) || request.filename().size() > kFileNameMaxLength) {
    return invalid("bad file name");
  }
  // Names are chosen fresh by the uploader: a stored file is never replaced.
  if (media_.count(request.filename())) return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "file exists");
  // Addresses that were never used expire, oldest first, so abandoned uploads cannot pile up.
  if (!uploadSignatures_.count(request.filename())) {
    // The queue and uploadSignatures_ hold the same names and must change together. With 256 names
    // waiting, the oldest loses both entries and its address is refused from then on. Asking again
    // for a waiting name skips this block and keeps its place in the queue.
    if (pendingUploads_.size() >= kMaxPendingUploads) {
      uploadSignatures_.erase(pendingUploads_.front());
      pendingUploads_.pop_front();
    }
    pendingUploads_.push_back(request.filename());
  }
  // A repeated request overwrites the signature, so only the address handed out last for a name
  // can be used.
  const std::string signature = randomHex(16);
  uploadSignatures_[request.filename()] = signature;
  reply->set_success(true);
  reply->set_presignedurl(filesBaseUrl_ + "/upload/" + request.filename() + "?signature=" + signature);
  reply->set_url(filesBaseUrl_ + "/media/" + request.filename());
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getDesktopVersion(const GetDesktopVersionArgs& request, GetDesktopVersionReply* reply) {
  std::lock_guard lock(mutex_);
  // Only the Linux build is served; other platforms see no releases.
  if (request.platform() == GetDesktopVersionArgs::kLinux) *reply = linuxManifest_;
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getGames(const std::string& caller, const GetGamesArgs& request, GetGamesReply* reply) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, space] : spaces_) {
    const Game& main = space.versions.front();
    if (main.ownerid() != request.userid()) continue;
    // One record per space: its main version, so a published space reads as published (its badge
    // on My Spaces, its card on the profile) while it also has a draft. Another user sees only
    // what is published.
    if (request.userid() != caller && main.status() != kPublished) continue;
    *reply->add_values() = main;
  }
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getGameById(const GetGameByIdArgs& request, GetGameByIdReply* reply) {
  std::lock_guard lock(mutex_);
  const Space* space = findSpace(request.gameid());
  // An unknown space is reported with an OK status, the success flag unset and no code, unlike the
  // calls that use refuse().
  if (!space) return grpc::Status::OK;
  reply->set_success(true);
  for (const Game& version : space->versions) *reply->add_values() = version;
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getGameByUuid(const GetGameByUuidArgs& request, GetGameByUuidReply* reply) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, space] : spaces_) {
    const Game* draft = versionWithStatus(space.versions, kDraft);
    // Versions of a space share one guid, so only the draft is compared; a guid whose space has no
    // draft left finds nothing. An empty request never matches.
    if (draft && !request.uuid().empty() && draft->guid() == request.uuid()) {
      reply->set_success(true);
      *reply->mutable_value() = *draft;
      return grpc::Status::OK;
    }
  }
  refuse(reply, kUnknownGame, "draft not found");
  return grpc::Status::OK;
}

grpc::Status GatewayStore::searchGameById(const SearchGameByIdArgs& request, SearchGameByIdReply* reply) {
  std::lock_guard lock(mutex_);
  const Space* space = findSpace(request.gameid());
  if (!space) return grpc::Status::OK;
  // A space that has only a draft or a removed version answers just like an unknown one.
  const Game* published = versionWithStatus(space->versions, kPublished);
  if (!published) return grpc::Status::OK;
  reply->set_success(true);
  *reply->mutable_game() = *published;
  return grpc::Status::OK;
}

grpc::Status GatewayStore::exploreGames(const ExploreGamesArgs& request, ExploreGamesReply* reply) {
  std::lock_guard lock(mutex_);
  if (request.start() < 0 || request.count() < 0) return invalid("negative start or count");
  // From `start` through `start + count`: count + 1 spaces, as the play page asks.
  const std::int64_t first = request.start();
  // Both ends are included: start 0 and count 9 give the indexes 0 to 9, ten spaces, and the next
  // page starts at 10. The start is widened to 64 bits first, so the sum is formed in that width.
  const std::int64_t last = first + request.count();
  std::int64_t index = 0;
  for (const auto& [id, space] : spaces_) {
    const Game* published = versionWithStatus(space.versions, kPublished);
    if (!published) continue;
    if (index >= first && index <= last) *reply->add_values() = *published;
    // Counts published spaces only, so drafts and removed spaces leave no gaps in a page.
    ++index;
  }
  return grpc::Status::OK;
}

grpc::Status GatewayStore::increaseGameViewCount(const IncreaseGameViewCountArgs& request,
                                                 IncreaseGameViewCountReply* reply) {
  std::lock_guard lock(mutex_);
  Space* space = findSpace(request.gameid());
  if (!space) return grpc::Status::OK;
  // Each version is counted because publishDraftGame replaces the main version by a copy of the
  // draft; if only the main version were counted, publishing would bring back an older number.
  for (Game& version : space->versions) version.set_viewcount(version.viewcount() + 1);
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::createDraftGame(const std::string& caller, const CreateDraftGameArgs& request,
                                           CreateDraftGameReply* reply) {
  std::lock_guard lock(mutex_);
  if (request.name().empty() || !isLineText(request.name(), kSpaceNameMaxLength) ||
      !isLineText(request.categoryid(), kSpaceNameMaxLength)) {
    refuse(reply, kBadSpaceName, "a space needs a name of at most 100 characters");
    return grpc::Status::OK;
  }
  const Account* owner = findAccount(caller);
  Game draft;
  draft.set_id(randomHex(12));
  draft.set_name(request.name());
  draft.set_status(kDraft);
  draft.set_guid(randomHex(16));
  draft.set_ownerid(caller);
  draft.set_ownertype("USER");
  draft.set_creatorname(owner->user.nickname().empty() ? owner->user.username() : owner->user.nickname());
  draft.set_categoryname(request.categoryid());
  // Marks the space as one that batchDeleteGame may remove; that call refuses spaces without this
  // flag.
  draft.set_emptygame(true);
  draft.set_maxplayer(8);
  *draft.mutable_createdtime() = now();
  *draft.mutable_updatedtime() = draft.createdtime();
  reply->set_succeed(true);
  // The id is copied into the reply before the draft is moved away; the key for spaces_ is then
  // taken from the reply.
  reply->set_gameid(draft.id());
  Space space;
  space.versions.push_back(std::move(draft));
  spaces_.emplace_back(reply->gameid(), std::move(space));
  return grpc::Status::OK;
}

grpc::Status GatewayStore::updateGameInfo(const std::string& caller, const UpdateGameInfoArgs& request,
                                          UpdateGameInfoReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  Space* space = ownedSpace(caller, request.id(), code);
  Game* draft = space ? versionWithStatus(space->versions, kDraft) : nullptr;
  if (!draft) {
    // ownedSpace has filled `code` when the space is unknown or belongs to someone else; an empty
    // code means that only the draft is missing.
    refuse(reply, code.empty() ? kNoDraft : code, "cannot change this space");
    return grpc::Status::OK;
  }
  // Tested apart from the other fields so that the refusal can name the offending number in its
  // detail.
  if (request.maxplayer() < 1 || request.maxplayer() > kMaxPlayers) {
    refuse(reply, kBadSpaceInfo, "a space takes 1 to 100 players");
    reply->set_detail("maxPlayer=" + std::to_string(request.maxplayer()));
    return grpc::Status::OK;
  }
  const auto picturesFine = [](const google::protobuf::RepeatedPtrField<std::string>& urls) {
    return urls.size() <= kMaxPictures && std::all_of(urls.begin(), urls.end(), isWebAddress);
  };
  if (request.name().empty() || !isLineText(request.name(), kSpaceNameMaxLength) ||
      !isMultiLineText(request.description(), kDescriptionMaxLength) || !picturesFine(request.desktopurl()) ||
      !picturesFine(request.defaulturl()) || !picturesFine(request.mobileurl())) {
    refuse(reply, kBadSpaceInfo, "bad space information");
    return grpc::Status::OK;
  }
  // Everything has been validated by now, so a refused request leaves the draft as it was. Only
  // the draft changes; a published version keeps its content until publishDraftGame.
  draft->set_name(request.name());
  draft->set_description(request.description());
  draft->set_maxplayer(request.maxplayer());
  const std::pair<const google::protobuf::RepeatedPtrField<std::string>*, google::protobuf::RepeatedPtrField<Media>*>
      lists[] = {{&request.desktopurl(), draft->mutable_featured()},
                 {&request.defaulturl(), draft->mutable_defaultfeatured()},
                 {&request.mobileurl(), draft->mutable_mobilefeatured()}};
  // Each list is replaced as a whole, so an empty list in the request removes the pictures of that
  // kind.
  for (const auto& [urls, media] : lists) {
    media->Clear();
    for (const std::string& url : *urls) media->Add()->set_url(url);
  }
  // The main image follows the first desktop picture and stays as it was when the request has
  // none.
  if (!request.desktopurl().empty()) draft->set_mainimage(request.desktopurl(0));
  *draft->mutable_updatedtime() = now();
  reply->set_succeed(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::publishDraftGame(const std::string& caller, const PublishDraftGameArgs& request,
                                            PublishDraftGameReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  Space* space = ownedSpace(caller, request.gameid(), code);
  const Game* draft = space ? versionWithStatus(space->versions, kDraft) : nullptr;
  if (!draft) {
    refuse(reply, code.empty() ? kNoDraft : code, "nothing to publish");
    reply->set_statuscode(-1);
    return grpc::Status::OK;
  }
  // The space keeps one main version, earliest by creation, and at most one draft after it: the
  // draft's content becomes the main version, and the draft stays for further work.
  const std::string guid = draft->guid();
  // A copy, because `draft` points into the vector that is inserted into below, which would leave
  // the pointer unusable.
  Game published = *draft;
  published.set_status(kPublished);
  *published.mutable_updatedtime() = now();
  // A removed main version is found as well, so publishing again after deprecatePublishGame puts
  // the new version in its place instead of adding a second main one.
  const auto main = std::find_if(space->versions.begin(), space->versions.end(), [](const Game& version) {
    return version.status() == kPublished || version.status() == kDeprecated;
  });
  if (main != space->versions.end()) {
    // The main version keeps its original creation time; only its content and update time change.
    published.mutable_createdtime()->CopyFrom(main->createdtime());
    *main = std::move(published);
  } else {
    // On the first publication the published copy keeps the draft's creation time and the
    // remaining draft gets the present one. A draft created at 10:00 and published at 12:00 leaves
    // a main version of 10:00 and a draft of 12:00. This happens before the insert, which moves
    // the elements.
    Game* kept = versionWithStatus(space->versions, kDraft);
    *kept->mutable_createdtime() = published.updatedtime();
    // Goes to the front, because ownership, listings and the empty flag are read from
    // versions.front().
    space->versions.insert(space->versions.begin(), std::move(published));
  }
  shareUnder(space->versions, guid);
  reply->set_succeed(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::deleteDraftGame(const std::string& caller, const DeleteDraftGameArgs& request,
                                           DeleteDraftGameReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  Space* space = ownedSpace(caller, request.id(), code);
  const Game* draft = space ? versionWithStatus(space->versions, kDraft) : nullptr;
  if (!draft) {
    refuse(reply, code.empty() ? kNoDraft : code, "no draft to delete");
    return grpc::Status::OK;
  }
  // Removing the only version would leave an empty list, and other calls read its front without a
  // test.
  if (space->versions.size() == 1) {
    refuse(reply, "2009", "a space keeps at least one version");
    reply->set_detail("delete the space instead");
    return grpc::Status::OK;
  }
  std::erase_if(space->versions, [](const Game& game) { return game.status() == kDraft; });
  reply->set_succeed(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::backupToDraftGame(const std::string& caller, const BackupToDraftGameArgs& request,
                                             BackupToDraftGameReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  Space* space = ownedSpace(caller, request.gameid(), code);
  // The space page offers a backup on every version that is not a draft: published, removed or
  // rejected. The published one is copied when there is one, else the main version.
  const Game* source = space ? versionWithStatus(space->versions, kPublished) : nullptr;
  if (space && !source) {
    const auto main = std::find_if(space->versions.begin(), space->versions.end(),
                                   [](const Game& version) { return version.status() != kDraft; });
    if (main != space->versions.end()) source = &*main;
  }
  if (!source) {
    refuse(reply, code.empty() ? kNotPublished : code, "no version to back up");
    return grpc::Status::OK;
  }
  // Copied before the vector may grow, since `source` points into it. The copy starts as a draft
  // without the old rejection reason.
  Game copy = *source;
  copy.set_status(kDraft);
  copy.clear_rejectedreason();
  Game* draft = versionWithStatus(space->versions, kDraft);
  // An existing draft's guid is kept, so a link shared earlier still finds the draft after its
  // content has been replaced.
  const std::string guid = draft ? draft->guid() : randomHex(16);
  *copy.mutable_updatedtime() = now();
  if (draft) {
    // Overwriting a draft keeps its creation time; only a newly added draft starts with the
    // present time.
    copy.mutable_createdtime()->CopyFrom(draft->createdtime());
    *draft = std::move(copy);
  } else {
    *copy.mutable_createdtime() = copy.updatedtime();
    // Appended at the end, so the main version stays at the front.
    space->versions.push_back(std::move(copy));
  }
  shareUnder(space->versions, guid);
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::deprecatePublishGame(const std::string& caller, const DeprecatePublishGameArgs& request,
                                                DeprecatePublishGameReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  Space* space = ownedSpace(caller, request.gameid(), code);
  Game* published = space ? versionWithStatus(space->versions, kPublished) : nullptr;
  if (!published) {
    refuse(reply, code.empty() ? kNotPublished : code, "no published version");
    return grpc::Status::OK;
  }
  // The version stays in its place and only changes state, so exploreGames and searchGameById no
  // longer find it while the owner can still back it up or publish over it.
  published->set_status(kDeprecated);
  // The space page shows this as the version's removal time.
  *published->mutable_updatedtime() = now();
  reply->set_succeed(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::deleteGame(const std::string& caller, const DeleteGameArgs& request,
                                      DeleteGameReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  if (!ownedSpace(caller, request.id(), code)) {
    refuse(reply, code, "cannot delete this space");
    return grpc::Status::OK;
  }
  // Removes the space with all its versions and items; unlike deleteDraftGame this needs no
  // particular state.
  std::erase_if(spaces_, [&](const auto& entry) { return entry.first == request.id(); });
  reply->set_succeed(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::batchDeleteGame(const std::string& caller, const BatchDeleteGameArgs& request,
                                           BatchDeleteGameReply* reply) {
  std::lock_guard lock(mutex_);
  // All or nothing: every id must be an empty space of the caller.
  for (const std::string& id : request.gameids()) {
    std::string code;
    const Space* space = ownedSpace(caller, id, code);
    // Deletion starts only after each id has passed, so a failure here leaves all spaces in place.
    // It is reported by the unset success flag alone. An empty list of ids passes and deletes
    // nothing.
    if (!space || !space->versions.front().emptygame()) return grpc::Status::OK;
  }
  std::erase_if(spaces_, [&](const auto& entry) {
    return std::find(request.gameids().begin(), request.gameids().end(), entry.first) != request.gameids().end();
  });
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::refreshGuid(const std::string& caller, const RefreshGuidArgs& request,
                                       RefreshGuidReply* reply) {
  std::lock_guard lock(mutex_);
  std::string code;
  Space* space = ownedSpace(caller, request.gameid(), code);
  Game* draft = space ? versionWithStatus(space->versions, kDraft) : nullptr;
  if (!draft) {
    refuse(reply, code.empty() ? kNoDraft : code, "no draft to share");
    return grpc::Status::OK;
  }
  reply->set_guid(randomHex(16));
  // The new guid goes to every version of the space, and the former one stops finding the draft in
  // getGameByUuid.
  shareUnder(space->versions, reply->guid());
  reply->set_success(true);
  return grpc::Status::OK;
}

// Looking up the user's grants creates an empty set for a user seen for the first time, so such a
// user is offered every item of the space.
grpc::Status GatewayStore::getGameItems(const GetGameItemsArgs& request, GetGameItemsReply* reply) {
  std::lock_guard lock(mutex_);
  const Space* space = findSpace(request.gameid());
  if (!space) {
    refuse(reply, kUnknownGame, "game not found");
    return grpc::Status::OK;
  }
  // The assets the user does not own yet.
  const auto& granted = grantedItems_[request.userid()];
  for (const GameAssetItem& item : space->items) {
    if (!granted.count(item.id())) *reply->add_items() = item;
  }
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::grantGameAssets(const std::string& caller, const GrantGameAssetsArgs& request,
                                           GrantGameAssetsReply* reply) {
  std::lock_guard lock(mutex_);
  if (request.userid() != caller) {
    refuse(reply, kNotOwner, "assets are granted to the signed-in user only");
    return grpc::Status::OK;
  }
  std::vector<const GameAssetItem*> items;
  for (const std::string& itemId : request.itemid()) {
    const GameAssetItem* match = nullptr;
    // Searches the items of all spaces, not just one. When several items carry the same id, the
    // last one found is used.
    for (const auto& [id, space] : spaces_) {
      for (const GameAssetItem& item : space.items) {
        if (item.id() == itemId) match = &item;
      }
    }
    if (!match) {
      refuse(reply, kUnknownItem, "unknown item " + itemId);
      return grpc::Status::OK;
    }
    items.push_back(match);
  }
  // Runs only after every id was found, so one unknown item means that nothing is granted. The
  // pointers stay valid because spaces_ does not change under the lock. Granting an item again
  // adds nothing to the set but still lists it in the reply.
  for (const GameAssetItem* item : items) {
    grantedItems_[caller].insert(item->id());
    *reply->add_items() = *item;
  }
  reply->set_success(true);
  return grpc::Status::OK;
}

grpc::Status GatewayStore::getTemplates(const GetTemplateArgs& request, GetTemplateReply* reply) {
  std::lock_guard lock(mutex_);
  if (request.start() < 0 || request.count() < 0) return invalid("negative start or count");
  // Sorts a copy, so the stored order stays that of the fixture, and the stable sort keeps
  // templates of equal priority in that order in both directions.
  auto ordered = templates_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const auto& a, const auto& b) { return request.asc() ? a.first < b.first : a.first > b.first; });
  const std::size_t start = static_cast<std::size_t>(request.start());
  // The end is not included, unlike in exploreGames. With 5 templates, start 3 and count 10 give
  // min(5, 13) = 5 and so two values; a start of 8 gives none. The total still counts all
  // templates.
  const std::size_t end = std::min(ordered.size(), start + static_cast<std::size_t>(request.count()));
  for (std::size_t i = start; i < end; ++i) *reply->add_values() = ordered[i].second;
  reply->set_total(static_cast<double>(ordered.size()));
  return grpc::Status::OK;
}

GatewayStore::Upload GatewayStore::acceptUpload(const std::string& fileName, const std::string& signature,
                                                std::string bytes) {
  std::lock_guard lock(mutex_);
  auto found = uploadSignatures_.find(fileName);
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where the texts differ.
  if (found == uploadSignatures_.end() || signature.size() != found->second.size() ||
      CRYPTO_memcmp(signature.data(), found->second.data(), signature.size()) != 0) {
    return Upload::refused;
  }
  // mediaBytes_ never exceeds mediaMaxBytes, so the subtraction cannot wrap, whereas adding the
  // sizes might. With a limit of 512, 500 stored and 20 arriving, 20 > 12 is refused. The
  // signature stays valid, so a smaller upload can still use it.
  if (bytes.size() > limits_.uploadMaxBytes || bytes.size() > limits_.mediaMaxBytes - mediaBytes_) {
    return Upload::tooLarge;
  }
  // A signature serves one accepted upload. It is removed along with its place in the queue, so
  // the same address is refused the next time.
  uploadSignatures_.erase(found);
  std::erase(pendingUploads_, fileName);
  // Counted before the move, after which the size of `bytes` is no longer defined.
  mediaBytes_ += bytes.size();
  media_[fileName] = std::move(bytes);
  return Upload::accepted;
}

// Answers a copy made under the lock, so the caller can read it while further calls arrive.
std::vector<FeedbackArgs> GatewayStore::feedbackReceived() const {
  std::lock_guard lock(mutex_);
  return feedback_;
}

std::optional<std::string> GatewayStore::media(const std::string& fileName) const {
  std::lock_guard lock(mutex_);
  auto found = media_.find(fileName);
  if (found == media_.end()) return std::nullopt;
  return found->second;
}

// The path is the part after "/releases/", as loadManifest builds it. It is looked up among the
// files loaded at start, so a request does not reach the disk.
std::optional<std::string> GatewayStore::releaseFile(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = releaseFiles_.find(path);
  if (found == releaseFiles_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vellix::devbackend
