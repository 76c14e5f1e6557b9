#pragma once

#include <functional>

namespace engine {

// Runs `fn` on the UI loop (the thread of the QCoreApplication) at its next turn.
// Safe to call from any thread; `fn` is dropped when there is no application object.
void postToUiLoop(std::function<void()> fn);

// True on the thread of the QCoreApplication.
bool onUiLoop();

}  // namespace engine
