/*
 * Runs one HTTP transfer on a libcurl easy handle. The constructor turns the options into handle
 * settings, and perform drives the transfer while libcurl calls back through the small free
 * functions, which forward to the Request given as user data. Those callbacks check each request's
 * URL, store or supply body bytes, and watch for cancellation and stalls. A callback that stops
 * the transfer first records why in interruption_, and finish prefers that reason to libcurl's own
 * code when it builds the Outcome.
 */
#include "platform/net/request.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

namespace vellix::net {
namespace {

constexpr long kMaxRedirects = 5;

int checkRequest(void* request, char*, char*, int, int) {
  return static_cast<Request*>(request)->checkRequest() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// libcurl documents the element size as 1 for this callback, so `length` alone is the byte count.
size_t takeBody(char* data, size_t, size_t length, void* request) {
  return static_cast<Request*>(request)->takeBody(data, length);
}

size_t giveBody(char* buffer, size_t size, size_t count, void* request) {
  return static_cast<Request*>(request)->giveBody(buffer, size * count);
}

// A nonzero return makes libcurl abort the transfer.
int watch(void* request, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  return static_cast<Request*>(request)->watch(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(sent))
             ? 1
             : 0;
}

// The first offset of a "Content-Range: bytes <first>-<last>/<total>" answer.
std::optional<std::uint64_t> partialAnswerStart(CURL* easy) {
  curl_header* header = nullptr;
  // The last argument, -1, selects the final request of a redirect chain, so headers of earlier
  // answers are not consulted.
  if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return std::nullopt;
  std::string_view value = header->value;
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  std::uint64_t first = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (error != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
  return first;
}

// Writes at explicit offsets, so the descriptor's own file position neither matters nor moves. A
// short write continues with the rest, and a signal only repeats the call; a result of 0 counts as
// failure, which keeps the loop from spinning.
bool writeAll(int fd, const char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Names the failure when no callback left a reason of its own, for example a failed writeAll,
// which reaches libcurl as a write error and becomes FailureKind::sink.
FailureKind kindOf(CURLcode result) {
  switch (result) {
    case CURLE_HTTP_RETURNED_ERROR: return FailureKind::status;
    case CURLE_WRITE_ERROR: return FailureKind::sink;
    case CURLE_READ_ERROR: return FailureKind::source;
    default: return FailureKind::transport;
  }
}

}  // namespace

void prepareHttp() {
  // Global setup must precede the first handle and run once, even when several threads create
  // requests together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Request::Request(RequestOptions options) : options_(std::move(options)) {
  prepareHttp();
  easy_ = curl_easy_init();
  // The object stays usable without a handle: perform then reports the failure through finish.
  if (easy_ == nullptr) return;
  CURL* easy = easy_;
  curl_easy_setopt(easy, CURLOPT_URL, options_.url.c_str());
  // The handle keeps `this` and a pointer to error_ rather than copies, so the Request must stay
  // at the same address for as long as the handle lives.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The transport rule is checked before every request, redirects included, once the connection
  // stands; libcurl itself speaks nothing but HTTP.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, vellix::net::checkRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  if (options_.followRedirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto roots = trustRootsFile()) curl_easy_setopt(easy, CURLOPT_CAINFO, roots->c_str());  // copied
  // Makes statuses of 400 and above fail the transfer, so a 404 ends as FailureKind::status and
  // its error page is not delivered as the body.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  if (options_.totalTimeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
  }
  if (options_.stallBound.count() > 0 || options_.cancelled) {
    // libcurl calls the progress function only while NOPROGRESS is 0.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, vellix::net::watch);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  }
  if (options_.chunkBytes > 0) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options_.chunkBytes);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, options_.chunkBytes);
  }

  switch (options_.method) {
    case Method::get: break;
    case Method::post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // Gives the POST an explicit empty body; without it libcurl would ask the read callback for
      // data.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
      break;
    case Method::put:
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(options_.upload ? options_.upload->size : 0));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, vellix::net::giveBody);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      break;
  }
  for (const std::string& header : options_.headers) headers_ = curl_slist_append(headers_, header.c_str());
  if (headers_ != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, vellix::net::takeBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // Resumes a file that already holds `offset` bytes. With offset 4096 the range is "4096-", and
  // written_ starts at 4096 so the first new byte lands right behind the old ones.
  if (const auto* file = std::get_if<FileBody>(&options_.sink); file != nullptr && file->offset > 0) {
    resumedFrom_ = file->offset;
    written_ = file->offset;
    range_ = std::to_string(file->offset) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range_.c_str());
  }
}

