// seal.json as found on disk: libseal's check of the signed bytes, and the configuration parser that
// reads them once the check passed. The parser runs on every input (a fuzzer cannot forge the
// signature), so its refusals are tried as hard as the check.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/json_limits.h"
#include "platform/seal/seal.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
  (void)seal_verify(data, static_cast<std::int32_t>(size));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const dorvel::LoadResult loaded = dorvel::loadConfiguration(text);
  if (loaded) {
    FUZZ_REQUIRE(dorvel::jsonNestingWithin(text));
    const dorvel::Configuration current = dorvel::configuration();
    FUZZ_REQUIRE(current.backendRpcPort() >= 1 && current.backendRpcPort() <= 65535);
    FUZZ_REQUIRE(current.murmelRpcPort() >= 1 && current.murmelRpcPort() <= 65535);
    // A loaded endpoint is a bare host: nothing of a URL, no credentials, nothing that breaks a log line.
    for (const std::string& host : {current.backendRpcHost(), current.murmelRpcHost()}) {
      FUZZ_REQUIRE(!host.empty() && host.find_first_of("/@?#[] \t\r\n") == std::string::npos);
    }
  }
  return 0;
}
