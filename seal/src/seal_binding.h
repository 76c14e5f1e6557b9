#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The application's way into libseal: decides whether seal.json is genuine. Start-up reads the
// file once, checks those bytes and then parses exactly the same bytes:
//
//   seal::SealFile sealed = seal::readAndVerify(dorvel::_getSealFilePath());
//   if (sealed.check.error) { ... install fault: log it, stop ... }
//   else if (!sealed.check.genuine) { ... "Seal file verification failed. Ready to exit" ... }
//   else dorvel::loadConfiguration(sealed.bytes);
namespace seal {

struct SealCheck {
  // seal_verify answered non-zero.
  bool genuine = false;
  // The check could not be made (libseal or seal_verify missing, the file unreadable or too
  // large); `genuine` is then false.
  std::optional<std::string> error;
};

// One native library that exports seal_verify, opened by file name (the loader's normal search)
// on first use and kept open. Thread-safe.
class SealLibrary {
 public:
  explicit SealLibrary(std::string fileName);
  ~SealLibrary();
  SealLibrary(const SealLibrary&) = delete;
  SealLibrary& operator=(const SealLibrary&) = delete;

  SealCheck verify(std::string_view bytes);

 private:
  using VerifyFunction = int32_t (*)(const uint8_t*, int32_t);

  std::string fileName_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  VerifyFunction verify_ = nullptr;
  std::string openError_;
};

// Checks `bytes` with libseal.so, which stays open for the life of the process.
SealCheck sealVerify(std::string_view bytes);

struct SealFile {
  // The file's bytes as read: what was checked, and what is to be parsed.
  std::string bytes;
  SealCheck check;
};

// Reads `path` once and checks its bytes with sealVerify.
SealFile readAndVerify(const std::filesystem::path& path);

}  // namespace seal
