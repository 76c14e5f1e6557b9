/*
 * Serves a gRPC gateway, an HTTPS file server and a plain HTTP health endpoint, the first two from
 * one shared store. A gRPC call goes through Impl::handle, which records it, takes its answer from
 * a script or the store, and finishes it at once, after a delay, or when a test releases it.
 * Scripts, held answers and the call record share one mutex, because gRPC threads and the owner's
 * threads both touch them. start binds the file ports before it builds the store, which needs the
 * file server's address, and opens the gateway last.
 */
#include "tools/devbackend/gateway_backend.h"

#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "korvan/src/gateway.grpc.pb.h"
#include "tools/devbackend/gateway_store.h"
#include "tools/devbackend/web_pages.h"

namespace vellix::devbackend {

namespace {

// Sent for a call whose "authorization" is missing or not a token this backend issued.
constexpr char kNotSignedIn[] = "1001";

// Runs functions at their time on one thread; whatever is left runs at once when it stops.
class Scheduler {
 public:
  Scheduler() : thread_([this] { run(); }) {}
  ~Scheduler() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // After the join the worker no longer touches the map, so the remaining tasks run here in time
    // order on the destroying thread. An answer due in 30 seconds goes out now instead of never.
    for (auto& [at, task] : tasks_) task();
  }

