#include "dorvel/utils/connectivity.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/settings.h"

namespace dorvel {
namespace {

QNetworkAccessManager& network() {
  static auto* manager = new QNetworkAccessManager();  // lives for the process, on the UI thread
  return *manager;
}

}  // namespace

void probeAddress(const std::string& address, std::chrono::milliseconds bound, std::function<void(bool)> callback) {
  QNetworkRequest request(QUrl(QString::fromStdString(address)));
  request.setTransferTimeout(static_cast<int>(bound.count()));
  // A redirect is an answer too; it is not followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network().get(request);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, callback = std::move(callback)] {
    reply->deleteLater();
    callback(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
  });
}

void testConnectivity(std::function<void(bool)> callback) {
  // Built once: later configuration changes do not move the probe.
  static const std::string address = "http://" + configuration().backendRpcHost() + "/health";
  probeAddress(address, settings::duration("VELLIX_PROBE_TIMEOUT_MS", std::chrono::seconds(5)), std::move(callback));
}

}  // namespace dorvel
