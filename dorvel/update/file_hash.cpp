/*
 * Streams file contents through OpenSSL's MD5 and compares the digests with hexadecimal text.
 * Hashing by path opens the file, passes its descriptor to the block-reading loop and turns the
 * result into text. The digest context and read buffer belong to the calling thread, so several
 * threads can hash at once. A failed step yields an empty optional, not a partial digest.
 */
#include "dorvel/update/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/descriptor.h"

namespace dorvel::update {

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
constexpr off_t kSmallFileSize = 64 * 1024;
constexpr char kHex[] = "0123456789abcdef";

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Fetched once: the implicit lookup of EVP_md5() would repeat for every file.
const EVP_MD* md5Algorithm() {
  // Initialised once even when threads race here; a failed fetch stays null, so every later hash
  // fails too.
  static EVP_MD* algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Md5Digest> md5OfDescriptor(int descriptor) {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  thread_local std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
  // Initialising resets the reused context, discarding whatever an earlier call left after a
  // failed read.
  if (!context || md5Algorithm() == nullptr || EVP_DigestInit_ex(context.get(), md5Algorithm(), nullptr) != 1) {
    return std::nullopt;
  }
  // Read-ahead advice pays for a file of several pages; for the many small files of an install it
  // is a wasted call.
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && status.st_size > kSmallFileSize) {
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  for (;;) {
    const ssize_t count = ::read(descriptor, block.get(), kBlockSize);
    if (count < 0) {
      // A signal interrupted the read before any data arrived, so nothing is lost by retrying.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), block.get(), static_cast<std::size_t>(count)) != 1) return std::nullopt;
  }
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

std::optional<std::string> md5OfFile(const std::filesystem::path& file) {
  const vellix::posix::Descriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return std::nullopt;
  const std::optional<Md5Digest> digest = md5OfDescriptor(input.get());
  if (!digest) return std::nullopt;
  return hexOf(*digest);
}

std::string hexOf(const Md5Digest& digest) {
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    // High half first: 0xAF gives 10, then 15, hence "af".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

bool sameDigest(std::string_view left, std::string_view right) {
  // Two empty strings count as equal, and neither side is checked for being hexadecimal.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (lowerCase(left[i]) != lowerCase(right[i])) return false;
  }
  return true;
}

bool sameDigest(const Md5Digest& digest, std::string_view hex) {
  // Requiring exactly 32 characters keeps both indexes below in range.
  if (hex.size() != digest.size() * 2) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Only the text needs folding, as kHex is already lowercase.
    if (lowerCase(hex[2 * i]) != kHex[digest[i] >> 4] || lowerCase(hex[2 * i + 1]) != kHex[digest[i] & 15])
      return false;
  }
  return true;
}

}  // namespace dorvel::update
