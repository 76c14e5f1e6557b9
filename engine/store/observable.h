#pragma once

// Observable fields and collections of a store.
//
//   class GlobalStore {
//    public:
//     Current current() const { return current_.get(); }        // tracked read
//     void setCurrent(Current value) { current_.set(value); }    // notifies, also when equal
//    private:
//     engine::store::Observable<Current> current_{"_GlobalStore.current", Current::loading};
//   };
//
// A write outside any action is an action of its own: observers run before set() returns.
// A field that holds a collection is an ObservableList or ObservableMap itself; "replace it by a new
// one" is assign(), which notifies once. Every read of a collection reports a read of the whole
// collection, and every mutation notifies all of its readers. UI loop only.

#include "engine/store/atom.h"

#include <cstddef>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::store {

template <typename T>
class Observable {
 public:
  explicit Observable(std::string name, T initial = T{}) : atom_(std::move(name)), value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const {
    atom_.reportRead();
    return value_;
  }

  void set(T value) {
    atom_.ensureWritable();
    value_ = std::move(value);
    atom_.reportChanged();
  }

  const std::string& name() const { return atom_.name(); }
  Atom& atom() const { return atom_; }

 private:
  mutable Atom atom_;
  T value_;
};

template <typename T>
class ObservableList {
 public:
  using const_iterator = typename std::vector<T>::const_iterator;

  explicit ObservableList(std::string name, std::vector<T> initial = {})
      : atom_(std::move(name)), items_(std::move(initial)) {}
  ObservableList(const ObservableList&) = delete;
  ObservableList& operator=(const ObservableList&) = delete;

  // Reads.
  const std::vector<T>& values() const { return read(); }
  std::size_t size() const { return read().size(); }
  bool empty() const { return read().empty(); }
  const T& at(std::size_t index) const { return read().at(index); }
  const T& operator[](std::size_t index) const { return at(index); }
  const_iterator begin() const { return read().begin(); }
  const_iterator end() const { return items_.end(); }
  bool contains(const T& value) const {
    const auto& items = read();
    for (const T& item : items) {
      if (item == value) return true;
    }
    return false;
  }

  // Mutations; each notifies.
  void add(T value) {
    atom_.ensureWritable();
    items_.push_back(std::move(value));
    atom_.reportChanged();
  }
  void insert(std::size_t index, T value) {
    atom_.ensureWritable();
    if (index > items_.size()) throw std::out_of_range("ObservableList::insert: index out of range");
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    atom_.reportChanged();
  }
  void replaceAt(std::size_t index, T value) {
    atom_.ensureWritable();
    items_.at(index) = std::move(value);
    atom_.reportChanged();
  }
  void removeAt(std::size_t index) {
    atom_.ensureWritable();
    if (index >= items_.size()) throw std::out_of_range("ObservableList::removeAt: index out of range");
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    atom_.reportChanged();
  }
  // Removes the first element equal to `value`; answers whether there was one (only then notifies).
  bool remove(const T& value) {
    atom_.ensureWritable();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == value) {
        items_.erase(it);
        atom_.reportChanged();
        return true;
      }
    }
    return false;
  }
  void clear() {
    atom_.ensureWritable();
    items_.clear();
    atom_.reportChanged();
  }
  void assign(std::vector<T> values) {
    atom_.ensureWritable();
    items_ = std::move(values);
    atom_.reportChanged();
  }

  const std::string& name() const { return atom_.name(); }
  Atom& atom() const { return atom_; }

 private:
  const std::vector<T>& read() const {
    atom_.reportRead();
    return items_;
  }

  mutable Atom atom_;
  std::vector<T> items_;
};

// A map that keeps its keys in insertion order (a write to an existing key keeps its place), like
// the maps the stores were written with. K needs std::hash.
template <typename K, typename V>
class ObservableMap {
 public:
  using Entry = std::pair<const K, V>;
  using const_iterator = typename std::list<Entry>::const_iterator;

  explicit ObservableMap(std::string name) : atom_(std::move(name)) {}
  ObservableMap(const ObservableMap&) = delete;
  ObservableMap& operator=(const ObservableMap&) = delete;

  // Reads.
  std::size_t size() const { return read().size(); }
  bool empty() const { return read().empty(); }
  bool contains(const K& key) const {
    atom_.reportRead();
    return index_.count(key) != 0;
  }
  // The value under `key`, or nullptr.
  const V* find(const K& key) const {
    atom_.reportRead();
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V& at(const K& key) const {
    const V* value = find(key);
    if (value == nullptr) throw std::out_of_range("ObservableMap::at: no such key");
    return *value;
  }
  const_iterator begin() const { return read().begin(); }
  const_iterator end() const { return entries_.end(); }
  std::vector<K> keys() const {
    std::vector<K> result;
    for (const auto& entry : read()) result.push_back(entry.first);
    return result;
  }

  // Mutations; each notifies.
  void set(const K& key, V value) {
    atom_.ensureWritable();
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
    } else {
      entries_.emplace_back(key, std::move(value));
      index_.emplace(key, std::prev(entries_.end()));
    }
    atom_.reportChanged();
  }
  // Changes the value under `key` in place, inserting V{} first when the key is absent.
  void update(const K& key, const std::function<void(V&)>& change) {
    atom_.ensureWritable();
    auto it = index_.find(key);
    if (it == index_.end()) {
      entries_.emplace_back(key, V{});
      it = index_.emplace(key, std::prev(entries_.end())).first;
    }
    change(it->second->second);
    atom_.reportChanged();
  }
  // Answers whether the key was there (only then notifies).
  bool remove(const K& key) {
    atom_.ensureWritable();
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    atom_.reportChanged();
    return true;
  }
  void clear() {
    atom_.ensureWritable();
    entries_.clear();
    index_.clear();
    atom_.reportChanged();
  }
  // Replaces the whole content by `entries` in their order; a later entry with a key already
  // given replaces the earlier one's value. Notifies once.
  void assign(const std::vector<std::pair<K, V>>& entries) {
    atom_.ensureWritable();
    entries_.clear();
    index_.clear();
    for (const auto& [key, value] : entries) {
      if (auto it = index_.find(key); it != index_.end()) {
        it->second->second = value;
      } else {
        entries_.emplace_back(key, value);
        index_.emplace(key, std::prev(entries_.end()));
      }
    }
    atom_.reportChanged();
  }

  const std::string& name() const { return atom_.name(); }
  Atom& atom() const { return atom_; }

 private:
  const std::list<Entry>& read() const {
    atom_.reportRead();
    return entries_;
  }

  mutable Atom atom_;
  std::list<Entry> entries_;
  std::unordered_map<K, typename std::list<Entry>::iterator> index_;
};

}  // namespace engine::store
