#pragma once

// Views that rebuild when what they read changes.
//
//   // Update widgets in place; re-runs after every change batch that touched what it read.
//   engine::store::observe(label, [label] { label->setText(toText(globalStore.current())); });
//
//   // Or rebuild the content as a whole: the old content is replaced by the new one.
//   auto* root = new engine::store::ObserverWidget([] () -> QWidget* {
//     switch (globalStore.current()) { case Current::loading: return new LoadingView; ... }
//   });
//
//   // Or keyed: only the key is observed, and the content is made anew only when the key changes.
//   auto* root = new engine::store::ObserverWidget(
//       std::function<Current()>([] { return globalStore.current(); }),
//       std::function<QWidget*(const Current&)>([](const Current& current) { return pageFor(current); }));
//
// The first run happens at once; later runs happen on the UI loop at its next turn, at most one per
// turn however many batches changed what the last run read. Everything stops when the owner is
// destroyed. An exception from a build or update goes to the uncaught-error handler.

#include "engine/store/reaction.h"

#include <QPointer>
#include <QWidget>

#include <concepts>
#include <functional>
#include <optional>
#include <string>

namespace engine::store {

// Runs `update` now and again (on the UI loop) after changes of what it read, until `owner` is
// destroyed or the returned handle is disposed. The reaction belongs to `owner`; the handle may be
// ignored.
class ObserveHandle {
 public:
  ObserveHandle() = default;
  explicit ObserveHandle(QObject* holder) : holder_(holder) {}
  // Stops the updates early.
  void dispose();

 private:
  QPointer<QObject> holder_;
};

ObserveHandle observe(QObject* owner, std::function<void()> update, std::string name = "Observer");

// A widget whose single child is made by `build`, and made anew after changes of what `build`
// read. The previous child is hidden at once and deleted at the loop's next turn; a build that
// answers the child already shown (content()) keeps it.
class ObserverWidget : public QWidget {
 public:
  explicit ObserverWidget(std::function<QWidget*()> build, QWidget* parent = nullptr, std::string name = "Observer");

  // A widget whose single child is made by `build` for the value `key` answers, and made anew only
  // when `key` answers a value unequal to that of the last build. Only what `key` reads is
  // observed: what `build` reads (the new child's own state) never rebuilds it.
  template <std::equality_comparable Key>
  ObserverWidget(std::function<Key()> key, std::function<QWidget*(const Key&)> build, QWidget* parent = nullptr,
                 std::string name = "Observer");

  // The child made by the last build (nullptr when it made none).
  QWidget* content() const { return content_; }
  // How many builds ran (for diagnostics and tests).
  int buildCount() const { return buildCount_; }

 private:
  // Answers the new child, or nothing to keep the shown one.
  using Builder = std::function<std::optional<QWidget*>()>;
  struct FromBuilder {};  // keeps this constructor apart from the public ones in overload resolution
  ObserverWidget(FromBuilder, Builder build, QWidget* parent, std::string name);
  void rebuild();

  Builder build_;
  QPointer<QWidget> content_;
  int buildCount_ = 0;
};

// --- implementation ---

template <std::equality_comparable Key>
ObserverWidget::ObserverWidget(std::function<Key()> key, std::function<QWidget*(const Key&)> build, QWidget* parent,
                               std::string name)
    : ObserverWidget(FromBuilder{},
                     Builder([key = std::move(key), build = std::move(build),
                              built = std::optional<Key>()]() mutable -> std::optional<QWidget*> {
                       Key next = key();
                       if (built && *built == next) return std::nullopt;
                       QWidget* made = nullptr;
                       untracked([&] { made = build(next); });
                       built = std::move(next);
                       return made;
                     }),
                     parent, std::move(name)) {}

}  // namespace engine::store
