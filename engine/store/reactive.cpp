#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"
#include "engine/store/action.h"
#include "engine/store/atom.h"
#include "engine/store/reaction.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace engine::store {
namespace {

// Rounds of reactions after one batch before we decide they invalidate each other forever.
constexpr int maxReactionRounds = 100;

// The state of the reactive system. Store state lives on the UI loop only, so there is one.
struct Context {
  int batchDepth = 0;
  Reaction* tracking = nullptr;
  std::uint64_t nextRunId = 0;
  bool runningReactions = false;
  std::vector<Reaction*> pending;
  std::vector<Reaction*> running;
};

Context& context() {
  static Context instance;
  return instance;
}

void removeFrom(std::vector<Reaction*>& list, Reaction* reaction) {
  std::replace(list.begin(), list.end(), reaction, static_cast<Reaction*>(nullptr));
}

void startBatch() { ++context().batchDepth; }
void endBatch();

}  // namespace

struct ReactionScheduler {
  static void runPending() {
    Context& ctx = context();
    if (ctx.runningReactions) return;  // the loop below picks the new ones up
    ctx.runningReactions = true;
    int rounds = 0;
    while (!ctx.pending.empty()) {
      if (++rounds > maxReactionRounds) {
        std::string names;
        for (Reaction* reaction : ctx.pending) {
          if (reaction == nullptr) continue;
          reaction->stale_ = false;
          if (!names.empty()) names += ", ";
          names += reaction->name();
        }
        ctx.pending.clear();
        async::reportUncaughtError("Reaction doesn't converge to a stable state after " +
                                   std::to_string(maxReactionRounds) +
                                   " iterations. Probably there is a cycle in the reactive function: " + names);
        break;
      }
      ctx.running.swap(ctx.pending);
      for (std::size_t i = 0; i < ctx.running.size(); ++i) {
        if (Reaction* reaction = ctx.running[i]) reaction->runInvalidation();
      }
      ctx.running.clear();
    }
    ctx.runningReactions = false;
  }
};

namespace {

void endBatch() {
  Context& ctx = context();
  if (--ctx.batchDepth == 0) ReactionScheduler::runPending();
}

}  // namespace

// --- Atom ---

Atom::Atom(std::string name) : name_(std::move(name)) {}

Atom::~Atom() {
  for (Reaction* observer : observers_) {
    auto& deps = observer->dependencies_;
    deps.erase(std::remove(deps.begin(), deps.end(), this), deps.end());
    auto& fresh = observer->newDependencies_;
    fresh.erase(std::remove(fresh.begin(), fresh.end(), this), fresh.end());
  }
  // A reaction tracking right now may have read this atom without observing it yet.
  if (Reaction* tracking = context().tracking) {
    auto& fresh = tracking->newDependencies_;
    fresh.erase(std::remove(fresh.begin(), fresh.end(), this), fresh.end());
  }
}

void Atom::reportRead() {
  Reaction* tracking = context().tracking;
  if (tracking == nullptr || lastReadByRun_ == tracking->runId_) return;
  lastReadByRun_ = tracking->runId_;
  tracking->newDependencies_.push_back(this);
}

void Atom::ensureWritable() const {
  // Workers post their results to the UI loop; a write from elsewhere would corrupt the graph.
  if (!engine::onUiLoop() && QCoreApplication::instance() != nullptr) {
    throw std::logic_error("Store state written off the UI loop: " + name_);
  }
}

void Atom::reportChanged() {
  ensureWritable();
  startBatch();
  for (Reaction* observer : observers_) observer->markStale();
  endBatch();
}

// --- Reaction ---

Reaction::Reaction(std::string name, std::function<void()> onInvalidate)
    : name_(std::move(name)),
      onInvalidate_(onInvalidate ? std::make_shared<std::function<void()>>(std::move(onInvalidate)) : nullptr) {}

Reaction::~Reaction() { dispose(); }

