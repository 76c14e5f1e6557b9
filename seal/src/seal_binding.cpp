/*
 * Loads a file into memory and puts those bytes to seal_verify, which is looked up at run time.
 * readAndVerify calls readWhole, then sealVerify, which shares one SealLibrary across the process.
 * A check that could not be made comes back as text in SealCheck::error; a refusal leaves it
 * empty.
 */
#include "seal/src/seal_binding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/posix/descriptor.h"

namespace seal {

SealLibrary::SealLibrary(std::string fileName) : fileName_(std::move(fileName)) {}

SealLibrary::~SealLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

SealCheck SealLibrary::verify(std::string_view bytes) {
  // Concurrent first callers wait here until the load is over, so the members are read only once
  // set. A failed load counts as done too: later calls repeat openError_ without another try.
  std::call_once(opened_, [this] {
    handle_ = ::dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = ::dlerror();
      openError_ = "cannot open " + fileName_ + ": " + (reason != nullptr ? reason : "unknown error");
      return;
    }
    verify_ = reinterpret_cast<VerifyFunction>(::dlsym(handle_, "seal_verify"));
    if (verify_ == nullptr) openError_ = fileName_ + " has no seal_verify";
  });
  if (verify_ == nullptr) return {false, openError_};
  // The length travels as int32_t: 2147483647 bytes still fit, one more would not.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return {false, "the seal file is too large to check (" + std::to_string(bytes.size()) + " bytes)"};
  }
  const int32_t answer = verify_(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  return {answer != 0, std::nullopt};
}

SealCheck sealVerify(std::string_view bytes) {
  // Never closed: libseal stays loaded until the process ends.
  static auto* const library = new SealLibrary("libseal.so");
  return library->verify(bytes);
}

namespace {

// The file's bytes, or nothing with the reason in `error`. Only a plain file is read: a FIFO or a
// device in its place (or behind a link) would make the start-up wait or read without end.
std::optional<std::string> readWhole(const std::filesystem::path& path, std::string& error) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once, so the type check below
  // gets to refuse it.
  const vellix::posix::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a plain file";
    return std::nullopt;
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    // Zero means end of file. An empty file gives an empty string, not nullopt, and still goes to
    // sealVerify.
    if (count == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace

SealFile readAndVerify(const std::filesystem::path& path) {
  std::string error;
  auto bytes = readWhole(path, error);
  if (!bytes) return {{}, {false, "cannot read the seal file " + path.string() + ": " + error}};
  SealFile file{std::move(*bytes), {}};
  file.check = sealVerify(file.bytes);
  return file;
}

}  // namespace seal
