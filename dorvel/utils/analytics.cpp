/*
 * Builds usage events and turns each into one GA4 collection request, working from a single
 * process-wide Session that holds the ids, start flags, locale and sender. analytics::initialize
 * comes first: it reads the stored client id, lets GAEvent::initialize fill the session and saves
 * a newly made id. Building an event advances the session's first-event state, and send() reads
 * the session again, so flags and document location are those of the moment of sending. The
 * finished request goes to the AnalyticsSender's thread; the session itself has no lock.
 */
#include "dorvel/utils/analytics.h"

#include <QLocale>
#include <chrono>
#include <memory>
#include <random>

#include "dorvel/utils/analytics_sender.h"
#include "dorvel/utils/settings.h"
#include "dorvel/utils/shared_preference.h"

namespace dorvel {
namespace {

constexpr char kDocumentTitle[] = "Vellix Desktop";
constexpr char kApplicationVersion[] = "1.0.2";
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr std::size_t kSenderCapacity = 64;
constexpr std::uint32_t kRandomBound = 4294967294u;  // values are drawn below 4294967295

// Where the client id survives between runs. Changing any part of this key makes existing installs
// count as first visits under a new id.
const PreferenceKey kClientIdKey{"SOFTWARE", "vellix", "Desktop", "CLIENT_ID"};

// Session values of the run; touched on the UI loop only.
struct Session {
  std::string measurementId;
  std::string gtm;
  std::string z;
  std::string host;
  std::string clientId;
  std::int64_t sessionId = 0;
  // Advanced by send(), not by building an event, so an event that is built but not sent uses no
  // number.
  std::int64_t sessionHitsCount = 0;
  std::string language;
  std::string country;
  bool isFirstVisit = false;
  bool isNewSessionId = false;
  bool isSessionStart = false;
  // Absent: no event built since initialize. True: exactly one built. False: two or more, and the
  // start flags are already cleared.
  std::optional<bool> isFirstEvent;
  // Absent until the first page view is built; afterwards also the referrer of the next page view.
  std::optional<std::string> documentLocation;
  std::function<std::string()> currentUserId;
  std::unique_ptr<analytics::AnalyticsSender> sender;
};

Session& session() {
  static Session instance;
  return instance;
}

std::mt19937& randomSource() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

std::uint32_t randomBelowBound() {
  // The distribution includes its upper bound, so 4294967294 is the largest value drawn.
  return std::uniform_int_distribution<std::uint32_t>(0, kRandomBound)(randomSource());
}

std::int64_t secondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t millisecondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The first event of a run carries the session-start flags; building the second one clears them.
void applyFirstEventRule() {
  // Building event one moves isFirstEvent from absent to true and leaves the flags alone; event
  // two moves it to false and clears them; later ones change nothing. send() takes the flags from
  // the session, so the first event carries them only when it is sent before the second is built.
  Session& s = session();
  if (!s.isFirstEvent) {
    s.isFirstEvent = true;
  } else if (*s.isFirstEvent) {
    s.isFirstEvent = false;
    s.isNewSessionId = false;
    s.isFirstVisit = false;
    s.isSessionStart = false;
  }
}

}  // namespace

namespace analytics {

void initialize() {
  auto preferences = SharedPreference::getInstance();
  const std::optional<std::string> stored = preferences->getString(kClientIdKey);
  GAEvent::initialize(stored);
  // Written only after GAEvent::initialize, which is what makes the new id. A stored id is not
  // rewritten, so it stays the same from run to run.
  if (!stored) preferences->setString(kClientIdKey, GAEvent::clientId());
}

}  // namespace analytics

void GAEvent::initialize(const std::optional<std::string>& storedClientId) {
  Session& s = session();
  // "en_US" becomes "en_us", then language "en" and country "us", which userLocale joins as
  // "en-us". Without a '_' the whole name is the language, because substr with npos takes
  // everything.
  const std::string locale = QLocale::system().name().toLower().toStdString();
  const auto separator = locale.find('_');
  s.language = locale.substr(0, separator);
  s.country = separator == std::string::npos ? std::string() : locale.substr(separator + 1);

  s.measurementId = settings::text("VELLIX_ANALYTICS_MEASUREMENT_ID", "G-VELLIXDESK");
  s.gtm = settings::text("VELLIX_ANALYTICS_GTM", "45je4cc0");
  s.z = settings::text("VELLIX_ANALYTICS_Z", "ccd.NbB");
  s.host = settings::text("VELLIX_ANALYTICS_ORIGIN", "https://desktop.vellix.com");

  if (storedClientId) {
    s.clientId = *storedClientId;
    s.isFirstVisit = false;
  } else {
    // A random number, a dot and the current epoch seconds; being stored, it also records when the
    // id was made.
    s.clientId = std::to_string(randomBelowBound()) + "." + std::to_string(secondsSinceEpoch());
    s.isFirstVisit = true;
  }
  s.isNewSessionId = true;
  s.sessionId = secondsSinceEpoch();
  s.isSessionStart = true;
  // Makes the next event built count as the first again, so repeating initialize begins a new
  // session with the start flags set.
  s.isFirstEvent.reset();
  s.sessionHitsCount = 0;
  s.documentLocation.reset();

  // A repeated initialize keeps the running sender and its thread, so later changes to the host
  // and timeout settings do not reach it.
  if (!s.sender) {
    s.sender = std::make_unique<analytics::AnalyticsSender>(analytics::AnalyticsSender::Options{
        .host = settings::text("VELLIX_ANALYTICS_HOST", "www.google-analytics.com"),
        .connectTimeout = settings::duration("VELLIX_ANALYTICS_CONNECT_TIMEOUT_MS", std::chrono::seconds(5)),
        .totalTimeout = settings::duration("VELLIX_ANALYTICS_TIMEOUT_MS", std::chrono::seconds(15)),
        .capacity = kSenderCapacity,
    });
  }
}

void GAEvent::setCurrentUserIdProvider(std::function<std::string()> provider) {
  session().currentUserId = std::move(provider);
}

GAEvent::GAEvent(std::string eventName) : eventName_(std::move(eventName)) {}

GAEvent GAEvent::custom(std::string eventName, Attributes attributes) {
  GAEvent event(std::move(eventName));
  event.attributes_ = std::move(attributes);
  const auto& currentUserId = session().currentUserId;
  // Asked when the event is built, so a sign-in or sign-out before send() does not change this
  // event's user.
  event.userId_ = currentUserId ? currentUserId() : std::string();
  applyFirstEventRule();
  return event;
}

GAEvent GAEvent::pageView() {
  GAEvent event("page_view");
  // Taken before the location is overwritten below. The first page view therefore has no referrer,
  // and the second one has the host plus "/".
  event.referrer_ = session().documentLocation;
  applyFirstEventRule();
  session().documentLocation = session().host + "/";
  return event;
}

GAEvent GAEvent::userEngagement() {
  GAEvent event("user_engagement");
  applyFirstEventRule();
  return event;
}

std::optional<std::int64_t> GAEvent::eventTime() {
  const std::int64_t now = millisecondsSinceEpoch();
  // Kept per event object: calls at 1000 ms and 1250 ms give absent, then 250. The clock is the
  // system clock, so adjusting it shifts the result.
  const std::optional<std::int64_t> previous = std::exchange(lastEventTime_, now);
  if (!previous) return std::nullopt;
  return now - *previous;
}

void GAEvent::send() {
  Session& s = session();
  if (!s.sender) return;  // before initialize: nowhere to send

  analytics::AnalyticsRequest request;
  auto& q = request.query;
  q.reserve(24);
  q.emplace_back("v", "2");
  q.emplace_back("tid", s.measurementId);
  q.emplace_back("gtm", s.gtm);
  q.emplace_back("_p", std::to_string(p()));
  q.emplace_back("_z", s.z);
  q.emplace_back("cid", s.clientId);
  q.emplace_back("ul", userLocale());
  q.emplace_back("sr", screenResolution());
  // Raised before the sender accepts the event, so the first send carries 1 and a dropped event
  // leaves a gap in the numbering.
  q.emplace_back("_s", std::to_string(++s.sessionHitsCount));
  q.emplace_back("sid", std::to_string(s.sessionId));
  q.emplace_back("sct", "1");
  q.emplace_back("seg", "1");
  q.emplace_back("av", kApplicationVersion);
  q.emplace_back("en", eventName_);
  q.emplace_back("dl", s.documentLocation);
  q.emplace_back("dt", kDocumentTitle);
  if (s.isFirstVisit) q.emplace_back("_fv", "1");
  if (s.isNewSessionId) q.emplace_back("_nsi", "1");
  if (s.isSessionStart) q.emplace_back("_ss", "1");
  if (referrer_) q.emplace_back("dr", referrer_);
  if (eventName_ != "page_view" && eventName_ != "user_engagement") {
    const auto elapsed = eventTime();
    // An event sent for the first time has no elapsed time and goes out with a bare "_et"; sending
    // the same object again adds the milliseconds in between.
    q.emplace_back("_et", elapsed ? std::optional<std::string>(std::to_string(*elapsed)) : std::nullopt);
  }
  if (userId_ && !userId_->empty()) q.emplace_back("uid", userId_);
  if (attributes_) {
    // Attributes are a list, not a map, so a repeated key is sent once for each entry.
    for (const auto& [key, value] : *attributes_) q.emplace_back("ep." + key, value);
  }

  request.headers.emplace_back("User-Agent", std::string("Vellix/") + kApplicationVersion + " (linux)");
  request.headers.emplace_back("Origin", s.host);
  if (s.documentLocation) request.headers.emplace_back("Referrer", *s.documentLocation);

  s.sender->post(std::move(request));
}

std::string GAEvent::measurementId() { return session().measurementId; }
std::string GAEvent::gtm() { return session().gtm; }
std::string GAEvent::z() { return session().z; }
std::uint32_t GAEvent::p() { return randomBelowBound(); }
// Refers to the session's own string: empty before initialize, and changed in place by a later
// one.
const std::string& GAEvent::clientId() { return session().clientId; }

std::string GAEvent::userLocale() {
  const Session& s = session();
  return s.country.empty() ? s.language : s.language + "-" + s.country;
}

std::string GAEvent::screenResolution() { return std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight); }
std::int64_t GAEvent::sessionId() { return session().sessionId; }
std::string GAEvent::applicationVersion() { return kApplicationVersion; }

}  // namespace dorvel
