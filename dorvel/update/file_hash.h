#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::update {

using Md5Digest = std::array<unsigned char, 16>;

// MD5 of a file as 32 lowercase hexadecimal characters, read in fixed-size blocks (never whole);
// nothing when the file cannot be read.
std::optional<std::string> md5OfFile(const std::filesystem::path& file);

// MD5 of what is left to read from `descriptor` (which stays open), streamed the same way.
std::optional<Md5Digest> md5OfDescriptor(int descriptor);

std::string hexOf(const Md5Digest& digest);

// Manifest digests are compared without regard to letter case.
bool sameDigest(std::string_view left, std::string_view right);
bool sameDigest(const Md5Digest& digest, std::string_view hex);

}  // namespace dorvel::update
