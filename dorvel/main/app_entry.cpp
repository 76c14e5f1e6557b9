// The entry the host calls after loading the application library.

#include "dorvel/main/start_up.h"

extern "C" VELLIX_APPLICATION_EXPORT void vellix_application_main(engine::EngineContext* context) {
  dorvel::startApplication(*context);
}
