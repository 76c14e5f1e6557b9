// A stand-in for the application in the end-to-end update test, installed as <install>/bin/…:
// compares its install with the manifest in $VELLIX_E2E_MANIFEST (a serialized desktop-version
// reply), downloads what changed and replaces itself through the updater, exactly as the
// application does. Each start appends one line to $VELLIX_E2E_MARKER: "updating", "up to date"
// or "failed: <reason>".
#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "dorvel/update/download_manager.h"
#include "dorvel/update/local_files_manager.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace {

void mark(const std::string& line) { std::ofstream(std::getenv("VELLIX_E2E_MARKER"), std::ios::app) << line << '\n'; }

int previousUpdates() {
  std::ifstream in(std::getenv("VELLIX_E2E_MARKER"));
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line == "updating";
  return count;
}

QCoro::Task<> run(std::shared_ptr<dorvel::update::UpdateFilesManager> manager,
                  std::unique_ptr<dorvel::update::DownloadManager>& downloads) {
  dorvel::update::LocalFilesManager().calculateTotalFiles();
  if (dorvel::update::UpdateError error = co_await manager->calculateFiles()) {
    mark("failed: " + *error);
    QCoreApplication::exit(1);
    co_return;
  }
  if (!manager->needUpdate()) {
    mark("up to date");
    QCoreApplication::exit(0);
    co_return;
  }
  // Never loop on an update that does not take.
  if (previousUpdates() >= 2) {
    mark("failed: still outdated after an update");
    QCoreApplication::exit(1);
    co_return;
  }
  mark("updating");
  downloads = std::make_unique<dorvel::update::DownloadManager>(manager);
  QObject::connect(downloads.get(), &dorvel::update::DownloadManager::statusChanged,
                   [](dorvel::update::DownloadStatus status) {
                     if (status == dorvel::update::DownloadStatus::failed) {
                       mark("failed: download");
                       QCoreApplication::exit(1);
                     }
                   });
  downloads->startTask();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!dorvel::paths::initialize() || ::zyn::openLibrary()) return 2;
  dorvel::analytics::initialize();
  std::ifstream in(std::getenv("VELLIX_E2E_MANIFEST"), std::ios::binary);
  if (!in) return 3;
  korvan::Encoded<GetDesktopVersionReply> reply{std::string(std::istreambuf_iterator<char>(in), {})};
  auto manager = std::make_shared<dorvel::update::UpdateFilesManager>(std::move(reply));
  std::unique_ptr<dorvel::update::DownloadManager> downloads;
  QTimer::singleShot(0, [&] { run(manager, downloads); });
  return app.exec();
}