  // A time already past runs on the worker's next turn. The worker is woken for each new task
  // because it may be the earliest: while it sleeps towards 5 s, a task for 2 s has to shorten
  // that sleep.
  void at(std::chrono::steady_clock::time_point when, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace(when, std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    // Each wake-up starts again from the front of the map, so spurious wake-ups and newly added
    // earlier tasks need no case of their own.
    while (!stopping_) {
      if (tasks_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = tasks_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      // The task is moved out and erased while the lock is still held, because the map may change
      // once it is dropped. Running the task unlocked lets other threads schedule meanwhile and
      // lets the task itself call at without a deadlock.
      auto task = std::move(first->second);
      tasks_.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // A multimap, since two answers can be due at the same instant; equal times keep the order in
  // which they were added.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  // Declared last because members are built in this order: the thread uses the mutex, the
  // condition and the map as soon as it starts.
  std::thread thread_;
};

// One call's answer, finished exactly once: by the store, a timer, a release or a cancellation.
struct PendingAnswer {
  // Filled in after construction, because the reactor needs the answer first. gRPC's OnDone
  // deletes the reactor, so the pointer may be used only by the one call of finish that gets
  // through.
  grpc::ServerUnaryReactor* reactor = nullptr;
  // What was worked out when the call arrived, kept for the timer or release that sends it later.
  // A cancellation or a shutdown sends its own status instead.
  grpc::Status status;
  std::atomic<bool> finished{false};

  // The exchange lets the first caller through and makes later ones do nothing. Without it,
  // releasing a call that was cancelled earlier would call Finish on a reactor that may already be
  // deleted.
  void finish(const grpc::Status& with) {
    if (!finished.exchange(true)) reactor->Finish(with);
  }
};

// A code outside gRPC's range of 0 to 16 becomes UNKNOWN and keeps its message: 5 stays NOT_FOUND,
// while 40 turns into UNKNOWN.
grpc::Status toGrpc(const CallStatus& status) {
  const bool known = status.code >= grpc::StatusCode::OK && status.code <= grpc::StatusCode::UNAUTHENTICATED;
  return grpc::Status(known ? static_cast<grpc::StatusCode>(status.code) : grpc::StatusCode::UNKNOWN, status.message);
}

// Placeholder pictures for the fixture's image addresses: a flat colour picked from the name.
std::string placeholderPng(const std::string& name) {
  QImage image(320, 180, QImage::Format_RGB32);
  // The hash modulo 360 is the hue in degrees, so a name keeps its colour while the process runs.
  // A hash of 725, for example, gives hue 5.
  image.fill(QColor::fromHsv(static_cast<int>(std::hash<std::string>{}(name) % 360), 120, 200));
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data().toStdString();
}

}  // namespace

struct GatewayBackend::Impl {
  // Tells handle whether a call without a known caller is refused. The token is looked up in both
  // cases.
  enum class Access { open, signedIn };

  // Created with new for each call and deleted by itself in OnDone, the last callback gRPC makes.
  // The answer is shared, since a timer or the held list can still refer to it after the reactor
  // is gone.
  class Reactor : public grpc::ServerUnaryReactor {
   public:
    Reactor(Impl& impl, std::shared_ptr<PendingAnswer> answer) : impl_(impl), answer_(std::move(answer)) {}
    // Set before the reactor is handed to gRPC, so before any cancellation can read it.
    void setRecord(std::size_t record) { record_ = record; }
    // gRPC still expects Finish for a cancelled call before it calls OnDone. Without it, the
    // reactor of a held call would stay until somebody released the method.
    void OnCancel() override {
      impl_.markCancelled(record_);
      answer_->finish(grpc::Status::CANCELLED);
    }
    void OnDone() override { delete this; }

   private:
    Impl& impl_;
    std::size_t record_ = 0;
    std::shared_ptr<PendingAnswer> answer_;
  };

  // The macros below turn each RPC into one call of handle with a lambda around a store method.
  // The lambdas capture by reference, which works because handle runs them before it returns or
  // not at all.
  class Service final : public Gateway::CallbackService {
   public:
    explicit Service(Impl& impl) : impl_(impl), store_(*impl.store) {}

// For methods that work without a session. #Method turns the RPC's name into the text under which
// scripts, held answers and recorded calls are found, such as "SignIn".
#define VELLIX_OPEN_METHOD(Method, Request, Reply, call)                                                       \
  grpc::ServerUnaryReactor* Method(grpc::CallbackServerContext* context, const Request* request, Reply* reply) \
      override {                                                                                               \
    return impl_.handle(context, #Method, *request, reply, Access::open,                                       \
                        [&](const std::string&) { return store_.call(*request, reply); });                     \
  }
// Hands the user behind the token to the store as the first argument, for store methods that need
// to know who is asking.
#define VELLIX_SIGNED_IN_METHOD(Method, Request, Reply, call)                                                  \
  grpc::ServerUnaryReactor* Method(grpc::CallbackServerContext* context, const Request* request, Reply* reply) \
      override {                                                                                               \
    return impl_.handle(context, #Method, *request, reply, Access::signedIn,                                   \
                        [&](const std::string& caller) { return store_.call(caller, *request, reply); });      \
  }
// Requires a session too, but drops the caller because these store methods do not take one.
#define VELLIX_SIGNED_IN_QUERY(Method, Request, Reply, call)                                                   \
  grpc::ServerUnaryReactor* Method(grpc::CallbackServerContext* context, const Request* request, Reply* reply) \
      override {                                                                                               \
    return impl_.handle(context, #Method, *request, reply, Access::signedIn,                                   \
                        [&](const std::string&) { return store_.call(*request, reply); });                     \
  }

    // Signing in, checking a token and the release manifest come before any session.
    VELLIX_OPEN_METHOD(SignIn, SignInArgs, SignInReply, signIn)
    VELLIX_OPEN_METHOD(CheckToken, CheckTokenArgs, CheckTokenReply, checkToken)
    VELLIX_OPEN_METHOD(GetDesktopVersion, GetDesktopVersionArgs, GetDesktopVersionReply, getDesktopVersion)
    VELLIX_SIGNED_IN_QUERY(GetUser, GetUserArgs, GetUserReply, getUser)
    VELLIX_SIGNED_IN_METHOD(RequestToken, RequestTokenArgs, RequestTokenReply, requestToken)
    VELLIX_SIGNED_IN_METHOD(ChangeUsername, ChangeUsernameArgs, ChangeUsernameReply, changeUsername)
    VELLIX_SIGNED_IN_METHOD(ChangeUserInfo, ChangeUserInfoArgs, ChangeUserInfoReply, changeUserInfo)
    VELLIX_SIGNED_IN_QUERY(GetProfile, GetProfileArgs, GetProfileReply, getProfile)
    VELLIX_SIGNED_IN_METHOD(Feedback, FeedbackArgs, FeedbackReply, feedback)
    VELLIX_SIGNED_IN_QUERY(GetMediaPresignedUrl, GetMediaPresignedUrlArgs, GetMediaPresignedUrlReply,
                           getMediaPresignedUrl)
    VELLIX_SIGNED_IN_METHOD(GetGames, GetGamesArgs, GetGamesReply, getGames)
    VELLIX_SIGNED_IN_QUERY(GetGameById, GetGameByIdArgs, GetGameByIdReply, getGameById)
    VELLIX_SIGNED_IN_QUERY(GetGameByUuid, GetGameByUuidArgs, GetGameByUuidReply, getGameByUuid)
    VELLIX_SIGNED_IN_QUERY(SearchGameById, SearchGameByIdArgs, SearchGameByIdReply, searchGameById)
    VELLIX_SIGNED_IN_QUERY(ExploreGames, ExploreGamesArgs, ExploreGamesReply, exploreGames)
    VELLIX_SIGNED_IN_QUERY(IncreaseGameViewCount, IncreaseGameViewCountArgs, IncreaseGameViewCountReply,
                           increaseGameViewCount)
    VELLIX_SIGNED_IN_METHOD(CreateDraftGame, CreateDraftGameArgs, CreateDraftGameReply, createDraftGame)
    VELLIX_SIGNED_IN_METHOD(UpdateGameInfo, UpdateGameInfoArgs, UpdateGameInfoReply, updateGameInfo)
    VELLIX_SIGNED_IN_METHOD(PublishDraftGame, PublishDraftGameArgs, PublishDraftGameReply, publishDraftGame)
    VELLIX_SIGNED_IN_METHOD(DeleteDraftGame, DeleteDraftGameArgs, DeleteDraftGameReply, deleteDraftGame)
    VELLIX_SIGNED_IN_METHOD(BackupToDraftGame, BackupToDraftGameArgs, BackupToDraftGameReply, backupToDraftGame)
    VELLIX_SIGNED_IN_METHOD(DeprecatePublishGame, DeprecatePublishGameArgs, DeprecatePublishGameReply,
                            deprecatePublishGame)
    VELLIX_SIGNED_IN_METHOD(DeleteGame, DeleteGameArgs, DeleteGameReply, deleteGame)
    VELLIX_SIGNED_IN_METHOD(BatchDeleteGame, BatchDeleteGameArgs, BatchDeleteGameReply, batchDeleteGame)
    VELLIX_SIGNED_IN_METHOD(RefreshGuid, RefreshGuidArgs, RefreshGuidReply, refreshGuid)
    VELLIX_SIGNED_IN_QUERY(GetGameItems, GetGameItemsArgs, GetGameItemsReply, getGameItems)
    VELLIX_SIGNED_IN_METHOD(GrantGameAssets, GrantGameAssetsArgs, GrantGameAssetsReply, grantGameAssets)
    VELLIX_SIGNED_IN_QUERY(GetTemplates, GetTemplateArgs, GetTemplateReply, getTemplates)

#undef VELLIX_OPEN_METHOD
#undef VELLIX_SIGNED_IN_METHOD
#undef VELLIX_SIGNED_IN_QUERY

   private:
    Impl& impl_;
    GatewayStore& store_;
  };

  // The first match decides: a scripted status, a scripted reply, the sign-in check, then the
  // store. A scripted method therefore answers even a caller without a token, and its request does
  // not reach the store's own method.
  template <typename Request, typename Reply>
  grpc::ServerUnaryReactor* handle(grpc::CallbackServerContext* context, const std::string& method,
                                   const Request& request, Reply* reply, Access access,
                                   const std::function<grpc::Status(const std::string&)>& answer) {
    // The request is kept as serialized bytes, so one record type fits the requests of all
    // methods.
    ReceivedCall call{method, request.SerializeAsString(), {}, false};
    // Keys and values are views into memory that gRPC holds for this call, so they are copied for
    // the record that outlives it.
    for (const auto& [key, value] : context->client_metadata()) {
      call.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    std::optional<std::string> caller;
    // A missing header and a token the store knows no user for both leave the caller empty.
    if (auto token = call.metadata.find("authorization"); token != call.metadata.end()) {
      caller = store->userForToken(token->second);
    }
    // The script is copied so that the mutex is free while the store works. Changing the script
    // afterwards does not affect this call.
    Script script;
    {
      std::lock_guard lock(mutex);
      if (auto found = scripts.find(method); found != scripts.end()) script = found->second;
    }

    auto pending = std::make_shared<PendingAnswer>();
    if (script.status) {
      pending->status = toGrpc(*script.status);
    } else if (script.reply) {
      // Bytes that do not parse as this method's reply give INTERNAL, so a script made for another
      // message type can show up as an error in the test.
      pending->status = reply->ParseFromString(*script.reply)
                            ? grpc::Status::OK
                            : grpc::Status(grpc::StatusCode::INTERNAL, "scripted reply does not parse");
    } else if (access == Access::signedIn && !caller) {
      pending->status = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kNotSignedIn);
    } else {
      // The store is asked now, even if the answer is later delayed, so only the sending waits. A
      // delayed UpdateGameInfo has reached the store before its client hears of it.
      pending->status = answer(caller.value_or(""));
    }
    auto* reactor = new Reactor(*this, pending);
    pending->reactor = reactor;
    {
      // A held call is recorded and parked at once: a test that saw the call may release it
      // straight away, and that release must find it.
      std::lock_guard lock(mutex);
      // The index is the place the record gets on the next line: with three calls received it is
      // 3. Both steps share one lock, or two calls arriving together could take the same index.
      reactor->setRecord(received.size());
      received.push_back(std::move(call));
      if (script.hold) {
        held[method].push_back(pending);
        return reactor;
      }
    }
    // Held calls have returned above, so a script with both hold and delay ignores the delay. The
    // lambda owns a share of the answer, which keeps it alive until the timer fires even if the
    // call was cancelled meanwhile.
    if (script.delay.count() > 0) {
      scheduler->at(std::chrono::steady_clock::now() + script.delay, [pending] { pending->finish(pending->status); });
    } else {
      pending->finish(pending->status);
    }
    return reactor;
  }

  // Records are only appended, so the index stored in the reactor keeps naming the same call.
  void markCancelled(std::size_t record) {
    std::lock_guard lock(mutex);
    received[record].cancelled = true;
  }

  ~Impl();
  // Answers why the file or health server cannot listen, if it cannot.
  std::optional<std::string> bindFileServers(const GatewayOptions& options);
  void serveFiles(const WebHosts& webHosts);

  // Members are destroyed in reverse order: the server goes before the service it calls, and the
  // service before the store it refers to.
  std::unique_ptr<GatewayStore> store;
  std::unique_ptr<Service> service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<httplib::SSLServer> files;
  std::unique_ptr<httplib::Server> health;
  std::thread filesThread, healthThread;
  // The ports really bound, which differ from the options when those asked for 0.
  int gatewayPort = 0, filesPort = 0, healthPort = 0;

  mutable std::mutex mutex;
  std::map<std::string, Script> scripts;
  // Kept by method because release frees all calls of one method together. A cancelled call stays
  // in its list until then, and finishing it again has no effect.
  std::map<std::string, std::vector<std::shared_ptr<PendingAnswer>>> held;
  std::deque<ReceivedCall> received;
  // Counted by the file server's worker threads, which do not take the mutex.
  std::atomic<std::size_t> picturesServed{0};
};

namespace {

// The deleters let unique_ptr free the OpenSSL objects on each early return of bindFileServers.
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Reads the first certificate in the text and answers null if there is none. The BIO reads the
// string's own memory without copying it, so the string has to live until the BIO is freed.
std::unique_ptr<X509, X509Deleter> parseCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, X509Deleter> certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return certificate;
}

// Answers null when no private key can be read, which bindFileServers reports together with a bad
// certificate.
std::unique_ptr<EVP_PKEY, KeyDeleter> parseKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// Lets a restarted backend bind over connections of the last run still in TIME_WAIT, and nothing more.
void reuseAddressOnly(int socket) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string cannotListen(const std::string& server, const std::string& host, int port) {
  return "cannot listen for " + server + " on " + host + ":" + (port == 0 ? "a free port" : std::to_string(port)) +
         " (is the port in use?)";
}

// Goes by the ending alone and minds its case: "a.png" is an image, "a.PNG" is sent as plain
// bytes.
std::string contentTypeFor(const std::string& name) {
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace

// Only binds the ports; accepting connections starts in serveFiles, once the handlers are in
// place. Binding first lets start report a taken port as an error and gives it the real port
// number.
std::optional<std::string> GatewayBackend::Impl::bindFileServers(const GatewayOptions& options) {
  auto certificate = parseCertificate(options.tls.serverCertificatePem);
  auto key = parseKey(options.tls.serverKeyPem);
  if (!certificate || !key) return std::string("the file server's certificate or key is not PEM");
  files = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
  health = std::make_unique<httplib::Server>();
  if (!files->is_valid()) return std::string("cannot use the certificate for the file server");
  // httplib's default sets SO_REUSEPORT, which lets a second backend bind the same fixed ports and
  // take part of the first one's connections; SO_REUSEADDR alone still allows a quick restart.
  files->set_socket_options(reuseAddressOnly);
  health->set_socket_options(reuseAddressOnly);
  // Updates fetch thousands of small release files over a few reused connections: without
  // TCP_NODELAY every answer waits on the client's delayed ACK, and a request limit per connection
  // makes the client reconnect (and handshake again) every few files. Uploads share the server.
  files->set_tcp_nodelay(true);
  files->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // A larger body is refused before it is read.
  files->set_payload_max_length(options.uploadMaxBytes);
  // bind_to_any_port answers a port and bind_to_port only whether it worked, so the second is
  // mapped to the same form. Asking for 8443 gives 8443 or -1, and the check below covers both
  // ways.
  filesPort = options.filesPort == 0 ? files->bind_to_any_port(options.host)
                                     : (files->bind_to_port(options.host, options.filesPort) ? options.filesPort : -1);
  if (filesPort <= 0) return cannotListen("the file server", options.host, options.filesPort);
  healthPort = options.healthPort == 0
                   ? health->bind_to_any_port(options.host)
                   : (health->bind_to_port(options.host, options.healthPort) ? options.healthPort : -1);
  if (healthPort <= 0) return cannotListen("the health endpoint", options.host, options.healthPort);
  return std::nullopt;
}

// httplib tries the handlers of one HTTP method in the order they were added, so a new Get path
// belongs before the catch-all. The handlers are added before the threads start, and webHosts is
// copied into its handler because that outlives the argument.
void GatewayBackend::Impl::serveFiles(const WebHosts& webHosts) {
  // Bodies are served as their declared type only.
  files->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  // The pattern has no slash, so a name is a single path segment. The store checks the signature
  // and decides the outcome; its tooLarge is separate from the body limit set in bindFileServers,
  // which httplib applies before this handler.
  files->Put(R"(/upload/([A-Za-z0-9._-]+))", [this](const httplib::Request& request, httplib::Response& response) {
    switch (store->acceptUpload(request.matches[1], request.get_param_value("signature"), request.body)) {
      case GatewayStore::Upload::accepted: response.status = 200; break;
      case GatewayStore::Upload::refused: response.status = 403; break;
      case GatewayStore::Upload::tooLarge: response.status = 413; break;
    }
  });
  files->Get(R"(/media/([A-Za-z0-9._-]+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    if (auto bytes = store->media(name)) {
      response.set_content(*bytes, contentTypeFor(name).c_str());
    } else {
      response.status = 404;
    }
  });
  // The ending lies outside the captured group, so /images/cat.png draws the picture for "cat". A
  // matching name does not have to exist anywhere, hence no 404 here.
  files->Get(R"(/images/([A-Za-z0-9._-]+)\.png)", [this](const httplib::Request& request, httplib::Response& response) {
    ++picturesServed;
    response.set_content(placeholderPng(request.matches[1]), "image/png");
  });
  // This pattern lets slashes through, so the store receives a path such as "a/b.bin" and decides
  // whether a file belongs to it.
  files->Get(R"(/releases/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    if (auto bytes = store->releaseFile(request.matches[1])) {
      response.set_content(*bytes, "application/octet-stream");
    } else {
      response.status = 404;
    }
  });
  // The web sites the application opens, told apart by host name; any other host gets nothing. Last,
  // so the paths above keep their handlers.
  files->Get(R"(/.*)", [webHosts](const httplib::Request& request, httplib::Response& response) {
    if (auto page = webPage(webHosts, request.get_header_value("Host"), request.path)) {
      response.set_header("Content-Security-Policy", kWebPagePolicy);
      response.set_content(page->body, page->contentType.c_str());
    } else {
      response.status = 404;
    }
  });
  // Plain HTTP on its own port, so a probe can ask without knowing the development certificate.
  health->Get("/health",
              [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  filesThread = std::thread([this] { files->listen_after_bind(); });
  healthThread = std::thread([this] { health->listen_after_bind(); });
  // httplib's stop() does nothing before its loop runs, so a backend stopped right after it
  // started would wait forever for that loop: answer only once both loops run.
  while (!files->is_running() || !health->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held calls are answered first, then destroying the scheduler sends the delayed ones, and only
// then does the server shut down; the other way round these calls would end as cancelled. start
// may have failed halfway, so the servers and threads are tested before use.
GatewayBackend::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    for (auto& [method, answers] : held) {
      for (auto& answer : answers) answer->finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "shutting down"));
    }
    held.clear();
  }
  scheduler.reset();
  // The deadline is the present moment, so calls still open are cancelled and not waited for.
  if (server) server->Shutdown(std::chrono::system_clock::now());
  if (files) files->stop();
  if (health) health->stop();
  // Each thread returns once its server has stopped. A std::thread destroyed while still joinable
  // would end the process.
  if (filesThread.joinable()) filesThread.join();
  if (healthThread.joinable()) healthThread.join();
}

// Answers the running backend or a text saying why there is none. An early return after impl was
// made destroys it, and its destructor stops whatever was already running.
GatewayStart GatewayBackend::start(GatewayOptions options) {
  // A development server with fixture passwords never listens beyond this machine.
  if (options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1") {
    return "serves loopback only, not " + options.host;
  }
  // Equal limits are accepted. An upload limit of 10 with 5 for all media is refused, since a
  // single permitted file could then never fit.
  if (!options.clock || options.uploadMaxBytes == 0 || options.mediaMaxBytes < options.uploadMaxBytes) {
    return std::string("needs a clock and upload limits with the single upload no larger than all media");
  }
  auto impl = std::make_unique<Impl>();
  // Made before the gateway opens, because handle uses it for delayed answers from the first call
  // on.
  impl->scheduler = std::make_unique<Scheduler>();
  if (auto error = impl->bindFileServers(options)) return *error;
  // An IPv6 address is bracketed before the port.
  const std::string host = options.host == "::1" ? "[::1]" : options.host;
  const std::string filesBaseUrl = "https://" + host + ":" + std::to_string(impl->filesPort);
  // An exception from building the store becomes a text like the other failures of start, so
  // callers have one way to learn of them.
  try {
    impl->store = std::make_unique<GatewayStore>(options.fixture, filesBaseUrl, options.releaseRoot,
                                                 GatewayStore::Limits{options.uploadMaxBytes, options.mediaMaxBytes},
                                                 options.clock, options.sessionsFile);
  } catch (const std::exception& error) {
    return std::string("fixture or sessions file not usable: ") + error.what();
  }
  impl->serveFiles(options.webHosts);

  // Built after the store, to which its constructor takes a reference.
  impl->service = std::make_unique<Impl::Service>(*impl);
  grpc::SslServerCredentialsOptions tls;
  tls.pem_key_cert_pairs.push_back({options.tls.serverKeyPem, options.tls.serverCertificatePem});
  grpc::ServerBuilder builder;
  // Without SO_REUSEPORT a port another backend holds is refused instead of shared.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // BuildAndStart writes the bound port through the pointer. It stays 0 when binding fails, which
  // is why the check below looks at the port as well as the server.
  builder.AddListeningPort(host + ":" + std::to_string(options.gatewayPort), grpc::SslServerCredentials(tls),
                           &impl->gatewayPort);
  builder.RegisterService(impl->service.get());
  impl->server = builder.BuildAndStart();
  if (!impl->server || impl->gatewayPort == 0) return cannotListen("the gateway", options.host, options.gatewayPort);
  return std::unique_ptr<GatewayBackend>(new GatewayBackend(std::move(impl)));
}

std::variant<nlohmann::json, std::string> GatewayBackend::loadFixture(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path.string();
  // With exceptions switched off, a syntax error gives a discarded value that the next line turns
  // into a text.
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded()) return path.string() + " is not JSON";
  return json;
}

