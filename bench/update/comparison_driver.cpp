// The update comparison as a program of its own, for benches that time it from outside as a whole
// process: reads a desktop-version reply in its wire form from a file, compares it with the
// components installed under a folder (its "updater", "studio", "launcher", "desktop" and "tmp"),
// the way the loading screen does, and ends.
//   vellix_update_comparison <reply file> <folder>
// Exit status: 0 when nothing needs an update, 1 when something does, 2 when the comparison failed.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "dorvel/update/update_files_manager.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <reply file> <folder>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  korvan::Encoded<GetDesktopVersionReply> reply{
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  const dorvel::update::InstallLayout layout{folder / "updater", folder / "studio", folder / "launcher",
                                             folder / "desktop", folder / "tmp"};
  auto manager = std::make_shared<dorvel::update::UpdateFilesManager>(std::move(reply), layout);
  std::int64_t examined = 0;
  std::function<void(std::int64_t)> countExamined = [&examined](std::int64_t count) { examined += count; };
  const dorvel::update::UpdateError error = QCoro::waitFor(manager->calculateFiles(std::move(countExamined)));
  if (error) {
    std::fprintf(stderr, "the comparison failed: %s\n", error->c_str());
    return 2;
  }
  return manager->needUpdate() ? 1 : 0;
}
