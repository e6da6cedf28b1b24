// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "tests/support/FakeDriver.h"

namespace {

using namespace driver;
using ::testing::ElementsAre;
using testsupport::FakeDriver;
using testsupport::Result;

// Checks the two ways of reading a register through a raw command, against a fake driver that
// scripts replies and logs calls. Each read refreshes the status, sends "145" followed by the
// register and two parameters as three digits each, decodes BCD from byte 2 of the reply, and then
// calls the driver's own ReadRegister. The single read carries on after any refresh result tested
// here, while the triple read gives up on -1. This helper builds long replies from a repeated
// byte.
std::string Repeat(const std::string& part, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += part;
  return s;
}

class RegisterRead : public ::testing::Test {
 protected:
  // The client is declared after the fake, so it is destroyed first, while the object it is
  // attached to still exists.
  void SetUp() override { driver.Attach(fake.Ref()); }
  FakeDriver fake;
  FiscalDriver driver;
};

TEST_F(RegisterRead, RawSendsTheCommandThenReadsTheRegisterThroughTheDriver) {
  fake.Reply("145001002000", "000000000001035069");
  EXPECT_EQ(ReadRegisterRaw(driver, 1, 2, 0), 12345);
  // The order matters: ReadRegister comes last, so the error code left behind is its own and not
  // that of the raw exchange.
  EXPECT_THAT(fake.LogLines(),
              ElementsAre("method RefreshStatus I4 0", "get ErrorCode I4 0",
                          "put CommandText BSTR \"145001002000\"", "method ExecuteCommand I4 0",
                          "get ReplyText BSTR \"000000000001035069\"",
                          "put RegisterFirstParam I4 2", "put RegisterSecondParam I4 0",
                          "put RegisterIndex I4 1", "method ReadRegister I4 0"));
}

TEST_F(RegisterRead, RawReplyLengths) {
  // Digits are gathered from whole bytes up to byte 8, so a shorter reply gives a smaller number:
  // 153 153 reads as 9999, and with the second byte cut, as 99. The value 58 is hex 3A, read as 3
  // * 10 + 10 = 40.
  struct Case {
    std::string reply;
    int64_t value;
  } cases[] = {
      {"000000" + Repeat("153", 7), 99999999999999},  // fourteen digits, whole
      {"000000" + Repeat("153", 9), 99999999999999},  // bytes after byte 8 ignored
      {"000000153153", 9999},
      {"00000015315", 99},  // a cut byte is skipped
      {"000000", 0},        // no byte 2
      {"", 0},
      {"000000058", 40},
  };
  for (const auto& c : cases) {
    fake.Replies("145017000000", {{c.reply, {}}});
    EXPECT_EQ(ReadRegisterRaw(driver, 17, 0, 0), c.value) << c.reply;
  }
}

TEST_F(RegisterRead, RawGoesOnAfterAFailedRefreshAndExchange) {
  fake.OnMethod(dispid::RefreshStatus, {Result{-1, "Нет связи"}});
  fake.Reply("145002000000", "000000001", Result{-1});
  fake.OnMethod(dispid::ReadRegister, {Result{5, "Неверный регистр"}});
  // The reply is decoded although both the refresh and the exchange reported -1.
  EXPECT_EQ(ReadRegisterRaw(driver, 2, 0, 0), 1);
  EXPECT_EQ(driver.GetI4(dispid::ErrorCode), 5);  // belongs to ReadRegister
  EXPECT_EQ(fake.CallsTo(dispid::ReadRegister).size(), 1u);
}

TEST_F(RegisterRead, TripleReadsThreeFiveByteNumbers) {
  fake.Reply("145025003004", "000000" + Repeat("153", 15));
  int64_t a = 0, b = 0, c = 0;
  ReadRegisterTriple(driver, 25, 3, 4, a, b, c);
  EXPECT_EQ(a, 9999999999);
  EXPECT_EQ(b, 9999999999);
  EXPECT_EQ(c, 9999999999);
  EXPECT_THAT(fake.SentCommands(), ElementsAre("145025003004"));
  EXPECT_EQ(fake.CallsTo(dispid::ReadRegister).size(), 1u);

  // A = 1, B = 12 34 00 00 00, C = 2, each most significant byte first
  fake.Replies("145025003004", {{"000000"
                                 "000000000000001"
                                 "018052000000000"
                                 "000000000000002",
                                 {}}});
  ReadRegisterTriple(driver, 25, 3, 4, a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1234000000);
  EXPECT_EQ(c, 2);
}

TEST_F(RegisterRead, TripleStopsWhenTheRefreshEndsWithMinusOne) {
  fake.OnMethod(dispid::RefreshStatus, {Result{-1, "Нет связи"}});
  // Distinct starting values show that the outputs are left untouched, not zeroed.
  int64_t a = 11, b = 22, c = 33;
  ReadRegisterTriple(driver, 25, 0, 0, a, b, c);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 22);
  EXPECT_EQ(c, 33);
  EXPECT_TRUE(fake.SentCommands().empty());
  EXPECT_TRUE(fake.CallsTo(dispid::ReadRegister).empty());
  EXPECT_EQ(driver.GetI4(dispid::ErrorCode), -1);
}

TEST_F(RegisterRead, TripleGoesOnAfterOtherRefreshCodesAndShortReplies) {
  fake.OnMethod(dispid::RefreshStatus, {Result{2}});
  fake.Reply("145025000000", "000000153");  // only byte 2
  int64_t a = 1, b = 1, c = 1;
  ReadRegisterTriple(driver, 25, 0, 0, a, b, c);
  // Missing bytes count as zeros in their places, so 99 becomes 99 00 00 00 00. The single read
  // would give 99 here.
  EXPECT_EQ(a, 9900000000);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
}

}  // namespace
