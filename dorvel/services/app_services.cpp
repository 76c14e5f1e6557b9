#include "dorvel/services/app_services.h"

#include "korvan/src/backend_client.h"
#include "murmel/src/client/murmel_client.h"

namespace dorvel {

AppServices::AppServices()
    : session_(murmel::murmelClient(),
               // The kick-out reaches the account store, built after it, only from the loop.
               [this] { accounts_.onKickedOut(); }),
      mainPage_(global_, session_.scope()),
      accounts_(korvan::processGateway(), global_, mainPage_, session_.scope()) {}

}  // namespace dorvel
