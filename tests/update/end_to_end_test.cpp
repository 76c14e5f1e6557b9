/*
 * Runs the real application and updater programs against an outdated install and checks that it
 * ends up matching the release. A local gateway serves the release over TLS; the test asks it for
 * the manifest, saves the reply for the application, and uses the same reply as the expected
 * result. The application is started once as a child process, and the updater starts it again
 * after replacing it. Both starts write to a marker file, through which the test follows the
 * second one.
 */
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <cstdlib>
#include <fstream>

#include "dorvel/update/file_hash.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/gateway.grpc.pb.h"
#include "tests/update/update_test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace dorvel::update {
namespace {

namespace fs = std::filesystem;
using test::put;
using vellix::test::readFile;

// The release: every component with a stale, a missing, an obsolete and a linked file. The
// application and the updater are the real programs of this build.
nlohmann::json release() {
  // Entries with "source" take their bytes from the build folder, given to the backend as its
  // release root; those with "content" carry them inline. The raw string leaves \n to the JSON
  // parser, which turns it into a newline.
  return nlohmann::json::parse(R"({
    "updater": {"version": "1.0.1", "files": [
      {"path": ["updater"], "attributes": "755", "source": "platform/updater/updater"},
      {"path": ["VERSION"], "content": "updater 1.0.1\n"}]},
    "studio": {"version": "2", "changeLog": "Faster scene loading.", "files": [
      {"path": ["VellixStudio"], "attributes": "755", "content": "#!/bin/sh\necho studio 2\n"},
      {"path": ["data", "README.txt"], "content": "Studio data.\n"},
      {"path": ["current"], "link": "VellixStudio"}]},
    "launcher": {"version": "3", "files": [
      {"path": ["VellixLauncher"], "attributes": "755", "content": "#!/bin/sh\necho launcher 3\n"},
      {"path": ["Versions", "A", "engine.pak"], "content": "engine 3"},
      {"path": ["Versions", "Current"], "link": "A"}]},
    "desktop": {"version": "9.9.9", "changeLog": "Better.", "files": [
      {"path": ["bin", "update_e2e_app"], "attributes": "755", "source": "tests/update/update_e2e_app"},
      {"path": ["lib", "stale.so"], "content": "stale, new form"},
      {"path": ["lib", "new.so"], "content": "brand new"},
      {"path": ["lib", "current.so"], "link": "new.so"},
      {"path": ["Resources", "assets", "notes.txt"], "content": "notes"}]}
  })");
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(paths::initialize());
    binaryDir_ = VELLIX_BINARY_ROOT;
    auto fixture =
        vellix::devbackend::GatewayBackend::loadFixture(fs::path(VELLIX_SOURCE_ROOT) / "tools/devbackend/fixture.json");
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    nlohmann::json json = std::get<nlohmann::json>(fixture);
    // Replaces the fixture's Linux entry, the platform askManifest requests, and keeps the rest of
    // the fixture as it was loaded.
    json["desktopVersions"]["linux"] = release();
    tls_ = vellix::devcert::make();
    vellix::devbackend::GatewayOptions options{json, tls_};
    options.releaseRoot = binaryDir_;
    // The result holds either the backend or an error text. The message below reads the text only
    // when the assertion fails; on success that std::get would throw.
    auto started = vellix::devbackend::GatewayBackend::start(options);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started))
        << std::get<std::string>(started);
    backend_ = std::move(std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started));
  }

  GetDesktopVersionReply askManifest() {
    grpc::SslCredentialsOptions credentials;
    // The gateway's certificate comes from the bundle made in SetUp, so the client has to be given
    // that bundle's authority as its root.
    credentials.pem_root_certs = tls_.caCertificatePem;
    auto stub = Gateway::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(backend_->gatewayPort()), grpc::SslCredentials(credentials)));
    grpc::ClientContext context;
    GetDesktopVersionArgs args;
    args.set_platform(GetDesktopVersionArgs::kLinux);
    GetDesktopVersionReply reply;
    EXPECT_TRUE(stub->GetDesktopVersion(&context, args, &reply).ok());
    return reply;
  }

  // Every manifest file in place with its digest and mode, every link with its target.
  static void expectExactly(const ComponentManifest& manifest, const fs::path& folder) {
    // Checks only what the manifest lists and does not notice extra files; the test checks for
    // leftovers separately.
    for (const ManifestFile& file : manifest.files()) {
      fs::path path = folder;
      for (const auto& part : file.path()) path /= part;
      SCOPED_TRACE(path.string());
      // Links are handled first and skip the rest: they are compared by target text, and have no
      // digest or mode to check.
      if (!file.link().empty()) {
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path)));
        EXPECT_EQ(fs::read_symlink(path), file.link());
        continue;
      }
      EXPECT_EQ(md5OfFile(path), file.hash());
      struct stat info {};
      ASSERT_EQ(::lstat(path.c_str(), &info), 0);
      // In this release the attributes are either "755" or empty, so one fixed mode is enough. A
      // file without attributes has its mode left unchecked.
      if (!file.attributes().empty()) {
        EXPECT_EQ(info.st_mode & 07777, 0755u);
      }
    }
  }

  vellix::test::TempHome home_;
  fs::path binaryDir_;
  vellix::devcert::Bundle tls_;
  std::unique_ptr<vellix::devbackend::GatewayBackend> backend_;
};

