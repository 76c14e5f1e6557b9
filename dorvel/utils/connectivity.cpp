#include "dorvel/utils/connectivity.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/settings.h"
#include "engine/async/completer.h"

namespace dorvel {
namespace {

QNetworkAccessManager& network() {
  static auto* manager = new QNetworkAccessManager();  // lives for the process, on the UI thread
  return *manager;
}

}  // namespace

QCoro::Task<bool> probeAddress(std::string address, std::chrono::milliseconds bound) {
  QNetworkRequest request(QUrl(QString::fromStdString(address)));
  request.setTransferTimeout(static_cast<int>(bound.count()));
  // A redirect is an answer too; it is not followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network().get(request);
  engine::async::Completer<bool> answered;
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answered] {
    reply->deleteLater();
    answered.complete(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
  });
  const bool reachable = co_await answered.future();
  co_return reachable;
}

std::string healthAddress(std::string_view host, std::int64_t port) {
  return "http://" + hostInAddress(host) + (port > 0 && port <= 65535 ? ":" + std::to_string(port) : std::string()) +
         "/health";
}

QCoro::Task<bool> testConnectivity() {
  // Built once: later configuration changes do not move the probe.
  // The health endpoint answers on the gateway host's plain HTTP port; VELLIX_HEALTH_PORT names
  // another port (the development backend's).
  static const std::string address =
      healthAddress(configuration().backendRpcHost(), settings::integer("VELLIX_HEALTH_PORT", 0));
  const bool reachable =
      co_await probeAddress(address, settings::duration("VELLIX_PROBE_TIMEOUT_MS", std::chrono::seconds(5)));
  co_return reachable;
}

}  // namespace dorvel
