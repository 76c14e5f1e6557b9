/*
 * Builds small HTML pages in memory and picks one by the request's host name and path. webPage
 * splits the Host header, compares the name with the configured hosts and passes the port on, so
 * that links out of the tutorial and docs pages lead back to the port the request used. Each page
 * is one string: pageHead opens the html, body and main elements, and the builder that called it
 * must append the matching closing tags. No state is kept between requests; the static tables are
 * constant.
 */
#include "tools/devbackend/web_pages.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vellix::devbackend {

namespace {

// The pages' own script: it waits for the page script's request function (which may arrive after
// the page's scripts ran, as the page script connects asynchronously), reports "document_ready"
// once the page has loaded, and hands links marked external to the application. The page's root
// element records how far the report got, for anyone checking the bridge.
constexpr char kSiteScript[] = R"JS((function () {
  "use strict";
  var root = document.documentElement;
  function bridge() {
    return window.vellix && typeof window.vellix.request === "function" ? window.vellix : null;
  }
  function whenBridge(ready) {
    if (bridge()) { ready(bridge()); return; }
    var tries = 0;
    var timer = setInterval(function () {
      if (bridge()) { clearInterval(timer); ready(bridge()); }
      else if (++tries >= 100) { clearInterval(timer); root.dataset.bridge = "missing"; }
    }, 100);
  }
  function tellApplication(method, args) {
    whenBridge(function (application) {
      Promise.resolve(application.request(method, args)).then(function () {
        if (method === "document_ready") root.dataset.documentReady = "answered";
      });
    });
  }
  document.addEventListener("click", function (event) {
    var link = event.target.closest ? event.target.closest("a[data-external]") : null;
    if (!link) return;
    event.preventDefault();
    tellApplication("launch_url_external", {url: link.href});
  });
  window.addEventListener("load", function () {
    root.dataset.documentReady = "sent";
    tellApplication("document_ready", {});
  });
}());
)JS";

