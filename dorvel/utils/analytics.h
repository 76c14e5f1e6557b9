#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Usage analytics sent to the GA4 collection endpoint. Events are built on the UI loop and handed
// to a background sender that owns the HTTP client; sending never blocks and reports nothing.
// Everything here is for the UI loop only: from another thread, post the event's building and
// sending there (engine::postToUiLoop).
//
//   dorvel::analytics::initialize();                                   // once, at start-up
//   dorvel::GAEvent::pageView().send();
//   dorvel::GAEvent::custom("start_studio", {{"gameId", id}, {"env", env}}).send();
namespace dorvel {

namespace analytics {

// Loads the client id from the preferences (creating and storing one on the first run), fixes the
// session values and starts the sender. Call once on the UI loop before building any event.
void initialize();

}  // namespace analytics

class GAEvent {
 public:
  // Event parameters, sent as "ep.<key>" in this order.
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // Fixes the session values (locale, client id, session id, start flags) and starts the sender if
  // it is not running. With no stored client id a new one is made and the run counts as a first
  // visit. Called by analytics::initialize; UI loop only.
  static void initialize(const std::optional<std::string>& storedClientId);

  // Where `custom` takes the signed-in user's id from (empty text when nobody is signed in).
  // Set once by start-up; without it events carry no user id.
  static void setCurrentUserIdProvider(std::function<std::string()> provider);

  static GAEvent custom(std::string eventName, Attributes attributes = {});
  static GAEvent pageView();
  static GAEvent userEngagement();

  // Hands the event to the sender and returns at once. When the sender is saturated the event is
  // dropped.
  void send();

  // Session values and fixed settings.
  static std::string measurementId();
  static std::string gtm();
  static std::string z();
  static std::uint32_t p();  // a fresh random value below 4294967295
  static const std::string& clientId();
  static std::string userLocale();        // "en-us"; the language alone when the locale has no country
  static std::string screenResolution();  // "1920x1080"
  static std::int64_t sessionId();
  static std::string applicationVersion();

  const std::string& eventName() const { return eventName_; }
  // Milliseconds since this event's previous call, or absent on its first call.
  std::optional<std::int64_t> eventTime();

 private:
  explicit GAEvent(std::string eventName);

  std::optional<std::string> referrer_;
  std::string eventName_;
  std::optional<std::int64_t> lastEventTime_;
  std::optional<Attributes> attributes_;
  std::optional<std::string> userId_;
};

}  // namespace dorvel
