#include "platform/release/file_overrides.h"

#include <QByteArray>

namespace vellix::release {

bool isReleaseBuild() {
#ifdef VELLIX_RELEASE_BUILD
  return true;
#else
  return false;
#endif
}

std::optional<std::string> fileOverride(const char* variable) {
  if (isReleaseBuild()) return std::nullopt;
  // Qt's reader takes the lock its writer takes: a transfer's thread reads while the UI thread may
  // grow the environment (the browser kit sets its flags when it starts), and a plain getenv could
  // then walk an array that setenv has just freed.
  const QByteArray value = qgetenv(variable);
  if (value.isEmpty()) return std::nullopt;
  return value.toStdString();
}

}  // namespace vellix::release
