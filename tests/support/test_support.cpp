#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vellix::test {
namespace {

std::string getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void restoreEnv(const char* name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

void pumpFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (saved_) {
    ::setenv(name_, saved_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

TempHome::TempHome()
    : savedHome_(getEnv("HOME")),
      savedData_(getEnv("XDG_DATA_HOME")),
      savedCache_(getEnv("XDG_CACHE_HOME")),
      savedConfig_(getEnv("XDG_CONFIG_HOME")) {
  const auto base = root();
  for (const char* sub : {".local/share", ".cache", ".config"}) std::filesystem::create_directories(base / sub);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base / ".cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / ".config").c_str(), 1);
}

TempHome::~TempHome() {
  restoreEnv("HOME", savedHome_);
  restoreEnv("XDG_DATA_HOME", savedData_);
  restoreEnv("XDG_CACHE_HOME", savedCache_);
  restoreEnv("XDG_CONFIG_HOME", savedConfig_);
}

std::filesystem::path TempHome::root() const { return dir_.path().toStdString(); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace vellix::test
