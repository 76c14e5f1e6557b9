#include "dorvel/main/start_up.h"

#include "dorvel/app/deep_link.h"
#include "dorvel/main/toolkit_messages.h"
#include "dorvel/persistence/database.h"
#include "dorvel/services/app_services.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/bridge_methods.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "dorvel/widgets/text_style.h"
#include "engine/async/async.h"
#include "engine/window_frame/window_frame.h"
#include "korvan/src/backend_client.h"
#include "murmel/src/client/murmel_client.h"
#include "seal/src/sealed_configuration.h"

#include <QApplication>
#include <QLocale>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>

namespace dorvel {

namespace {

constexpr QSize kStartWindowSize{600, 500};

void sendDeviceInfo() {
  const PackageInfo& package = packageInfo();
  GAEvent::custom("device_info", {{"os", QSysInfo::prettyProductName().toStdString()},
                                  {"nop", std::to_string(QThread::idealThreadCount())},
                                  {"locale", QLocale::system().name().toStdString()},
                                  {"version", package.version + "." + package.buildNumber},
                                  {"env", configuration().environment()}})
      .send();
}

void presentRoot(engine::EngineContext& context, AppServices& services) {
  QWidget* window = context.window;
  const WrapFn wrap = getWrapFn(configuration().environment());
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(
      wrap(new MainWindow(services.globalStore(), services.accountStore(), applicationPages(context, services))));
  // The window is ready once the loop has laid out the first frame.
  QTimer::singleShot(0, window, [window] {
    log("Vellix window initialize succeed, ready to present.");
    engine::window_frame::present(window, kStartWindowSize);
    // The loading screen draws in the faces registered before it. Queued behind its first paint and
    // ahead of its version query's answer, which every later screen waits for.
    QTimer::singleShot(0, window, [] { widgets::registerApplicationFonts(widgets::FontFiles::rest); });
  });
}

QCoro::Task<void> runStartUp(engine::EngineContext& context, AppServices& services) {
  try {
    if (!paths::initialize()) {
      throw std::runtime_error(
          "the application folders cannot be made (no home folder, or a folder that cannot be created or is not "
          "the user's own)");
    }
    analytics::initialize();
    GAEvent::setCurrentUserIdProvider([&services] { return services.globalStore().currentUser().id(); });
    GAEvent::pageView().send();
    GAEvent::userEngagement().send();

    installToolkitErrorHook();

    const seal::SealedConfigurationLoad sealed = seal::loadSealedConfiguration();
    if (sealed.outcome == seal::SealedConfigurationLoad::Outcome::notGenuine) {
      context.exit(1);
      co_return;
    }
    if (sealed.outcome == seal::SealedConfigurationLoad::Outcome::failed) {
      throw std::runtime_error("configuration failed: " + sealed.error.value_or("unknown"));
    }

    initPackageInfo();
    sendDeviceInfo();
    const LoadResult pem = co_await loadPem();
    if (!pem) throw std::runtime_error("certificates failed: " + *pem.error);

    engine::async::fireAndForget(box::initSharedDatabase());
    korvan::initializeBackendClient();
    zyn::reportPreviousCrash();
    UserSession& session = services.userSession();
    zyn::startSdk(
        zyn::launcherBridgeMethods(services.globalStore(), session.chat(), session.scope(), murmel::murmelClient()));
    zyn::installConcomitanceHandler(*context.messenger);
    log("zyn has been initialized.");

    // The screens read and change presences through the chat store.
    const auto presence = std::make_shared<main_view::MurmelStorePresence>(session.chat());
    services.setOwnPresence(presence);
    services.mainPageStore().setUserPresence(presence);
    deeplink::initDeepLink(*context.messenger, services.globalStore(), services.mainPageStore());
    widgets::registerApplicationFonts(widgets::FontFiles::firstScreen);
    presentRoot(context, services);
  } catch (...) {
    engine::async::reportUncaughtException(std::current_exception());
    context.exit(1);
  }
}

}  // namespace

void startApplication(engine::EngineContext& context) {
  engine::async::setUncaughtErrorHandler([](std::string_view error, std::string_view stack) {
    // Before the folders are set there is no log file: the console is the only place left.
    if (!paths::isInitialized()) {
      qCritical("%.*s %.*s", static_cast<int>(error.size()), error.data(), static_cast<int>(stack.size()),
                stack.data());
      return;
    }
    log(std::string(error) + " " + std::string(stack));
  });
  // Made first, before anything reads a store, and never freed: pages and pushed chat events may
  // still reach its stores while the process tears down.
  auto* services = new AppServices;
  engine::async::fireAndForget(runStartUp(context, *services));
}

}  // namespace dorvel
