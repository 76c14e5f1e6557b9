/*
 * Starts one development backend and one analytics collector for the whole program, signs a user
 * in, and gives each test a fresh window on top of them. The environment object fills the shared
 * statics before the first case and empties them after the last. Because backend and collector
 * outlive the cases, each case's SetUp() clears the scripts and notes how many requests the
 * collector already had. The global setup depends on its order: the variables need the running
 * servers, analytics and the certificates need the variables, and the sign-in needs the configured
 * connection.
 */
#include "tests/view/main_view/my_project_view/screen_fixture.h"

#include <grpcpp/support/status.h>

#include <QVBoxLayout>
#include <fstream>
#include <optional>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "dorvel/widgets/toast.h"
#include "korvan/src/backend_client.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace vellix::test {

namespace fs = std::filesystem;

namespace {

// Plain pointers, deleted by hand in TearDown(), which fixes the moment the collector and the
// directory go.
TempHome* home_ = nullptr;
RecordingServer* collector_ = nullptr;
std::unique_ptr<devbackend::GatewayBackend> gateway_;
// Ann, signed in once for the whole program; each case's application object gets her.
std::string annToken_;
User ann_;

class ScreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  // Held as optionals because their values, such as the collector's address, are known once
  // SetUp() has got that far, and so that TearDown() can end them at a chosen point.
  std::optional<ScopedVariable> assets_, authority_, analyticsHost_, standinRecord_;
};

// Registered during static initialisation, before main() runs the tests. GoogleTest takes
// ownership and deletes the object.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

void ScreenEnvironment::SetUp() {
  home_ = new TempHome();
  ASSERT_TRUE(dorvel::paths::initialize());
  const devcert::Bundle tls = devcert::make();
  collector_ = new RecordingServer(tls);
  auto fixture = devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  auto started = devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<devbackend::GatewayBackend>>(started));
  gateway_ = std::move(std::get<std::unique_ptr<devbackend::GatewayBackend>>(started));

  // The backend and the collector share one CA.
  const fs::path assets = home_->root() / "resources";
  fs::create_directories(assets / "assets");
  writeFile(assets / "assets" / "cacert.pem", tls.caCertificatePem);
  assets_.emplace("VELLIX_ASSETS_DIR", assets.string());
  authority_.emplace("VELLIX_CA_FILE", collector_->caFile());
  analyticsHost_.emplace("VELLIX_ANALYTICS_HOST", collector_->hostAndPort());
  // Set before the analytics sender's thread starts: a test that grows the environment while a
  // transfer thread reads it could pull the array from under that thread.
  standinRecord_.emplace("VELLIX_STANDIN_RECORD", (home_->root() / "studio-record").string());
  dorvel::GAEvent::initialize(std::nullopt);

  dorvel::Configuration::load("development", "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1", 1);
  ASSERT_TRUE(await(dorvel::loadPem()));
  // Set up twice: first without a token, which is enough to sign in, then with the token, before
  // the user is fetched.
  ASSERT_TRUE(korvan::initializeBackendClient());
  korvan::ProcessGateway account;
  SignInArgs credentials;
  credentials.set_email("ann@example.test");
  credentials.set_password("vellix-dev-ann");
  const auto signedIn = await(account.signIn(credentials));
  ASSERT_FALSE(signedIn.error) << *signedIn.error;
  ASSERT_TRUE(korvan::initializeBackendClient(signedIn.value->accesstoken()));
  annToken_ = signedIn.value->accesstoken();
  GetUserArgs who;
  who.set_userid(signedIn.value->userid());
  const auto user = await(account.getUser(who));
  ASSERT_FALSE(user.error);
  ann_ = user.value->value();

  // The studio's pipe name comes from the native SDK.
  ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
  ::zyn::contextSet("zyn.pipes.beta.0.name", "studio-pipe-for-my-spaces");
}

