#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

// What the build made for libseal: the signed development file and the key that signed it.
namespace sealtest {

inline std::filesystem::path developmentFile() { return VELLIX_SEAL_DEVELOPMENT_FILE; }
inline std::filesystem::path developmentPrivateKey() { return VELLIX_SEAL_DEVELOPMENT_PRIVATE_KEY; }
inline std::string templateJson() { return vellix::test::readFile(VELLIX_SEAL_TEMPLATE); }

}  // namespace sealtest

// Tests that need the build's own signing key; a build given an outside public key has none.
#define SEALTEST_REQUIRE_DEVELOPMENT_KEY()                                               \
  do {                                                                                   \
    if (sealtest::developmentPrivateKey().empty()) GTEST_SKIP() << "no development key"; \
  } while (false)
