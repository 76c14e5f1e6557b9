/*
 * Passes errors nobody caught to one replaceable handler, together with a stack trace, and prints
 * to the console when there is no handler or it throws. Exceptions are first reduced to their text
 * and then take the same path as plain errors.
 */
#include "engine/async/uncaught_error.h"

#include <QtGlobal>

#include <execinfo.h>

#include <cstdlib>
#include <mutex>

namespace engine::async {
namespace {

std::mutex handlerMutex;
UncaughtErrorHandler& handlerSlot() {
  static UncaughtErrorHandler handler;
  return handler;
}

void printToConsole(std::string_view error, std::string_view stack) {
  // The views need not end in a zero byte, so their lengths are passed along.
  qCritical("%.*s %.*s", static_cast<int>(error.size()), error.data(), static_cast<int>(stack.size()), stack.data());
}

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) {
  std::lock_guard lock(handlerMutex);
  handlerSlot() = std::move(handler);
}

std::string currentStackTrace() {
  constexpr int maxFrames = 64;
  void* frames[maxFrames];
  const int count = ::backtrace(frames, maxFrames);
  char** symbols = ::backtrace_symbols(frames, count);
  // Null means the symbol table could not be allocated; the report then goes on with an empty
  // stack.
  if (symbols == nullptr) return {};
  std::string text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    text += '#';
    text += std::to_string(i - 1);
    text += ' ';
    text += symbols[i];
    text += '\n';
  }
  // One free is enough, as the strings share the array's block.
  std::free(symbols);
  return text;
}

void reportUncaughtError(std::string_view error) {
  const std::string stack = currentStackTrace();
  UncaughtErrorHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    // The handler is copied and called after the lock is released, so it may itself report an
    // error or replace the handler without deadlocking.
    handler = handlerSlot();
  }
  if (!handler) {
    printToConsole(error, stack);
    return;
  }
  try {
    handler(error, stack);
  } catch (const std::exception& failure) {
    qCritical("The uncaught-error handler failed: %s", failure.what());
    printToConsole(error, stack);
  } catch (...) {
    qCritical("The uncaught-error handler failed");
    printToConsole(error, stack);
  }
}

void reportUncaughtException(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined behaviour.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    reportUncaughtError(exception.what());
  } catch (...) {
    reportUncaughtError("Unknown exception");
  }
}

}  // namespace engine::async
