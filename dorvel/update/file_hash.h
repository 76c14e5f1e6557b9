#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::update {

// MD5 of a file as 32 lowercase hexadecimal characters, read in fixed-size blocks (never whole);
// nothing when the file cannot be read.
std::optional<std::string> md5OfFile(const std::filesystem::path& file);

// Manifest digests are compared without regard to letter case.
bool sameDigest(std::string_view left, std::string_view right);

}  // namespace dorvel::update
