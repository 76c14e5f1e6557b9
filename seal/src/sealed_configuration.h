#pragma once

#include <optional>
#include <string>

// The start-up's signature check and configuration load, with its log lines:
//
//   "Start load seal file from path <path>"
//   then "Seal file verification failed. Ready to exit" (the caller ends the process)
//   or   "Seal file verification succeed. Configuration has been loaded." and the configuration's text form.
//
// seal.json is read once; the bytes libseal checked are the bytes parsed.
namespace seal {

struct SealedConfigurationLoad {
  enum class Outcome {
    loaded,      // the file is genuine and is the current configuration
    notGenuine,  // libseal refused the file
    failed,      // the file, libseal or the content could not be used: `error` says why
  };
  Outcome outcome = Outcome::failed;
  std::optional<std::string> error;
};

SealedConfigurationLoad loadSealedConfiguration();

}  // namespace seal
