#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vellix::test {

// Runs the Qt event loop until `done` answers true or `timeout` passes; answers `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

namespace detail {

template <typename T>
struct TaskOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool ended = false;
};

template <>
struct TaskOutcome<void> {
  std::exception_ptr error;
  bool ended = false;
};

// Shares the outcome, so a task that ends after await gave up writes into live memory.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->ended = true;
}

}  // namespace detail

// Runs the Qt event loop until `task` ends; answers its result or rethrows its exception. A task
// still running after `bound` fails the test with std::runtime_error instead of hanging it.
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  auto outcome = std::make_shared<detail::TaskOutcome<T>>();
  auto settling = detail::settle(std::move(task), outcome);
  if (!waitUntil([&] { return outcome->ended; }, bound)) {
    throw std::runtime_error("the awaited task did not end within " + std::to_string(bound.count()) + " ms");
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// Holds an environment variable for one scope (set to `value`, or unset for none) and puts back what
// was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Names each case of a table-driven test after the case's `name` field, so a case keeps its name
// from run to run (`ctest --rerun-failed`, --gtest_filter):
//   INSTANTIATE_TEST_SUITE_P(Cases, SomeTest, ::testing::Values(...), vellix::test::CaseName());
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// Runs the Qt event loop for `duration`.
void pumpFor(std::chrono::milliseconds duration);

// A fresh folder removed at the end of the test, with HOME and the XDG folders pointed into it,
// so the application's folders, preferences and logs of a test never touch the real ones.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path root() const;

 private:
  QTemporaryDir dir_;
  ScopedVariable home_, data_, cache_, config_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);
// The bytes of a PNG picture of `size` filled with `color`, as a server would send it.
std::string solidPng(QSize size, QColor color);

}  // namespace vellix::test