// The backend goes first, then the variables, and last the collector and the directory that those
// variables point to.
void ScreenEnvironment::TearDown() {
  gateway_.reset();
  standinRecord_.reset();
  analyticsHost_.reset();
  authority_.reset();
  assets_.reset();
  delete collector_;
  collector_ = nullptr;
  delete home_;
  home_ = nullptr;
}

}  // namespace

devbackend::GatewayBackend& ScreenTest::gateway() { return *gateway_; }

void ScreenTest::SetUp() {
  ASSERT_TRUE(gateway_) << "the shared backend did not start";
  gateway_->clearScripts();
  // Marks where this case's events begin in the collector's growing list; events() starts reading
  // there.
  eventsBefore_ = collector_->requests().size();
  app().globalStore().setAccessToken(annToken_);
  app().globalStore().setCurrentUser(ann_);
  // A record left by an earlier case would pass for a studio start of this one.
  fs::remove(recordFile());
  window_ = std::make_unique<QWidget>();
  new QVBoxLayout(window_.get());
  window_->layout()->setContentsMargins(0, 0, 0, 0);
  window_->resize(1160, 760);
  window_->show();
}

void ScreenTest::TearDown() {
  dorvel::widgets::Toast::closeToastCallback();
  window_.reset();
  // Deferred deletions of the page's parts run before the next test.
  pumpFor(std::chrono::milliseconds(20));
}

std::vector<SentEvent> ScreenTest::events(const std::string& name) const {
  std::vector<SentEvent> found;
  const auto all = collector_->requests();
  for (std::size_t i = eventsBefore_; i < all.size(); ++i) {
    SentEvent event;
    // "en" carries the event's name and the prefix "ep." marks an attribute: ep.page_name is
    // stored as page_name.
    for (const auto& [key, value] : all[i].parameters) {
      if (key == "en") event.name = value;
      if (key.rfind("ep.", 0) == 0) event.attributes[key.substr(3)] = value;
    }
    if (name.empty() || event.name == name) found.push_back(std::move(event));
  }
  return found;
}

bool ScreenTest::waitForEvents(const std::string& name, std::size_t count) const {
  return waitUntil([&] { return events(name).size() >= count; });
}

// Gives an empty string when no toast is up, so it can be polled.
QString ScreenTest::toastText() {
  dorvel::widgets::SingleToast* toast = dorvel::widgets::Toast::singleToast();
  if (!toast || !toast->entry()) return {};
  const auto* view = toast->entry()->findChild<dorvel::widgets::NotificationView*>();
  return view ? view->text() : QString();
}

void ScreenTest::installStudio() const {
  const fs::path studio = dorvel::paths::studioDirectory() / "VellixStudio";
  fs::create_directories(studio.parent_path());
  const fs::path part = studio.string() + ".part";
  // Copied under another name and then renamed, so the studio's path does not show a half-written
  // program.
  fs::copy_file(VELLIX_STUDIO_STANDIN, part, fs::copy_options::overwrite_existing);
  fs::rename(part, studio);
}

fs::path ScreenTest::recordFile() const { return home_->root() / "studio-record"; }

// Reads entries of the form name=value separated by NUL bytes and cuts each at its first '=', so a
// value may contain more of them. The map is empty when no record appears in time, which the tests
// take as a studio that did not start.
std::map<std::string, std::string> ScreenTest::recordedEnvironment() const {
  std::map<std::string, std::string> environment;
  if (!waitUntil([&] { return fs::exists(recordFile()) && fs::file_size(recordFile()) > 0; })) return environment;
  // The stand-in writes the whole record before it goes on; a short wait covers a partial read.
  pumpFor(std::chrono::milliseconds(50));
  const std::string text = readFile(recordFile());
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    start = end + 1;
  }
  return environment;
}

devbackend::Script ScreenTest::failure() {
  return devbackend::Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt};
}

std::vector<std::string> ScreenTest::gameIdsOf(const std::vector<Game>& games) {
  std::vector<std::string> ids;
  for (const Game& game : games) ids.push_back(game.id());
  return ids;
}

}  // namespace vellix::test
