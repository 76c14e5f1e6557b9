#include "dorvel/services/app_services.h"

#include "korvan/src/backend_client.h"
#include "murmel/src/client/murmel_client.h"

namespace dorvel {

AppServices::AppServices()
    : accounts_(korvan::processGateway()), session_(murmel::murmelClient(), [this] { accounts_.onKickedOut(); }) {
  setRunning(this);
}

AppServices::~AppServices() { setRunning(nullptr); }

}  // namespace dorvel