void Reaction::dispose() {
  if (disposed_) return;
  disposed_ = true;
  unsubscribeAll();
  Context& ctx = context();
  removeFrom(ctx.pending, this);
  removeFrom(ctx.running, this);
}

void Reaction::unsubscribeAll() {
  for (Atom* atom : dependencies_) {
    auto& observers = atom->observers_;
    observers.erase(std::remove(observers.begin(), observers.end(), this), observers.end());
  }
  dependencies_.clear();
}

void Reaction::markStale() {
  if (stale_ || disposed_) return;
  stale_ = true;
  context().pending.push_back(this);
}

void Reaction::runInvalidation() {
  if (disposed_) return;
  stale_ = false;
  if (!onInvalidate_) return;
  // The callback may destroy this reaction (a disposer dropped inside an effect): keep it alive and
  // touch nothing of ours after it.
  const auto callback = onInvalidate_;
  try {
    (*callback)();
  } catch (...) {
    async::reportUncaughtException(std::current_exception());
  }
}

void Reaction::track(const std::function<void()>& fn) {
  if (disposed_) return;
  Context& ctx = context();
  startBatch();
  Reaction* saved = ctx.tracking;
  // A reaction that tracks itself again from inside its own run (only by mistake) keeps the outer run.
  const bool nested = tracking_;
  std::vector<Atom*> savedNew;
  if (nested) savedNew.swap(newDependencies_);
  ctx.tracking = this;
  tracking_ = true;
  runId_ = ++ctx.nextRunId;
  newDependencies_.clear();
  try {
    fn();
  } catch (...) {
    async::reportUncaughtException(std::current_exception());
  }
  ctx.tracking = saved;
  tracking_ = nested;
  if (!disposed_) bindDependencies();
  newDependencies_.clear();
  if (nested) newDependencies_.swap(savedNew);
  endBatch();
}

// Subscribes to the atoms read by the last run and drops the rest.
void Reaction::bindDependencies() {
  std::vector<Atom*> fresh;
  fresh.reserve(newDependencies_.size());
  for (Atom* atom : newDependencies_) {
    if (atom->marked_) continue;  // read twice in a nested run
    atom->marked_ = true;
    fresh.push_back(atom);
  }
  for (Atom* atom : dependencies_) {
    if (!atom->marked_) {
      auto& observers = atom->observers_;
      observers.erase(std::remove(observers.begin(), observers.end(), this), observers.end());
    }
  }
  for (Atom* atom : dependencies_) {
    if (atom->marked_) atom->marked_ = false;  // still observed; nothing to add
  }
  for (Atom* atom : fresh) {
    if (atom->marked_) {
      atom->marked_ = false;
      atom->observers_.push_back(this);
    }
  }
  dependencies_ = std::move(fresh);
}

// --- untracked reads, actions ---

detail::UntrackedScope::UntrackedScope() : saved_(std::exchange(context().tracking, nullptr)) {}

detail::UntrackedScope::~UntrackedScope() { context().tracking = saved_; }

void untracked(const std::function<void()>& fn) {
  detail::UntrackedScope scope;
  fn();
}

ActionRunInfo ActionController::startAction(std::string_view actionName) {
  startBatch();
  ActionRunInfo info{actionName.empty() ? name_ : std::string(actionName), context().tracking};
  context().tracking = nullptr;
  return info;
}

void ActionController::endAction(const ActionRunInfo& info) {
  context().tracking = info.savedTracking;
  endBatch();
}

bool isInBatch() { return context().batchDepth > 0; }

ReactionDisposer autorun(std::function<void()> fn, std::string name) {
  auto body = std::make_shared<std::function<void()>>(std::move(fn));
  auto self = std::make_shared<Reaction*>(nullptr);
  auto reaction = std::make_unique<Reaction>(std::move(name), [body, self] { (*self)->track(*body); });
  *self = reaction.get();
  reaction->track(*body);
  return ReactionDisposer(std::move(reaction));
}

}  // namespace engine::store
