#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>

namespace dorvel {

// Can the gateway's host be reached at all? Sends GET "http://" + the configured gateway host +
// "/health" (":<VELLIX_HEALTH_PORT>" after the host when that is set; the address is built at the
// first call and reused), bounded by 5 s
// (VELLIX_PROBE_TIMEOUT_MS). The task completes on the UI loop: true for any HTTP response,
// whatever its status, false on any failure or when the bound expires. Start it on the UI loop.
QCoro::Task<bool> testConnectivity();

// The same probe against a given address and bound.
QCoro::Task<bool> probeAddress(std::string address, std::chrono::milliseconds bound);

}  // namespace dorvel
