#include "dorvel/global/murmel/start_up_chain.h"

#include <exception>
#include <utility>

namespace dorvel {

namespace {

QCoro::Task<StepFailure> runNode(StartUpNode node, StartUpContext context) {
  StepFailure failure;
  try {
    failure = co_await node.step(context);
  } catch (const std::exception& error) {
    // Box reads throw when their box is not open; the run reports it as this step's failure.
    failure = error.what();
  }
  if (failure || node.followers.empty()) co_return failure;
  co_return co_await runStartUpChain(std::move(node.followers), context);
}

}  // namespace

QCoro::Task<StepFailure> runStartUpChain(std::vector<StartUpNode> chain, StartUpContext context) {
  std::vector<QCoro::Task<StepFailure>> running;
  running.reserve(chain.size());
  for (auto& node : chain) running.push_back(runNode(std::move(node), context));
  StepFailure first;
  for (auto& task : running) {
    StepFailure failure = co_await std::move(task);
    if (failure && !first) first = std::move(failure);
  }
  co_return first;
}

}  // namespace dorvel
