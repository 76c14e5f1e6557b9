#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvel {

// Can the gateway's host be reached at all? Sends GET healthAddress(the configured gateway host,
// VELLIX_HEALTH_PORT) (the address is built at the first call and reused), bounded by 5 s
// (VELLIX_PROBE_TIMEOUT_MS). The task completes on the UI loop: true for any HTTP response,
// whatever its status, false on any failure or when the bound expires. Start it on the UI loop.
QCoro::Task<bool> testConnectivity();

// "http://<host>[:<port>]/health", an IPv6 host in brackets, the port only when it is in 1..65535.
std::string healthAddress(std::string_view host, std::int64_t port);

// The same probe against a given address and bound.
QCoro::Task<bool> probeAddress(std::string address, std::chrono::milliseconds bound);

}  // namespace dorvel
