/*
 * Checks how a picture is uploaded: it is converted to three versions, the gateway is asked for an
 * address for each one, and the bytes go out with PUT over HTTPS. uploadFiles runs that whole
 * sequence, uploadFileV2 sends one file to one address. The shared fixture gathers the reported
 * fractions and can look into the log and the temporary directory, so failure cases can also check
 * what was sent, logged and left behind. A test with its own TLS server has to point
 * VELLIX_CA_FILE at that server's CA before uploading, unless it wants the connection refused.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "dorvel/screenshot/file_uploader.h"
#include "dorvel/screenshot/image_converter.h"
#include "dorvel/screenshot/screenshot_upload.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/application.pb.h"
#include "tests/screenshot/picture_files.h"
#include "tests/support/test_servers.h"
#include "tests/view/account_view/backend_fixture.h"

namespace {

using dorvel::screenshot::UploadProgress;
using vellix::test::await;
using vellix::test::RecordedRequest;
using vellix::test::RecordingServer;

class UploadTest : public vellix::test::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // Trusts the fixture's own CA by default. Tests that start a RecordingServer set the same
    // variable again with a local object.
    caFile_.emplace("VELLIX_CA_FILE", caFile());
    // 2000 x 1000 is larger than the 1440 x 648 minimum, so the picture itself is no reason for an
    // upload to fail.
    vellix::test::writePng(vellix::test::coordinatePicture(2000, 1000), picture());
    subscription_ = progress_->listen([this](double fraction) { fractions_.push_back(fraction); });
  }

  std::filesystem::path picture() const { return home_.root() / "picture.png"; }
  QString picturePath() const { return QString::fromStdString(picture().string()); }

  // Hands out addresses on `server` for every presigned-address request.
  void presignOn(const RecordingServer& server, const std::string& scheme = "https") {
    GetMediaPresignedUrlReply reply;
    reply.set_success(false);  // not read: the addresses decide
    reply.set_presignedurl(scheme + "://" + server.hostAndPort() + "/upload/any.png?signature=s");
    // Both addresses have to be filled in: a reply with an upload address but no picture address
    // fails the upload before anything is sent.
    reply.set_url("https://media.example.test/any.png");
    gateway_->scriptReply("GetMediaPresignedUrl", reply);
  }

  // Keeps only the PUT requests, as copies in the order the server lists them, so a count of one
  // speaks of uploads alone.
  std::vector<RecordedRequest> putsTo(const RecordingServer& server) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server.requests()) {
      if (request.method == "PUT") found.push_back(request);
    }
    return found;
  }

  std::string log() const { return vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt"); }

  // Counts only the folders directly inside the temporary directory. Each conversion makes one
  // there, so zero after an upload means its converted files were removed.
  std::size_t temporaryFolders() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dorvel::paths::temporaryDirectory())) {
      count += entry.is_directory() ? 1 : 0;
    }
    return count;
  }

  // Optional because the value is first known in SetUp, after the base fixture is set up.
  std::optional<vellix::test::ScopedVariable> caFile_;
  std::shared_ptr<UploadProgress> progress_ = std::make_shared<UploadProgress>("uploadProgress");
  engine::store::EventSubscription subscription_;
  std::vector<double> fractions_;
};

TEST_F(UploadTest, TheThreeVersionsGoToTheBackendUnderRandomNamesAndTheFilesAreRemoved) {
  signInAnn();
  const auto uploaded = await(dorvel::screenshot::uploadFiles(app().mainPageStore(), picturePath(), progress_));
  ASSERT_TRUE(uploaded);

  const auto calls = gateway_->calls("GetMediaPresignedUrl");
  ASSERT_EQ(calls.size(), 3u);
  // The shape of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const QRegularExpression randomName("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png$");
  std::set<std::string> names;
  // The order matters: urls[i], calls[i] and kPictureVersions[i] have to speak of the same version
  // in the loop below.
  const std::array<std::string, 3> urls{uploaded->defaultUrl, uploaded->desktopUrl, uploaded->mobileUrl};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string name = calls[i].requestAs<GetMediaPresignedUrlArgs>().filename();
    EXPECT_TRUE(randomName.match(QString::fromStdString(name)).hasMatch()) << name;
    names.insert(name);
    const auto stored = gateway_->uploaded(name);
    ASSERT_TRUE(stored) << name;
    const auto& version = dorvel::screenshot::kPictureVersions[i];
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*stored), "png").size(), QSize(version.width, version.height));
    EXPECT_TRUE(urls[i].ends_with("/media/" + name)) << urls[i];
  }
  // A set drops duplicates, so three entries prove that no name was used twice.
  EXPECT_EQ(names.size(), 3u);

  ASSERT_FALSE(fractions_.empty());
  EXPECT_GT(fractions_.front(), 0.0);
  // Equal neighbours are allowed, since a fraction may be reported twice, but progress must not
  // step back when the next version starts.
  for (std::size_t i = 1; i < fractions_.size(); ++i) EXPECT_LE(fractions_[i - 1], fractions_[i]) << "at " << i;
  EXPECT_EQ(fractions_.back(), 1.0);
  EXPECT_EQ(temporaryFolders(), 0u) << "the converted files are gone";
}

struct StatusCase {
  const char* name;
  int status;
  bool uploaded;
};

void PrintTo(const StatusCase& row, std::ostream* out) { *out << row.name; }

// UploadTest is already a test class, so only the parameter interface is added; TestWithParam
// would bring in ::testing::Test a second time.
class UploadStatusTest : public UploadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UploadStatusTest, OnlyStatus200IsSuccess) {
  RecordingServer server(true, GetParam().status);
  vellix::test::ScopedVariable ca("VELLIX_CA_FILE", server.caFile());
  const std::string content = vellix::test::readFile(picture());
  // Plays the last of four equally large files: with a size of S the total is 4S and 3S count as
  // sent already, so the first fraction must lie above 3S / 4S = 0.75.
  const auto total = static_cast<double>(content.size()) * 4;
  const bool uploaded =
      await(dorvel::screenshot::uploadFileV2("https://" + server.hostAndPort() + "/upload/a.png?signature=s", total,
                                             total - static_cast<double>(content.size()), picture(), progress_));
  EXPECT_EQ(uploaded, GetParam().uploaded);

  const auto sent = putsTo(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/upload/a.png?signature=s");
  EXPECT_EQ(sent[0].body, content);
  EXPECT_EQ(sent[0].headers.find("Content-Type")->second, "application/octet-stream");
  EXPECT_EQ(sent[0].headers.find("Content-Length")->second, std::to_string(content.size()));
  ASSERT_FALSE(fractions_.empty());
  EXPECT_GT(fractions_.front(), 0.75);
  // Holds for the failing statuses too: the fraction follows the bytes sent, not the answer, so
  // 1.0 does not mean that the upload succeeded.
  EXPECT_EQ(fractions_.back(), 1.0) << "the bytes before count";
}

// 201 is the telling row: it is a success in HTTP terms, yet the upload counts it as a failure.
INSTANTIATE_TEST_SUITE_P(Answers, UploadStatusTest,
                         ::testing::Values(StatusCase{"Ok200", 200, true}, StatusCase{"Created201", 201, false},
                                           StatusCase{"Forbidden403", 403, false},
                                           StatusCase{"ServerError500", 500, false}),
                         vellix::test::CaseName());

TEST_F(UploadTest, A201AnswerFailsTheWholeUploadAfterOnePut) {
  RecordingServer server(true, 201);
  vellix::test::ScopedVariable ca("VELLIX_CA_FILE", server.caFile());
  presignOn(server);
  EXPECT_FALSE(await(dorvel::screenshot::uploadFiles(app().mainPageStore(), picturePath(), progress_)));
  EXPECT_EQ(putsTo(server).size(), 1u);
  // Addresses are asked for one at a time, each after the previous PUT, so a failed first PUT
  // leaves the second and third unasked.
  EXPECT_EQ(gateway_->calls("GetMediaPresignedUrl").size(), 1u);
  EXPECT_EQ(temporaryFolders(), 0u);
}

TEST_F(UploadTest, AFailureAtTheSecondPresignedAddressLeavesExactlyOnePut) {
  RecordingServer server(true, 200);
  vellix::test::ScopedVariable ca("VELLIX_CA_FILE", server.caFile());
  presignOn(server);
  // The first call is held open, which gives the test time to script a different answer for the
  // second one.
  vellix::devbackend::Script held = vellix::devbackend::Script{};
  GetMediaPresignedUrlReply reply;
  reply.set_presignedurl("https://" + server.hostAndPort() + "/upload/first.png?signature=s");
  reply.set_url("https://media.example.test/first.png");
  held.reply = reply.SerializeAsString();
  held.hold = true;
  gateway_->script("GetMediaPresignedUrl", held);

  auto upload = dorvel::screenshot::uploadFiles(app().mainPageStore(), picturePath(), progress_);
  // The failure may be scripted only once the first call has arrived; set earlier, it would answer
  // the first call and no PUT would happen at all.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->calls("GetMediaPresignedUrl").size() == 1; }));
  gateway_->script("GetMediaPresignedUrl",
                   vellix::devbackend::Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt});
  // The backend records a call a moment before it parks it: release once it is parked.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->release("GetMediaPresignedUrl") == 1u; }));

  EXPECT_FALSE(await(std::move(upload)));
  EXPECT_EQ(putsTo(server).size(), 1u);
  EXPECT_EQ(gateway_->calls("GetMediaPresignedUrl").size(), 2u);
  // The gRPC status UNAVAILABLE reaches the log as the general network error code, not as the text
  // "down".
  EXPECT_NE(log().find("Get uploadContentUrl failed: code=__network__error__"), std::string::npos);
  EXPECT_EQ(temporaryFolders(), 0u);
}

// The address is a function because the port is known only once the test's server is running.
struct AddressCase {
  const char* name;
  std::function<std::string(const RecordingServer&)> address;
};

void PrintTo(const AddressCase& row, std::ostream* out) { *out << row.name; }

class RefusedAddressTest : public UploadTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(RefusedAddressTest, OnlyHttpsAddressesAreUploadedTo) {
  RecordingServer plain(false, 200);
  const std::string address = GetParam().address(plain);
  // The check is tested by itself and again through uploadFileV2, which has to refuse the address
  // before it connects or reports progress.
  EXPECT_FALSE(dorvel::screenshot::isUploadAddress(address));
  const double size = static_cast<double>(std::filesystem::file_size(picture()));
  EXPECT_FALSE(await(dorvel::screenshot::uploadFileV2(address, size, 0, picture(), progress_)));
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(fractions_.empty());
  // Searching for an empty string succeeds at position 0, so the empty address is replaced by a
  // byte that is not expected in the log.
  EXPECT_EQ(log().find(address.empty() ? "\x01" : address), std::string::npos) << "addresses are never logged";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusedAddressTest,
    ::testing::Values(
        AddressCase{"File", [](const auto&) { return std::string("file:///etc/passwd"); }},
        AddressCase{"PlainHttp", [](const auto& s) { return "http://" + s.hostAndPort() + "/upload/a.png"; }},
        AddressCase{"UpperCaseHttp", [](const auto& s) { return "HTTP://" + s.hostAndPort() + "/a.png"; }},
        AddressCase{"Ftp", [](const auto& s) { return "ftp://" + s.hostAndPort() + "/a.png"; }},
        AddressCase{"NoHost", [](const auto&) { return std::string("https:///upload/a.png"); }},
        AddressCase{"Relative", [](const auto&) { return std::string("/upload/a.png"); }},
        AddressCase{"Empty", [](const auto&) { return std::string(); }}),
    vellix::test::CaseName());

TEST_F(UploadTest, AnHttpPresignedAddressFailsTheUploadWithNothingSent) {
  RecordingServer plain(false, 200);
  // The same refusal seen through uploadFiles: here the bad address comes from the gateway instead
  // of the caller.
  presignOn(plain, "http");
  EXPECT_FALSE(await(dorvel::screenshot::uploadFiles(app().mainPageStore(), picturePath(), progress_)));
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(log().find(plain.hostAndPort()), std::string::npos);
}

TEST_F(UploadTest, AnUntrustedCertificateFails) {
  RecordingServer server(true, 200);  // its CA is not the one VELLIX_CA_FILE names
  EXPECT_FALSE(await(dorvel::screenshot::uploadFileV2("https://" + server.hostAndPort() + "/upload/a.png", 1, 0,
                                                      picture(), progress_)));
  // The handshake fails before any HTTP is spoken, so the server has no PUT to record.
  EXPECT_TRUE(putsTo(server).empty());
}

TEST_F(UploadTest, AServerThatNeverAnswersFailsAfterTheStallBound) {
  vellix::test::SilentListener silent;  // takes the connection, never speaks TLS
  // Lowers the stall bound to 300 ms; the eight seconds below are only a generous limit for slow
  // machines.
  vellix::test::ScopedVariable stall("VELLIX_UPLOAD_STALL_MS", "300");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(await(dorvel::screenshot::uploadFileV2("https://127.0.0.1:" + std::to_string(silent.port()) + "/a.png",
                                                      1, 0, picture(), progress_),
                     std::chrono::seconds(8)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(UploadTest, AReplyWithoutThePictureAddressFailsBeforeAnythingIsSent) {
  RecordingServer server(true, 200);
  vellix::test::ScopedVariable ca("VELLIX_CA_FILE", server.caFile());
  GetMediaPresignedUrlReply reply;
  // The success flag is set and still does not help. Together with presignOn, which clears it,
  // this shows that the addresses decide.
  reply.set_success(true);
  reply.set_presignedurl("https://" + server.hostAndPort() + "/upload/a.png?signature=s");
  gateway_->scriptReply("GetMediaPresignedUrl", reply);
  EXPECT_FALSE(await(dorvel::screenshot::uploadFiles(app().mainPageStore(), picturePath(), progress_)));
  EXPECT_TRUE(putsTo(server).empty());
  EXPECT_NE(log().find("Get uploadContentUrl failed: code=no picture address"), std::string::npos);
}

// Only a regular file is sent: a link, a pipe, a folder or a missing file fails the upload with
// nothing sent, and a pipe does not hold it.
enum class NotAFile { symlink, fifo, folder, missing };

void PrintTo(NotAFile kind, std::ostream* out) {
  // Indexed by the enumerator's value, so the names must stay in the order of NotAFile: missing is
  // 3 and gives "Missing".
  constexpr const char* kNames[] = {"Symlink", "Fifo", "Folder", "Missing"};
  *out << kNames[static_cast<int>(kind)];
}

class NotAFileTest : public UploadTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(NotAFileTest, FailsTheUploadWithNothingSent) {
  RecordingServer server(true, 200);
  vellix::test::ScopedVariable ca("VELLIX_CA_FILE", server.caFile());
  const auto path = home_.root() / "not-a-file.png";
  switch (GetParam()) {
    // The link leads to a valid picture, so only its being a link can make the upload fail.
    case NotAFile::symlink: std::filesystem::create_symlink(picture(), path); break;
    case NotAFile::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case NotAFile::folder: std::filesystem::create_directory(path); break;
    case NotAFile::missing: break;
  }
  auto uploading =
      dorvel::screenshot::uploadFileV2("https://" + server.hostAndPort() + "/upload/a.png", 1, 0, path, progress_);
  // Readiness is polled before anything is asserted, because a failed assertion would return at
  // once and leave a reader blocked on the pipe. If nobody reads the pipe, the non-blocking open
  // fails with -1 and closing that does nothing.
  const bool ended = vellix::test::waitUntil([&] { return uploading.isReady(); });
  // Lets a reader stuck on the pipe go, so a failure does not hold the test program.
  if (GetParam() == NotAFile::fifo) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(ended) << "the upload is held by the file";
  EXPECT_FALSE(await(std::move(uploading)));
  EXPECT_TRUE(putsTo(server).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, NotAFileTest,
                         ::testing::Values(NotAFile::symlink, NotAFile::fifo, NotAFile::folder, NotAFile::missing),
                         [](const auto& info) {
                           // The parameter is a bare enumerator without a name field, so the test
                           // name is taken from PrintTo.
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
