#include "dorvel/services/app_services.h"

#include "korvan/src/backend_client.h"
#include "murmel/src/client/murmel_client.h"

namespace dorvel {

AppServices::AppServices()
    : mainPage_(global_),
      // The kick-out reaches the account store, built next, only from the loop.
      session_(murmel::murmelClient(), [this] { accounts_.onKickedOut(); }),
      accounts_(korvan::processGateway(), global_, mainPage_, session_.scope()) {}

}  // namespace dorvel
