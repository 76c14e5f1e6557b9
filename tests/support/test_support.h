#pragma once

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vellix::test {

// Runs the Qt event loop until `done` answers true or `timeout` passes; answers `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the Qt event loop for `duration`.
void pumpFor(std::chrono::milliseconds duration);

// A fresh folder removed at the end of the test, with HOME and the XDG folders pointed into it,
// so the application's folders, preferences and logs of a test never touch the real ones.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path root() const;

 private:
  QTemporaryDir dir_;
  std::string savedHome_, savedData_, savedCache_, savedConfig_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace vellix::test
