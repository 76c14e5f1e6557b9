#pragma once

// An answer that reaches the store after its page went away, and what may come of it: nothing.
// The program's analytics tell when it has been handled: the process-wide sender sends to a
// collector this program makes before its first test (the sender keeps the collector it started
// with), and a gateway call's report of its end ("korvan_grpc_latency") is handed to the UI loop
// after the call's own completion, so with no other call ending at the same time, the caller has
// handled the answer once the report is built.

#include "dorvel/view/main_view/mobx/main_page_store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vellix::test {

class LateAnswer {
 public:
  // Marks now: the store's page, its arguments and its history, and the events sent so far. Events
  // are numbered as they are built on the UI loop ("_s"), so one of an earlier test still on its
  // way is told apart, and a missing number is one still on its way.
  explicit LateAnswer(const dorvel::main_view::MainPageStore& store);

  // Whether the mark reached the collector.
  bool marked() const { return mark_.has_value(); }
  // Waits until a call of `method` ("ExploreGames") reported its end after the mark, and every event
  // built before that report has arrived.
  bool handled(const std::string& method) const;
  // No toast is shown, no "page_loaded" arrived after the mark, and the store shows the page it
  // showed, with the same arguments and history.
  void expectNothingCameOfIt() const;

 private:
  const dorvel::main_view::MainPageStore& store_;
  dorvel::main_view::PageEnum page_;
  dorvel::main_view::PageData pageData_;
  std::size_t history_;
  std::optional<std::int64_t> mark_;
};

}  // namespace vellix::test
