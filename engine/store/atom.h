#pragma once

// The observable unit of every store: a named atom that knows which reactions and views read it.
// Store state is touched only on the UI loop; nothing here is thread-safe.

#include <cstdint>
#include <string>
#include <vector>

namespace engine::store {

class Reaction;

class Atom {
 public:
  // `name` is the store's name for the observable, e.g. "_GlobalStore.current".
  explicit Atom(std::string name);
  ~Atom();
  Atom(const Atom&) = delete;
  Atom& operator=(const Atom&) = delete;

  const std::string& name() const { return name_; }

  // Registers the reaction or view that is tracking right now (if any) as an observer.
  // Reads inside an action are not tracked.
  void reportRead();

  // Notifies every observer; equality is never checked, so every write notifies. Inside an action
  // the observers run once, when the outermost action ends; outside one the change is an action of
  // its own and they run before this returns. Throws std::logic_error when called off the UI loop
  // while an application object exists.
  void reportChanged();

  // Throws std::logic_error off the UI loop (while an application object exists); writers call it
  // before they change anything.
  void ensureWritable() const;

  bool isObserved() const { return !observers_.empty(); }

 private:
  friend class Reaction;

  std::string name_;
  std::vector<Reaction*> observers_;
  std::uint64_t lastReadByRun_ = 0;
  bool marked_ = false;  // scratch flag while a reaction rebinds its dependencies
};

}  // namespace engine::store
