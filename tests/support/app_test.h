#pragma once

// A test over its own application object: every case gets fresh stores and a fresh session scope,
// made before the case and gone after it (a session still open closes as it goes), so nothing of
// one case reaches the next.
//
//   class LoginTest : public vellix::test::AppTest {};
//   TEST_F(LoginTest, ShowsTheMainPage) { app().globalStore().switchTo(dorvel::Current::main); ... }
//
// A case's widgets go before its application object: members of the derived fixture are destroyed
// first.

#include "dorvel/services/app_services.h"

#include <gtest/gtest.h>

namespace vellix::test {

class AppTest : public ::testing::Test {
 protected:
  dorvel::AppServices& app() { return app_; }

 private:
  dorvel::AppServices app_;
};

// The same for value-parameterized cases.
template <typename Param>
class AppTestWithParam : public AppTest, public ::testing::WithParamInterface<Param> {};

}  // namespace vellix::test
