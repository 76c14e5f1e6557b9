#pragma once

#include <cstdint>
#include <string>

#include "engine/channels/binary_messenger.h"

// Kept apart from the view widget so that stores can hold a controller without widget headers.
namespace chromium {

// The handle of one plugin view. A value: copies may be kept by anyone and stay valid after the
// view is gone (the plugin then ignores what they send). None of its calls waits for the plugin.
class ChromiumController {
 public:
  ChromiumController(const engine::BinaryMessenger& messenger, int64_t textureId)
      : messenger_(&messenger), textureId_(textureId) {}

  int64_t textureId() const { return textureId_; }

  // Mouse and keyboard input reach the page again.
  void enableEvents() const;
  // Mouse and keyboard input stop reaching the page (a dialog over the view needs them).
  void disableEvents() const;
  void changeUrl(const std::string& url) const;

  bool operator==(const ChromiumController& other) const { return textureId_ == other.textureId_; }

 private:
  void setEventsEnabled(bool enabled) const;

  const engine::BinaryMessenger* messenger_;
  int64_t textureId_;
};

}  // namespace chromium
