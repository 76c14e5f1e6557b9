#pragma once

// The screens of My Spaces against the development backend: one backend, one analytics collector
// and one signed-in user (Ann) for the whole test program (set up before the first test), since the
// image cache and the analytics sender keep the addresses and trust roots they started with. Each
// test gets a fresh 1160 x 760 window and no scripted answers.

#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvan/src/game.pb.h"
#include "tests/support/app_test.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace vellix::test {

// One analytics event: its name and its "ep." attributes.
struct SentEvent {
  std::string name;
  std::map<std::string, std::string> attributes;
};

class ScreenTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Events received by the collector since this test started, oldest first; `name` filters.
  std::vector<SentEvent> events(const std::string& name = {}) const;
  // Waits until `count` events named `name` arrived (since the test started).
  bool waitForEvents(const std::string& name, std::size_t count) const;

  // The text of the toast shown now, empty when none.
  static QString toastText();

  // The stand-in studio installed where the application starts it; its environment is written to
  // recordFile() when it starts.
  void installStudio() const;
  std::filesystem::path recordFile() const;
  // The recorded environment once the stand-in wrote it (empty when it did not in time).
  std::map<std::string, std::string> recordedEnvironment() const;

  static std::vector<std::string> gameIdsOf(const std::vector<Game>& games);
  // A scripted answer of a backend that is down.
  static devbackend::Script failure();

  static devbackend::GatewayBackend& gateway();
  QWidget* window() const { return window_.get(); }

  std::unique_ptr<QWidget> window_;

 private:
  std::size_t eventsBefore_ = 0;
};

}  // namespace vellix::test