TEST_F(UpdateEndToEndTest, AnOutdatedInstallBecomesExactlyTheManifestAndTheApplicationStartsAgain) {
  const GetDesktopVersionReply manifest = askManifest();
  const fs::path root = home_.root() / "install";
  const fs::path install = root / "Vellix";
  const fs::path application = install / "bin/update_e2e_app";
  fs::create_directories(application.parent_path());
  // The release takes its application from the same build output, so the program started after the
  // update behaves like this one and writes to the same marker.
  fs::copy_file(binaryDir_ / "tests/update/update_e2e_app", application);
  fs::permissions(application, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // Neither this file nor lib/obsolete.so is in the manifest, yet the update must keep this one
  // and delete the other.
  put(install / "Resources/seal.json", "{}");
  put(install / "lib/stale.so", "stale, old form");
  put(install / "lib/obsolete.so", "obsolete");
  const fs::path support = paths::applicationSupportDirectory();
  put(support / "studio/VellixStudio", "#!/bin/sh\necho studio 1\n");
  put(support / "studio/obsolete.txt", "obsolete");
  fs::create_symlink("VellixStudio", support / "studio/stray");
  // Creates a real folder named Current where the release has a link to A, so the update must
  // clear a folder with content before it can place the link.
  put(support / "launcher/Versions/Current/engine.pak", "a folder where a link belongs");
  put(root / "neighbour.txt", "untouched");

  const fs::path manifestFile = home_.root() / "manifest.bin";
  {
    // The inner scope closes the stream, so the whole manifest is on disk before the application
    // starts and reads it.
    std::ofstream out(manifestFile, std::ios::binary);
    ASSERT_TRUE(manifest.SerializeToOstream(&out));
  }
  const fs::path caFile = home_.root() / "ca.pem";
  put(caFile, tls_.caCertificatePem);
  const fs::path marker = home_.root() / "marker.txt";

  QProcess app;
  // Starts from this process's own environment, so the application finds the same support folder
  // that the checks below read.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELLIX_E2E_MANIFEST", QString::fromStdString(manifestFile.string()));
  environment.insert("VELLIX_E2E_MARKER", QString::fromStdString(marker.string()));
  environment.insert("VELLIX_CA_FILE", QString::fromStdString(caFile.string()));
  // Points analytics at a loopback port, so the run sends no events off the machine.
  environment.insert("VELLIX_ANALYTICS_HOST", "127.0.0.1:1");
  app.setProcessEnvironment(environment);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.setStandardOutputFile(QProcess::nullDevice());
  app.start(QString::fromStdString(application.string()), {});
  ASSERT_TRUE(app.waitForStarted());
  // "updating" alone does not settle the run, because it is written before the downloads start.
  // Only the second start can report "up to date", and QProcess does not track that process, so
  // the marker is what tells.
  const auto settled = [&] {
    const std::string lines = readFile(marker);
    return lines.find("up to date") != std::string::npos || lines.find("failed") != std::string::npos;
  };
  ASSERT_TRUE(vellix::test::waitUntil(settled, std::chrono::seconds(60)))
      << readFile(marker) << readFile(support / "updater.log");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return app.state() == QProcess::NotRunning; }));
  EXPECT_EQ(app.exitCode(), 0) << "the first run ends itself once the updater started";
  // The whole text is compared because the application tolerates a second update round: "updating"
  // twice and then "up to date" would also settle and exit with 0, but would mean that the first
  // update did not take.
  EXPECT_EQ(readFile(marker), "updating\nup to date\n") << readFile(support / "updater.log");

  expectExactly(manifest.desktopbitsversioninfo(), install);
  expectExactly(manifest.updaterbitsversioninfo(), support / "updater");
  expectExactly(manifest.studiobitsversioninfo(), support / "studio");
  expectExactly(manifest.launcherbitsversioninfo(), support / "launcher");
  EXPECT_FALSE(fs::exists(install / "lib/obsolete.so"));
  EXPECT_FALSE(fs::exists(support / "studio/obsolete.txt"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(support / "studio/stray")));
  EXPECT_EQ(readFile(install / "Resources/seal.json"), "{}");
  // This file lies beside the install folder, so a change here would mean that the updater worked
  // one level too high.
  EXPECT_EQ(readFile(root / "neighbour.txt"), "untouched");
}

}  // namespace
}  // namespace dorvel::update
