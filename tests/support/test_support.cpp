/*
 * Gives tests a way to drive the Qt event loop from their own thread, to change environment
 * variables for one scope, and to read, write or make small files. The waits poll: each pass
 * handles pending events for up to about 10 ms, then sleeps for 1 ms. TempHome rests on
 * ScopedVariable, which saves the old value when built and puts it back when destroyed.
 */
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vellix::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The last slice may have made the condition true, so it is asked once more after time runs
    // out.
    if (timer.elapsed() > timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside a running event loop processEvents() leaves deleteLater() objects alone, so their
    // deletion is sent by hand.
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

// Qt's writers and readers share one lock, which the program's reads on its transfer threads take
// too: a test changing a variable while those threads run cannot pull the environment from under
// them.
ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
  // A variable set to an empty string is saved as such, while an unset one leaves saved_ empty,
  // which makes the destructor unset it again.
  if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name).toStdString();
  if (value) {
    qputenv(name, QByteArray::fromStdString(*value));
  } else {
    qunsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (saved_) {
    qputenv(name_, QByteArray::fromStdString(*saved_));
  } else {
    qunsetenv(name_);
  }
}

TempHome::TempHome()
    : home_("HOME", dir_.path().toStdString()),
      data_("XDG_DATA_HOME", dir_.path().toStdString() + "/.local/share"),
      cache_("XDG_CACHE_HOME", dir_.path().toStdString() + "/.cache"),
      config_("XDG_CONFIG_HOME", dir_.path().toStdString() + "/.config") {
  for (const char* sub : {".local/share", ".cache", ".config"}) std::filesystem::create_directories(root() / sub);
}

std::filesystem::path TempHome::root() const { return dir_.path().toStdString(); }

// A file that cannot be opened reads as an empty string.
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

std::string solidPng(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace vellix::test
