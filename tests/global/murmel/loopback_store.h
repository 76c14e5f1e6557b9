#pragma once

// The chat store's tests against the development chat service over TLS on loopback: the real chat
// client, the session and the per-user database on disk in a temporary home. "token-<user id>" is
// each user's access token.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/murmel/loopback_chat.h"
#include "tests/support/test_support.h"

namespace vellix::test {

class LoopbackStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    ASSERT_TRUE(await(dorvel::box::initSharedDatabase()).ok);
    tls_ = devcert::make();
    backend_ = startLoopbackChat(tls_);
    ASSERT_NE(backend_, nullptr);
    chat_ = std::make_unique<LoopbackChat>(endpoint());
    session_ = std::make_unique<dorvel::SessionScope>(*chat_);
    store_ = std::make_unique<dorvel::MurmelStore>(*chat_, *session_);
  }

  void TearDown() override {
    store_.reset();
    session_.reset();
    chat_.reset();
    backend_.reset();
  }

  murmel::ChatEndpoint endpoint() const { return {"127.0.0.1", backend_->port(), tls_.caCertificatePem}; }

  void signIn(const std::string& userId) {
    const auto opened = await(session_->open(userId));
    ASSERT_TRUE(opened.ok) << opened.error;
    ASSERT_TRUE(await(session_->connectChat("token-" + userId)));
  }

  TempHome home_;
  devcert::Bundle tls_;
  std::unique_ptr<devbackend::ChatBackend> backend_;
  std::unique_ptr<LoopbackChat> chat_;
  std::unique_ptr<dorvel::SessionScope> session_;
  std::unique_ptr<dorvel::MurmelStore> store_;
};

}  // namespace vellix::test
