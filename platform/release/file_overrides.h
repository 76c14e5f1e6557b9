#pragma once

#include <optional>
#include <string>

// Environment variables that move a file the program trusts: the signed configuration
// (VELLIX_SEAL_FILE), the assets folder with the gateway's certificate bundle (VELLIX_ASSETS_DIR)
// and the HTTP clients' trust roots (VELLIX_CA_FILE). They exist so that development runs and
// tests can point the program at a local backend. A release build ignores them: whoever can set
// the environment of a user's program must not be able to make it trust another configuration
// or another server.
namespace vellix::release {

// True in a build that trusts a seal public key given at build time.
bool isReleaseBuild();

// The value of `variable` when it is set, not empty, and this is not a release build.
std::optional<std::string> fileOverride(const char* variable);

}  // namespace vellix::release
