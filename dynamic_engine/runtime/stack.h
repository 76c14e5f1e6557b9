#pragma once

// A last-in-first-out list, kept in a double-ended queue: the main window's back stack.

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <utility>

namespace dynamic_engine::runtime {

template <typename T>
class Stack {
 public:
  void push(T value) { items_.push_back(std::move(value)); }

  // Removes the last element and answers it. Popping an empty stack is a programming error
  // (std::out_of_range), and leaves the stack as it was.
  T pop() {
    if (items_.empty()) throw std::out_of_range("Stack::pop: the stack is empty");
    T value = std::move(items_.back());
    items_.pop_back();
    return value;
  }

  // The last element; asking an empty stack is a programming error (std::out_of_range).
  const T& top() const {
    if (items_.empty()) throw std::out_of_range("Stack::top: the stack is empty");
    return items_.back();
  }

  bool isEmpty() const { return items_.empty(); }
  std::size_t length() const { return items_.size(); }
  void clear() { items_.clear(); }

 private:
  std::deque<T> items_;
};

}  // namespace dynamic_engine::runtime
