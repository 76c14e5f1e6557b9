/*
 * Forwards typed calls to C functions found in libzyn.so at run time. A wrapper first resolves its
 * function through lookUp, which opens the library if needed, then copies text arguments into
 * NativeText blocks, makes the call and converts the result. Returned texts go through
 * takeReturnedText, which copies them and gives the original back to libzyn, while blocks
 * allocated here are freed by ZynReleasePool. Opening and releasing each have their own mutex, and
 * neither is held while a wrapper's C function runs.
 */
#include "zyn_vellix/src/zyn_binding.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zyn {

namespace {

constexpr const char* kLibraryName = "libzyn.so";

std::mutex libraryMutex;
void* library = nullptr;  // opened once, kept for the life of the process

// The lock makes racing first callers share one dlopen. A failure leaves library null, so a later
// call tries again; RTLD_NOW makes unresolved functions fail here rather than at a later call.
void* openedLibrary() {
  std::lock_guard lock(libraryMutex);
  if (library == nullptr) {
    library = ::dlopen(kLibraryName, RTLD_NOW);
    if (library == nullptr) {
      const char* error = ::dlerror();
      throw BindingError(std::string("cannot open ") + kLibraryName + ": " + (error != nullptr ? error : "unknown"));
    }
  }
  return library;
}

// Function is the pointer type taken from the C declaration. dlsym matches the name alone, so a
// header that disagrees with the library's signature is not noticed here.
template <typename Function>
Function lookUp(const char* name) {
  void* found = ::dlsym(openedLibrary(), name);
  if (found == nullptr) throw BindingError(std::string("libzyn has no function ") + name);
  return reinterpret_cast<Function>(found);
}

// Each function is looked up at its first use and kept; a failed look-up is tried again next time.
#define ZYN_RESOLVED(function)                                                      \
  static const auto function##_resolved = lookUp<decltype(&::function)>(#function); \
  const auto function = function##_resolved

}  // namespace

std::unordered_map<void*, std::vector<void*>> ZynReleasePool::objects_;

namespace {
std::mutex releaseMutex;
}

// Takes the entry out of the map under the lock, then recurses with the lock released, because
// releaseMutex is not recursive. Dependents go first: if A lists B and B lists C, the order of
// freeing is C, B, A. An address with no entry is simply freed.
void ZynReleasePool::release(void* address) {
  std::vector<void*> dependents;
  {
    std::lock_guard lock(releaseMutex);
    auto found = objects_.find(address);
    if (found != objects_.end()) {
      dependents = std::move(found->second);
      objects_.erase(found);
    }
  }
  for (void* dependent : dependents) release(dependent);
  std::free(address);
}

// The extra byte holds the terminator: a 3-byte text takes 4 bytes, an empty one takes 1. A
// string_view need not be terminated, so the length comes from size().
NativeText::NativeText(std::string_view text) : block_(static_cast<char*>(std::malloc(text.size() + 1))) {
  if (block_ == nullptr) throw std::bad_alloc();
  std::memcpy(block_, text.data(), text.size());
  block_[text.size()] = '\0';
}

NativeText::~NativeText() { ZynReleasePool::release(block_); }

// Turns a failed open into text; on success the handle stays in library, where later look-ups find
// it.
std::optional<std::string> openLibrary() {
  try {
    openedLibrary();
    return std::nullopt;
  } catch (const BindingError& error) {
    return error.what();
  }
}

std::string takeReturnedText(char* text) {
  if (text == nullptr) throw BindingError("libzyn returned no text");
  // Copied before zyn_release, after which the block must not be read.
  std::string copy(text);
  ZYN_RESOLVED(zyn_release);
  zyn_release(text);
  return copy;
}

void initialize() {
  // The macro declares a local of the same name that hides the C declaration, so the next line
  // calls the address found by dlsym.
  ZYN_RESOLVED(zyn_initialize);
  zyn_initialize();
}

void contextSet(std::string_view key, std::string_view value) {
  ZYN_RESOLVED(zyn_context_set);
  NativeText nativeKey(key), nativeValue(value);
  zyn_context_set(nativeKey.get(), nativeValue.get());
}

std::string contextGet(std::string_view key) {
  ZYN_RESOLVED(zyn_context_get);
  NativeText nativeKey(key);
  return takeReturnedText(zyn_context_get(nativeKey.get()));
}

