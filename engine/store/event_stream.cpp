/*
 * Guards publishing at both ends: events off the UI loop are refused before a listener runs, and a
 * listener's exception becomes an uncaught-error report.
 */
#include "engine/store/event_stream.h"

#include <QCoreApplication>

#include <stdexcept>

#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"

namespace engine::store::detail {

void ensureEventOnUiLoop(const std::string& streamName) {
  // Listeners touch store state and widgets, which live on the UI loop only.
  if (!engine::onUiLoop() && QCoreApplication::instance() != nullptr) {
    throw std::logic_error("Event published off the UI loop: " + streamName);
  }
}

void reportListenerFailure(const std::string& streamName, std::exception_ptr error) {
  try {
    // An exception_ptr hides its type; rethrowing lets the handlers below tell a std::exception,
    // whose what() is readable, from anything else.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    async::reportUncaughtError("A listener of " + streamName + " failed: " + e.what());
  } catch (...) {
    async::reportUncaughtException(std::current_exception());
  }
}

}  // namespace engine::store::detail