// Inlined into each page by pageHead. The page policy allows inline styles but not inline scripts,
// which is why the style can sit in the head while the script has to be fetched from /site.js.
constexpr char kStyle[] = R"CSS(<style>
body { margin: 0; background: #16171c; color: #e8e8ea; font: 15px/1.6 sans-serif; }
main { max-width: 960px; margin: 0 auto; padding: 32px 40px 80px; }
h1 { font-size: 28px; margin: 0 0 8px; } h2 { font-size: 20px; margin: 32px 0 8px; }
a { color: #7aa7ff; }
input { width: 100%; box-sizing: border-box; padding: 10px 14px; margin: 16px 0 8px; border-radius: 8px;
        border: 1px solid #3a3c46; background: #22242b; color: inherit; font: inherit; }
.videos { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 20px; }
.video { background: #22242b; border-radius: 10px; overflow: hidden; }
.video img { display: block; width: 100%; aspect-ratio: 16 / 9; }
.video p { margin: 10px 14px 14px; }
</style>)CSS";

// Both pointers refer to string literals, so the table can be constexpr and nothing has to be
// freed.
struct Lesson {
  const char* title;
  const char* text;
};

// Feeds both the tutorial and the docs page. A lesson's position also chooses its picture, so
// reordering the rows changes which image goes with which title, and a ninth row would ask for
// /images/tutorial-9.png. webPage answers no /images/ path itself.
constexpr Lesson kLessons[] = {
    {"Your first space", "Start from a template, move around the scene and save a draft."},
    {"Building with blocks", "Place, rotate and paint blocks; group them into larger shapes."},
    {"Lights and sky", "Pick a time of day, add lamps and set the mood of a scene."},
    {"Scripting a door", "Open a door when a player comes close, with one small script."},
    {"Multiplayer basics", "Spawn points, teams and what every player sees."},
    {"Publishing", "Add screenshots, name the space and publish a version for everyone."},
    {"Sharing drafts", "Let friends try a draft through its share link before you publish."},
    {"Selling items", "Offer items in a space and grant them to players."},
};

// The title is inserted without HTML escaping, so it must be plain text without markup; the
// callers here pass literals.
std::string pageHead(const std::string& title, bool withScript) {
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title + "</title>";
  head += kStyle;
  // The script runs before the body is parsed. That works because it touches only the root element
  // at once and otherwise registers listeners on the document and the window.
  if (withScript) head += "<script src=\"/site.js\"></script>";
  return head + "</head>\n<body><main>\n";
}

// The origin of the website for links out of the embedded pages, on the port the request came in on.
std::string websiteOrigin(const WebHosts& hosts, const std::string& port) {
  return "https://" + hosts.website + (port.empty() ? "" : ":" + port);
}

std::string tutorialPage(const WebHosts& hosts, const std::string& port) {
  std::string page = pageHead("Vellix Tutorials", true);
  page += "<h1>Video Tutorials</h1>\n<p>Short lessons from a first space to publishing.</p>\n";
  page += "<input id=\"search\" type=\"search\" placeholder=\"Search the tutorials\" autocomplete=\"off\">\n";
  page += "<div class=\"videos\">\n";
  for (std::size_t i = 0; i < std::size(kLessons); ++i) {
    // Image numbers start at 1 while the index starts at 0: the first lesson shows tutorial-1.png
    // and the eighth tutorial-8.png.
    page += "<div class=\"video\"><img alt=\"\" src=\"/images/tutorial-" + std::to_string(i + 1) + ".png\"><p><b>" +
            kLessons[i].title + "</b><br>" + kLessons[i].text + "</p></div>\n";
  }
  // The data-external attribute is what the click handler in /site.js looks for. Without it the
  // embedded browser would follow the link itself instead of handing it to the application.
  page += "</div>\n<h2>More help</h2>\n<p>Read the <a data-external href=\"" + websiteOrigin(hosts, port) +
          "/tos\">terms of service</a> or ask the community.</p>\n";
  return page + "</main></body></html>\n";
}

std::string docsPage(const WebHosts& hosts, const std::string& port) {
  std::string page = pageHead("Vellix Docs", true);
  page += "<h1>Documentation</h1>\n";
  page += "<input id=\"search\" type=\"search\" placeholder=\"Search the docs\" autocomplete=\"off\">\n";
  for (const Lesson& lesson : kLessons) {
    // The conversion to std::string is needed because two plain character pointers cannot be
    // joined with +.
    page += "<h2>" + std::string(lesson.title) + "</h2>\n";
    // Each lesson's text is repeated three times, so eight lessons give 24 paragraphs under eight
    // headings.
    for (int paragraph = 0; paragraph < 3; ++paragraph) page += "<p>" + std::string(lesson.text) + "</p>\n";
  }
  page +=
      "<p>See also the <a data-external href=\"" + websiteOrigin(hosts, port) + "/privacy\">privacy policy</a>.</p>\n";
  return page + "</main></body></html>\n";
}

// A share link's id or guid: only the characters the backend makes them of, so it goes into the
// page and the application link as it is.
bool isShareId(const std::string& id) {
  // An empty id is refused, so "/app/spaces/" alone has no page, and a slash is refused, so deeper
  // paths have none either. The cast matters because std::isalnum is undefined for negative char
  // values, which bytes above 127 can be.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The share landing of a space on the website: a link that opens it in the application.
std::optional<WebPage> sharePage(const std::string& path) {
  // The longer prefix must come first, as a draft path also starts with "/app/spaces/". For
  // "/app/spaces/draft/abc" the first row yields the id "abc"; the second would yield "draft/abc",
  // which isShareId refuses.
  static const std::pair<std::string, std::string> kShares[] = {
      {"/app/spaces/draft/", "vellix://dorvel/draft/"},
      {"/app/spaces/", "vellix://dorvel/game/"},
  };
  for (const auto& [prefix, link] : kShares) {
    if (!path.starts_with(prefix)) continue;
    const std::string id = path.substr(prefix.size());
    // The first matching prefix decides: a bad id ends the search here instead of trying the next
    // row.
    if (!isShareId(id)) return std::nullopt;
    return WebPage{"text/html; charset=utf-8", pageHead("Vellix", false) + "<h1>A space on Vellix</h1>\n<p><a href=\"" +
                                                   link + id + "\">Open it in Vellix</a></p>\n</main></body></html>\n"};
  }
  return std::nullopt;
}

std::optional<WebPage> websitePage(const std::string& path) {
  if (auto share = sharePage(path)) return share;
  static const std::pair<const char*, const char*> kPages[] = {
      {"/signup", "Accounts of the development backend come from its fixture: sign in as ann@example.test."},
      {"/forgot", "The development backend's passwords are in its fixture."},
      {"/tos", "Terms of service of the development backend: for local development only."},
      {"/privacy", "The development backend keeps everything in memory and forgets it when it stops."},
  };
  // Paths must match exactly, so "/tos/" finds nothing. The comparison is by content, since path
  // is a std::string.
  for (const auto& [pagePath, text] : kPages) {
    if (path == pagePath) {
      return WebPage{"text/html; charset=utf-8",
                     pageHead("Vellix", false) + "<h1>Vellix</h1>\n<p>" + text + "</p>\n</main></body></html>\n"};
    }
  }
  return std::nullopt;
}

// Splits "name:port" or "[v6]:port" into a lower-case name and the port's digits (empty when absent
// or not a number).
std::pair<std::string, std::string> splitHost(const std::string& header) {
  std::string name = header;
  std::string port;
  const auto colon = header.rfind(':');
  const auto bracket = header.rfind(']');
  // A colon counts as the port separator only after any closing bracket. "[::1]:47013" splits into
  // "[::1]" and "47013", while in "[::1]" the last colon belongs to the address and the whole text
  // stays the name.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    name = header.substr(0, colon);
    port = header.substr(colon + 1);
  }
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  // A malformed port is dropped, not treated as an error: "localhost:abc" still gives the name
  // "localhost", with an empty port.
  if (!digits) port.clear();
  // Host names ignore case, but webPage compares them exactly, so the names in WebHosts must be
  // lower case to match.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return {name, port};
}

}  // namespace

std::optional<WebPage> webPage(const WebHosts& hosts, const std::string& hostHeader, const std::string& path) {
  const auto [name, port] = splitHost(hostHeader);
  // An empty name would otherwise match a site whose configured host is empty.
  if (name.empty()) return std::nullopt;
  const bool tutorial = name == hosts.tutorial;
  const bool docs = name == hosts.docs;
  // Only the two embedded sites serve the script; the website's pages are built without a script
  // tag.
  if ((tutorial || docs) && path == "/site.js") return WebPage{"text/javascript; charset=utf-8", kSiteScript};
  if (tutorial && path == "/desktop/tutorial") return WebPage{"text/html; charset=utf-8", tutorialPage(hosts, port)};
  if (docs && path == "/") return WebPage{"text/html; charset=utf-8", docsPage(hosts, port)};
  // Checked last, so if two sites were configured with the same name, the tutorial and docs paths
  // above would win.
  if (name == hosts.website) return websitePage(path);
  return std::nullopt;
}

}  // namespace vellix::devbackend
