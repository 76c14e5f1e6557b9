#pragma once

// Points HOME and the XDG data, cache and configuration folders into `home`, so what a benchmark's
// application code writes (log lines, preferences) stays out of the real ones.

#include <QTemporaryDir>

#include <cstdlib>

namespace vellix::bench {

inline void useThrowAwayHome(const QTemporaryDir& home) {
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8().constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
}

}  // namespace vellix::bench
