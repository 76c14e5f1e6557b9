/*
 * Makes the seal file the current configuration in a fixed order, verify and then parse, returning
 * at the first failure so that bytes which did not pass never reach loadConfiguration.
 */
#include "seal/src/sealed_configuration.h"

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "seal/src/seal_binding.h"

namespace seal {

SealedConfigurationLoad loadSealedConfiguration() {
  using Outcome = SealedConfigurationLoad::Outcome;
  const auto path = dorvel::_getSealFilePath();
  dorvel::log("Start load seal file from path " + dorvel::escapeForLog(path.string()));

  SealFile sealed = readAndVerify(path);
  // Tested first because genuine is false here too: a missing library would otherwise be reported
  // as notGenuine.
  if (sealed.check.error) return {Outcome::failed, sealed.check.error};
  if (!sealed.check.genuine) {
    dorvel::log("Seal file verification failed. Ready to exit");
    return {Outcome::notGenuine, std::nullopt};
  }

  const dorvel::LoadResult loaded = dorvel::loadConfiguration(sealed.bytes);
  if (!loaded) return {Outcome::failed, loaded.error};
  dorvel::log("Seal file verification succeed. Configuration has been loaded.");
  // The environment is any text of the file: it stays on its line.
  dorvel::log(dorvel::escapeForLog(dorvel::configuration().toString()));
  return {Outcome::loaded, std::nullopt};
}

}  // namespace seal