Request::~Request() {
  // The handle goes first because libcurl does not copy the header list and may refer to it until
  // cleanup.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

Outcome Request::perform() { return finish(easy_ == nullptr ? CURLE_FAILED_INIT : curl_easy_perform(easy_)); }

Outcome Request::finish(CURLcode result) {
  Outcome outcome;
  if (easy_ == nullptr) {
    outcome.failure = Failure{FailureKind::transport, "no HTTP client"};
    return outcome;
  }
  // Read before the outcome is judged, so a failed transfer also reports the status it received.
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (interruption_) {
    outcome.failure = interruption_;
  } else if (result != CURLE_OK) {
    outcome.failure = Failure{kindOf(result), error_[0] != '\0' ? error_ : curl_easy_strerror(result)};
  }
  return outcome;
}

bool Request::interrupted(FailureKind kind, std::string reason) {
  // The first reason stays, so a later callback cannot replace the original cause.
  if (!interruption_) interruption_ = Failure{kind, std::move(reason)};
  return false;
}

void Request::reportProgress() {
  if (options_.onProgress) options_.onProgress(progress_);
}

// After a redirect the effective URL is the new target, so each hop is judged by itself. A missing
// URL is refused too.
bool Request::checkRequest() {
  const char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  if (url != nullptr && isSecureTransportUrl(url)) return true;
  return interrupted(FailureKind::refused, "refused a request that is neither https nor to loopback");
}

// Checks the answer once its first bytes arrive: false when they cannot belong to the request.
bool Request::acceptAnswer() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  // A 206 without a readable start compares unequal to any offset and is refused as well.
  // Accepting a wrong start would put bytes at the wrong place in the file.
  if (status == 206 && partialAnswerStart(easy_) != resumedFrom_) {
    return interrupted(FailureKind::answer,
                       "a partial answer that does not start at offset " + std::to_string(resumedFrom_));
  }
  // A server that ignores the Range request sends the whole resource: start over.
  if (status == 200 && resumedFrom_ > 0) {
    // resumedFrom_ is above 0 only when the constructor found a FileBody, so this get cannot
    // throw.
    const auto& file = std::get<FileBody>(options_.sink);
    if (::ftruncate(file.fd, 0) != 0) return interrupted(FailureKind::sink, std::strerror(errno));
    written_ = 0;
  }
  return true;
}

std::size_t Request::takeBody(const char* data, std::size_t length) {
  if (!sawAnswer_) {
    sawAnswer_ = true;
    // Returning fewer bytes than were delivered makes libcurl fail the transfer.
    if (!acceptAnswer()) return 0;
  }
  // Subtracting instead of adding avoids overflow, and testing `length` first keeps the
  // subtraction from wrapping. With a limit of 100, 90 written and 16 arriving, 90 > 84 refuses
  // the chunk. written_ includes a resumed offset, so the limit covers the whole file.
  if (options_.maxBodyBytes && (length > *options_.maxBodyBytes || written_ > *options_.maxBodyBytes - length)) {
    interrupted(FailureKind::answer,
                "a body longer than the declared " + std::to_string(*options_.maxBodyBytes) + " bytes");
    return 0;
  }
  if (std::holds_alternative<MemoryBody>(options_.sink)) {
    body_.append(data, length);
  } else if (const auto* file = std::get_if<FileBody>(&options_.sink)) {
    if (!writeAll(file->fd, data, length, written_)) return 0;
  }
  written_ += length;
  progress_.received += length;
  reportProgress();
  return length;
}

std::size_t Request::giveBody(char* buffer, std::size_t length) {
  if (options_.cancelled && options_.cancelled()) {
    interrupted(FailureKind::cancelled, "the transfer was cancelled");
    return CURL_READFUNC_ABORT;
  }
  const FileSource source = options_.upload.value_or(FileSource{});
  // The inner min keeps the remainder from wrapping below zero. With size 10, 8 sent and a 64-byte
  // buffer, 2 bytes are wanted; once all are sent the result is 0, which ends the body.
  const std::uint64_t wanted = std::min<std::uint64_t>(length, source.size - std::min(source.size, progress_.sent));
  if (wanted == 0) return 0;
  ssize_t got;
  do {
    got = ::read(source.fd, buffer, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    interrupted(FailureKind::source, std::strerror(errno));
    return CURL_READFUNC_ABORT;
  }
  // A source cut short while it is sent ends the body early; libcurl then fails the request.
  progress_.sent += static_cast<std::uint64_t>(got);
  reportProgress();
  return static_cast<std::size_t>(got);
}

// Stops the transfer when it is cancelled or nothing has moved for the stall bound; libcurl calls
// it at least once a second, also while connecting and while waiting for the answer.
bool Request::watch(std::uint64_t received, std::uint64_t sent) {
  if (options_.cancelled && options_.cancelled()) {
    interrupted(FailureKind::cancelled, "the transfer was cancelled");
    return true;
  }
  if (options_.stallBound.count() <= 0) return false;
  const auto now = std::chrono::steady_clock::now();
  // Any change in the sum counts as movement, a drop as well as a rise, and restarts the stall
  // clock.
  if (received + sent != moved_) {
    moved_ = received + sent;
    lastMove_ = now;
  } else if (now - lastMove_ > options_.stallBound) {
    interrupted(FailureKind::stalled, "the transfer stalled");
    return true;
  }
  return false;
}

}  // namespace vellix::net
