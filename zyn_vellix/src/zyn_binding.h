#pragma once

// The application's only way into libzyn: opens libzyn.so by name, looks each C function up at its
// first use, converts texts to and from native zero-terminated UTF-8 and frees every block it
// allocates for a call. Every operation blocks the calling thread until libzyn returns.
//
// A missing library or function is an install fault: start-up checks `openLibrary()` once, and an
// operation that cannot reach libzyn afterwards throws `BindingError`.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/zyn/zyn.h"

namespace zyn {

class BindingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens libzyn.so; answers the loader's error when it cannot.
std::optional<std::string> openLibrary();

// Native blocks handed to libzyn: allocated with malloc right before a call, freed right after.
class ZynReleasePool {
 public:
  ZynReleasePool() = delete;
  // Frees `address`, after the blocks registered as belonging to it (and theirs).
  static void release(void* address);

 private:
  static std::unordered_map<void*, std::vector<void*>> objects_;
};

// A zero-terminated UTF-8 copy of `text` in native memory, released when this goes.
class NativeText {
 public:
  explicit NativeText(std::string_view text);
  ~NativeText();
  NativeText(const NativeText&) = delete;
  NativeText& operator=(const NativeText&) = delete;
  char* get() const { return block_; }

 private:
  char* block_;
};

// Reads a text returned by libzyn and hands it back with zyn_release. NULL is a BindingError.
std::string takeReturnedText(char* text);

void initialize();
void contextSet(std::string_view key, std::string_view value);
std::string contextGet(std::string_view key);
int32_t nextId();
// Pipe 0 is the studio's, pipe 1 the game launcher's.
int32_t inhaleDescriptor(int32_t pipe);
int32_t inhalePeerDescriptor(int32_t pipe);
int32_t inhaleReady(int32_t pipe, zyn_receive_callback callback);
int32_t inhalePeerReady(int32_t pipe, zyn_receive_callback callback);
void stopInhale(int32_t pipe);
void exhale(int32_t pipe, const void* data, int32_t size);
void push(std::string_view channel, const void* data, int32_t size);
// The chosen file's path, or the empty text when nothing was chosen. Modal: blocks the UI loop.
std::string desktopModalOpenFile();

// Downloads, wrapped further by dorvel/utils/zyn/downloads.h.
void* newDownloadHandle();
void addDownloadItem(void* handle, std::string_view url, std::string_view path, int32_t sizeLow, int32_t sizeHigh,
                     int32_t startLow, int32_t startHigh);
void setDownloadItemCompletedTask(void* handle, zyn_download_completed_callback callback);
void* startDownload(void* handle);
bool cursorMoveNext(void* cursor);
void cursorScan(void* cursor, zyn_cursor_scan_callback callback);
void cursorClose(void* cursor);
uint64_t downloadFinished(void* handle);
void stopDownload(void* handle, int32_t reason);
std::string getExtraData(void* handle, std::string_view key);

}  // namespace zyn