int32_t nextId() {
  ZYN_RESOLVED(zyn_next_id);
  return zyn_next_id();
}

int32_t inhaleDescriptor(int32_t pipe) {
  ZYN_RESOLVED(zyn_inhale_descriptor);
  return zyn_inhale_descriptor(pipe);
}

int32_t inhalePeerDescriptor(int32_t pipe) {
  ZYN_RESOLVED(zyn_inhale_peer_descriptor);
  return zyn_inhale_peer_descriptor(pipe);
}

int32_t inhalePeerReady(int32_t pipe, zyn_receive_callback callback) {
  ZYN_RESOLVED(zyn_inhale_peer_ready);
  return zyn_inhale_peer_ready(pipe, callback);
}

int32_t inhaleReady(int32_t pipe, zyn_receive_callback callback) {
  ZYN_RESOLVED(zyn_inhale_ready);
  return zyn_inhale_ready(pipe, callback);
}

void stopInhale(int32_t pipe) {
  ZYN_RESOLVED(zyn_stop_inhale);
  zyn_stop_inhale(pipe);
}

void exhale(int32_t pipe, const void* data, int32_t size) {
  ZYN_RESOLVED(zyn_exhale);
  zyn_exhale(pipe, data, size);
}

void push(std::string_view channel, const void* data, int32_t size) {
  ZYN_RESOLVED(zyn_push);
  NativeText nativeChannel(channel);
  zyn_push(nativeChannel.get(), data, size);
}

std::string desktopModalOpenFile() {
  ZYN_RESOLVED(zyn_desktop_modal_open_file);
  NativeText title("Select files"), filter("jpg,png");
  return takeReturnedText(zyn_desktop_modal_open_file(title.get(), filter.get()));
}

void* newDownloadHandle() {
  ZYN_RESOLVED(zyn_new_download_handle);
  return zyn_new_download_handle();
}

void addDownloadItem(void* handle, std::string_view url, std::string_view path, int32_t sizeLow, int32_t sizeHigh,
                     int32_t startLow, int32_t startHigh) {
  ZYN_RESOLVED(zyn_add_download_item);
  NativeText nativeUrl(url), nativePath(path);
  zyn_add_download_item(handle, nativeUrl.get(), nativePath.get(), sizeLow, sizeHigh, startLow, startHigh);
}

void setDownloadItemCompletedTask(void* handle, zyn_download_completed_callback callback) {
  ZYN_RESOLVED(zyn_set_download_item_completed_task);
  zyn_set_download_item_completed_task(handle, callback);
}

void* startDownload(void* handle) {
  ZYN_RESOLVED(zyn_start_download);
  return zyn_start_download(handle);
}

bool cursorMoveNext(void* cursor) {
  ZYN_RESOLVED(zyn_cursor_move_next);
  // Only a result of exactly 1 counts as true; other values, negative ones included, give false.
  return zyn_cursor_move_next(cursor) == 1;
}

void cursorScan(void* cursor, zyn_cursor_scan_callback callback) {
  ZYN_RESOLVED(zyn_cursor_scan);
  zyn_cursor_scan(cursor, callback);
}

void cursorClose(void* cursor) {
  ZYN_RESOLVED(zyn_cursor_close);
  zyn_cursor_close(cursor);
}

uint64_t downloadFinished(void* handle) {
  ZYN_RESOLVED(zyn_get_download_finished);
  // The counter lives in native memory, as libzyn writes into it.
  auto* counter = static_cast<uint64_t*>(std::calloc(1, sizeof(uint64_t)));
  // calloc starts the counter at 0, so that is the answer if libzyn writes nothing.
  if (counter == nullptr) throw std::bad_alloc();
  zyn_get_download_finished(handle, counter);
  uint64_t finished = *counter;
  ZynReleasePool::release(counter);
  return finished;
}

void stopDownload(void* handle, int32_t reason) {
  ZYN_RESOLVED(zyn_stop_download);
  zyn_stop_download(handle, reason);
}

std::string getExtraData(void* handle, std::string_view key) {
  ZYN_RESOLVED(zyn_get_extra_data);
  NativeText nativeKey(key);
  return takeReturnedText(zyn_get_extra_data(handle, nativeKey.get()));
}

}  // namespace zyn
