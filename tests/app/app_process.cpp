/*
 * Runs the program as a child process inside a temporary folder tree. The constructor makes the
 * folders and the environment, prepare writes the signed seal file and the trust file, and start
 * and runSecond launch the program with that environment. Tests follow its progress through the
 * log file, which waitForLogLine polls. GatewayAppTest starts a gateway backend before it calls
 * prepare, because the seal file has to carry the gateway's port.
 */
#include "tests/app/app_process.h"

#include "dorvel/session/session_store.h"
#include "korvan/src/gateway.pb.h"
#include "tests/support/test_support.h"
#include "tools/sealsign/sealsign.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdexcept>

namespace vellix::test {

std::filesystem::path vellixProgram() { return VELLIX_PROGRAM; }

AppProcess::AppProcess() : environment_(QProcessEnvironment::systemEnvironment()) {
  const std::filesystem::path base = root();
  for (const char* folder : {"home", "data", "cache", "config", "run", "resources/assets"}) {
    std::filesystem::create_directories(base / folder);
  }
  // XDG_RUNTIME_DIR must be accessible to its owner alone, while create_directories follows the
  // umask and may leave it open to others.
  std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
  auto set = [this](const char* name, const std::filesystem::path& path) {
    environment_.insert(name, QString::fromStdString(path.string()));
  };
  set("HOME", base / "home");
  set("XDG_DATA_HOME", base / "data");
  set("XDG_CACHE_HOME", base / "cache");
  set("XDG_CONFIG_HOME", base / "config");
  set("XDG_RUNTIME_DIR", base / "run");
  set("VELLIX_SEAL_FILE", sealFile());
  set("VELLIX_ASSETS_DIR", base / "resources");
  environment_.insert("QT_QPA_PLATFORM", "offscreen");
  // Analytics go to a closed loopback port: nothing leaves the machine.
  environment_.insert("VELLIX_ANALYTICS_HOST", "127.0.0.1:9");
  environment_.insert("VELLIX_ANALYTICS_CONNECT_TIMEOUT_MS", "200");
  environment_.insert("VELLIX_ANALYTICS_TIMEOUT_MS", "500");
}

void AppProcess::prepare(const AppInstall& install) {
  nlohmann::ordered_json seal = {{"environment", install.environment},
                                 {"configuration",
                                  {{"korvan.endpoint", "127.0.0.1"},
                                   {"korvan.port", std::to_string(install.gatewayPort)},
                                   {"murmel.endpoint", "127.0.0.1"},
                                   {"murmel.port", std::to_string(install.chatPort)}}}};
  const sealsign::Sealed sealed = sealsign::seal(seal.dump(2), VELLIX_SEAL_PRIVATE_KEY);
  if (!sealed.file) throw std::runtime_error("cannot seal: " + sealed.error);
  writeFile(sealFile(), *sealed.file);
  writeFile(root() / "resources" / "assets" / "cacert.pem", install.caPem.empty() ? "none\n" : install.caPem);
  // A repeated prepare, as when a test adds a chat port, finds the link already there; the error
  // code keeps that from throwing.
  std::error_code ignored;
  std::filesystem::create_symlink(VELLIX_FONTS_DIR, root() / "resources" / "fonts", ignored);
}

std::string AppProcess::log() const {
  std::error_code error;
  // Until the program creates its log, this reads as empty, so polling can begin right after
  // start.
  if (!std::filesystem::exists(logFile(), error)) return {};
  return readFile(logFile());
}

bool AppProcess::rememberSession(const std::string& userId, const std::string& accessToken) const {
  // persistSession runs in the test's own process, not in the child, so the private folders have
  // to be set here as well.
  ScopedVariable home("HOME", environment_.value("HOME").toStdString());
  ScopedVariable config("XDG_CONFIG_HOME", environment_.value("XDG_CONFIG_HOME").toStdString());
  ScopedVariable data("XDG_DATA_HOME", environment_.value("XDG_DATA_HOME").toStdString());
  return dorvel::session::persistSession(userId, accessToken);
}

QProcess& AppProcess::start(const QStringList& arguments) {
  // Replacing process_ destroys the earlier QProcess, which kills its program if it still runs;
  // call stop first for an orderly end.
  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(environment_);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->start(QString::fromStdString(vellixProgram().string()), arguments);
  process_->waitForStarted(5000);
  return *process_;
}

// Answers -1 both for a run past boundMs, which is killed, and for a crash; a program that exits
// in time with 3 gives 3.
int AppProcess::runSecond(const QStringList& arguments, int boundMs, std::string* standardError) {
  QProcess second;
  second.setProcessEnvironment(environment_);
  second.start(QString::fromStdString(vellixProgram().string()), arguments);
  const bool ended = second.waitForFinished(boundMs);
  if (!ended) {
    second.kill();
    second.waitForFinished(2000);
  }
  if (standardError != nullptr) *standardError = second.readAllStandardError().toStdString();
  if (!ended) return -1;
  return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

bool AppProcess::waitForLogLine(const std::string& line, int boundMs) const {
  return waitUntil([&] { return log().find(line) != std::string::npos; }, std::chrono::milliseconds(boundMs));
}

// Asks the program to end, and kills it after 5 seconds without success. It does nothing when no
// program runs, so the destructor can follow a test's own call.
void AppProcess::stop() {
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  if (!process_->waitForFinished(5000)) {
    process_->kill();
    process_->waitForFinished(2000);
  }
}

// The body runs before the members are destroyed, so the program is stopped before root_ removes
// its folder.
AppProcess::~AppProcess() { stop(); }

// A failed ASSERT returns from this function only, so a derived SetUp has to check HasFatalFailure
// before it uses gateway_.
void GatewayAppTest::SetUp() {
  tls_ = devcert::make();
  auto fixture = devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  auto gateway = devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<devbackend::GatewayBackend>>(gateway))
      << std::get<std::string>(gateway);
  gateway_ = std::move(std::get<std::unique_ptr<devbackend::GatewayBackend>>(gateway));
  app_.prepare(AppInstall{"development", gateway_->gatewayPort(), 1, tls_.caCertificatePem});
}

// Needs the gateway_ that SetUp creates; call it before start, so that the program's first
// requests meet these replies.
void GatewayAppTest::answerAsSignedIn(const std::string& userId, const std::string& username) {
  GetDesktopVersionReply upToDate;
  for (auto* info : {upToDate.mutable_updaterbitsversioninfo(), upToDate.mutable_studiobitsversioninfo(),
                     upToDate.mutable_desktopbitsversioninfo(), upToDate.mutable_launcherbitsversioninfo()}) {
    info->set_exist(false);
  }
  gateway_->scriptReply("GetDesktopVersion", upToDate);
  CheckTokenReply valid;
  valid.set_valid(true);
  gateway_->scriptReply("CheckToken", valid);
  GetUserReply user;
  user.mutable_value()->set_id(userId);
  user.mutable_value()->set_username(username);
  gateway_->scriptReply("GetUser", user);
}

}  // namespace vellix::test
