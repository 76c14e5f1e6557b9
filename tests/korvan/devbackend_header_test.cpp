// The backend's public header keeps the RPC library to itself: included first and alone, it
// brings in no header of it.
#include "tools/devbackend/gateway_backend.h"

#include <gtest/gtest.h>

namespace {

#if defined(GRPCPP_SUPPORT_STATUS_H) || defined(GRPCPP_GRPCPP_H) || defined(GRPC_GRPC_H) || \
    defined(GRPC_SUPPORT_PORT_PLATFORM_H) || defined(GRPC_IMPL_CODEGEN_PORT_PLATFORM_H)
constexpr bool kRpcLibraryIncluded = true;
#else
constexpr bool kRpcLibraryIncluded = false;
#endif

TEST(DevBackendHeader, IncludesNoRpcLibraryHeader) { EXPECT_FALSE(kRpcLibraryIncluded); }

TEST(DevBackendHeader, ScriptedStatusesCarryTheirCodeAndMessage) {
  const vellix::devbackend::Script script{.status = vellix::devbackend::CallStatus(14, "down")};
  ASSERT_TRUE(script.status);
  EXPECT_EQ(script.status->code, 14);
  EXPECT_EQ(script.status->message, "down");
}

}  // namespace