GatewayBackend::GatewayBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The members are released by Impl's destructor, which also sets the order of the shutdown.
GatewayBackend::~GatewayBackend() = default;

int GatewayBackend::gatewayPort() const { return impl_->gatewayPort; }
int GatewayBackend::filesPort() const { return impl_->filesPort; }
int GatewayBackend::healthPort() const { return impl_->healthPort; }

// Uses the same lookup as handle, so a token counts here exactly when it counts for a gRPC call.
std::optional<std::string> GatewayBackend::userForToken(const std::string& token) const {
  return impl_->store->userForToken(token);
}

// Replaces the method's whole script for calls that arrive from now on. Calls already held or
// delayed keep the answer they have.
void GatewayBackend::script(const std::string& method, Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[method] = std::move(script);
}

// Held calls stay held after this; they still need release or the shutdown to be answered.
void GatewayBackend::clearScripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

// The list is taken out under the lock and finished outside it, so arriving calls are not held up.
// The count includes cancelled calls: three held with one cancelled gives 3. The script stays, so
// the next call is held again unless it is changed.
std::size_t GatewayBackend::release(const std::string& method) {
  std::vector<std::shared_ptr<PendingAnswer>> answers;
  {
    std::lock_guard lock(impl_->mutex);
    answers = std::exchange(impl_->held[method], {});
  }
  for (auto& answer : answers) answer->finish(answer->status);
  return answers.size();
}

// Answers copies in order of arrival, and an empty method name selects all calls. A later
// cancellation shows only in a new copy.
std::vector<ReceivedCall> GatewayBackend::calls(const std::string& method) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ReceivedCall> result;
  for (const ReceivedCall& call : impl_->received) {
    if (method.empty() || call.method == method) result.push_back(call);
  }
  return result;
}

// Reads the same entry as GET /media, so a test sees the bytes a client would download.
std::optional<std::string> GatewayBackend::uploaded(const std::string& fileName) const {
  return impl_->store->media(fileName);
}

std::vector<FeedbackArgs> GatewayBackend::feedback() const { return impl_->store->feedbackReceived(); }

std::size_t GatewayBackend::picturesServed() const { return impl_->picturesServed.load(); }

}  // namespace vellix::devbackend
