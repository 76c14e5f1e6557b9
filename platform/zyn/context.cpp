/*
 * Keeps a process-wide table of text values behind one mutex and hands each value out as a
 * malloc'd copy that the caller gives back through zyn_release.
 */
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/zyn/internal.h"
#include "platform/zyn/zyn.h"

namespace {

std::mutex contextMutex;
// Built on first call, so static initializers elsewhere can use it; callers hold contextMutex.
std::map<std::string, std::string>& contextValues() {
  static std::map<std::string, std::string> values;
  return values;
}

// Answered when an allocation fails, so a returned text is never NULL; zyn_release ignores it.
char emptyText[1] = {'\0'};

}  // namespace

namespace zyn_internal {

char* copyText(std::string_view text) {
  auto* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) return emptyText;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

// The copy is made under the lock, so a later set cannot change it; a missing key reads as empty.
std::string contextValue(const std::string& key) {
  std::lock_guard lock(contextMutex);
  auto found = contextValues().find(key);
  return found == contextValues().end() ? std::string() : found->second;
}

void setContextValue(const std::string& key, const std::string& value) {
  std::lock_guard lock(contextMutex);
  contextValues()[key] = value;
}

}  // namespace zyn_internal

extern "C" {

void zyn_context_set(const char* key, const char* value) {
  if (key == nullptr) return;
  // A null value stores an empty text; the key stays in the map.
  zyn_internal::setContextValue(key, value == nullptr ? "" : value);
}

char* zyn_context_get(const char* key) {
  return zyn_internal::copyText(key == nullptr ? std::string() : zyn_internal::contextValue(key));
}

void zyn_release(void* text) {
  // emptyText is static storage, which free must not receive; null is harmless.
  if (text != emptyText) std::free(text);
}

}  // extern "C"
