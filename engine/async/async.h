#pragma once

// The async model of the application: C++20 coroutines on the Qt event loop.
//
// - Asynchronous functions return QCoro::Task<T>. Tasks start at once (eager) and run on the UI
//   loop; `co_await` suspends without blocking the loop. A task nobody awaits keeps running to its
//   end, but its exception would be lost: start such work with fireAndForget() or guarded().
// - Waiting: `co_await QCoro::sleepFor(500ms)` (<QCoro/QCoroTimer>); Qt objects through QCoro
//   (`co_await reply`, `co_await qCoro(timer).waitForTimeout()`); thread-pool work with
//   `co_await QtConcurrent::run(fn)` (<QCoro/QCoroFuture>), which resumes on the UI loop.
// - Completions from other threads (gRPC callbacks, libcurl workers, pipe listeners): a
//   Completer<T> completed there, its future() awaited on the UI loop (completer.h).
// - Plain callbacks from other threads go through engine::postToUiLoop (ui_loop.h).
// - Errors nobody caught go to the handler installed with setUncaughtErrorHandler(); queued
//   calls, slots and event handlers are guarded by GuardedApplication (guarded_application.h).
// - A continuation that may outlive its widget or object holds it weakly (QPointer, weak_ptr) and
//   checks it after every co_await.
// - A coroutine lambda keeps its captures in the lambda object: keep the lambda alive while its
//   task runs (a named variable, guarded(), AsyncAction::run), or pass what it needs as parameters.

#include "engine/async/completer.h"
#include "engine/async/guarded_application.h"
#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"
