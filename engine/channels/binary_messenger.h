#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/channels/standard_codec.h"

// Named binary channels between the application and the plugins, both in this process on the Qt
// UI loop.
//
// A MessengerLink joins two endpoints: what one side sends reaches the handler that the other
// side set for that channel name. Delivery and replies are always queued to the UI loop, never
// made from inside send() or the reply call, so no handler runs re-entrantly.
//
// Thread rule: send(), setMessageHandler() and calling a reply happen on the UI loop (asserted in
// debug builds). Work on other threads posts to the UI loop first (engine::postToUiLoop).
namespace engine {

// Receives the reply bytes; empty bytes mean nobody handled the message (not implemented).
using BinaryReply = std::function<void(const Bytes& reply)>;
// Answers through `reply`, now or later, at most once. A reply that is dropped without being
// called answers the empty reply, so a sender never waits forever for a handler that gave up.
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class MessengerLink;

class BinaryMessenger {
 public:
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends to the other side's handler of `channel`; `onReply` (optional) gets its answer, or the
  // empty reply when no handler is set. Messages to a channel are delivered in the order sent.
  void send(const std::string& channel, Bytes message, BinaryReply onReply = {}) const;
  // Sets this side's handler for `channel`, replacing any earlier one; an empty handler removes it.
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) const;

 private:
  friend class MessengerLink;
  struct Shared;
  BinaryMessenger(std::shared_ptr<Shared> shared, int side);

  std::shared_ptr<Shared> shared_;
  int side_;
};

class MessengerLink {
 public:
  MessengerLink();
  ~MessengerLink();
  MessengerLink(const MessengerLink&) = delete;
  MessengerLink& operator=(const MessengerLink&) = delete;

  // The application's endpoint.
  BinaryMessenger& application() { return application_; }
  // The plugins' endpoint (what a PluginRegistrar hands out).
  BinaryMessenger& plugins() { return plugins_; }

 private:
  BinaryMessenger application_;
  BinaryMessenger plugins_;
};

}  // namespace engine
