#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dorvel {

// Can the gateway's host be reached at all? Sends GET "http://" + the configured gateway host +
// "/health" (the address is built at the first call and reused), bounded by 5 s
// (VELLIX_PROBE_TIMEOUT_MS). Returns at once; later calls `callback` exactly once on the UI loop:
// true for any HTTP response, whatever its status, false on any failure or when the bound expires.
// Call on the UI loop.
void testConnectivity(std::function<void(bool)> callback);

// The same probe against a given address and bound.
void probeAddress(const std::string& address, std::chrono::milliseconds bound, std::function<void(bool)> callback);

}  // namespace dorvel
