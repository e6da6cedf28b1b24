// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "driver/StatusLine.h"
#include "platform/automation/Runtime.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/TempRegistry.h"

namespace {

using namespace driver;
using platform::automation::DispatchRef;
using platform::automation::Kind;
using platform::automation::Variant;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::FakeDriver;
using testsupport::Result;

TEST(FiscalDriverCreate, FailsCleanlyWithNoComponentRegistered) {
  testsupport::TempRegistry registry;  // empty
  ASSERT_TRUE(platform::automation::Runtime::Initialize(nullptr));
  FiscalDriver client;
  std::string error;
  EXPECT_FALSE(client.Create(&error));
  EXPECT_FALSE(client.IsCreated());
  EXPECT_THAT(error, HasSubstr("AddIn.Fiskolan"));
  client.Release();  // releasing an empty client does nothing
  client.Release();
  // calls on an empty client are failed calls, not crashes
  EXPECT_EQ(client.GetI4(dispid::ErrorCode), -1);
  EXPECT_EQ(client.GetText(dispid::ReplyText), "");
  platform::automation::Runtime::Uninitialize();
}

// A bare object behind the C boundary whose every get answers a BOOL holding the raw integer
// it was made with, as a driver built elsewhere may do (-1, 5, ...).
struct RawBoolObject {
  zv_dispatch base;
  int32_t raw;
  int refs;
};

const zv_dispatch_vtbl kRawBoolVtbl = {
    ZV_ABI_VERSION, [](zv_dispatch* self) { ++reinterpret_cast<RawBoolObject*>(self)->refs; },
    [](zv_dispatch* self) {
      auto* o = reinterpret_cast<RawBoolObject*>(self);
      if (--o->refs == 0) delete o;
    },
    [](zv_dispatch* self, int32_t, int32_t kind, const zv_value*, zv_value* out) -> int32_t {
      if (kind != ZV_GET) return ZV_E_BAD_KIND;
      *out = zv_value{ZV_BOOL, reinterpret_cast<RawBoolObject*>(self)->raw, nullptr, 0};
      return ZV_OK;
    },
    [](zv_dispatch*, zv_value* v) { *v = zv_value{}; }};

DispatchRef MakeRawBool(int32_t raw) {
  auto* o = new RawBoolObject{{&kRawBoolVtbl}, raw, 1};
  return DispatchRef::Adopt(&o->base);
}

TEST(FiscalDriverValues, AnyNonZeroBoolReadsAsTrue) {
  for (int32_t raw : {1, -1, 5, 0x10000}) {
    FiscalDriver client;
    client.Attach(MakeRawBool(raw));
    EXPECT_TRUE(client.GetBool(dispid::Fiscalized)) << raw;
    EXPECT_EQ(client.GetI4(dispid::Fiscalized), 1) << raw;
  }
  FiscalDriver client;
  client.Attach(MakeRawBool(0));
  EXPECT_FALSE(client.GetBool(dispid::Fiscalized));
}

TEST(FiscalDriverValues, TextsAndOwnerCrossUnchanged) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  client.SetOwner(0x2a0c);
  client.PutText(dispid::LineText, "ИТОГ ≡ 100%s");
  fake.SetText(dispid::FactoryNumber, "0012345678");
  EXPECT_EQ(client.GetText(dispid::FactoryNumber), "0012345678");
  EXPECT_THAT(fake.LogLines(),
              ElementsAre("put OwnerWindow I4 10764", "put LineText BSTR \"ИТОГ ≡ 100%s\"",
                          "get FactoryNumber BSTR \"0012345678\""));
}

TEST(StatusLines, FormatAndOrderOfReads) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  fake.OnMethod(dispid::RefreshStatus, {Result{-1, "Нет связи", 0, " "}});
  client.Call(dispid::RefreshStatus);
  fake.ClearLog();
  StatusLines lines = ReadStatusLines(client);
  EXPECT_EQ(lines.result, "(-1) Нет связи");
  EXPECT_EQ(lines.param, "(0)  ");
  EXPECT_THAT(fake.LogLines(),
              ElementsAre("get ErrorCode I4 -1", "get ErrorText BSTR \"Нет связи\"",
                          "get ParamErrorCode I4 0", "get ParamErrorText BSTR \" \""));
  EXPECT_EQ(FormatStatusLine(0, ""), "(0) ");
  EXPECT_EQ(FormatStatusLine(3, "%s%n"), "(3) %s%n");
}

TEST(FiscalDriverFailedCalls, ARaisedCallReadsAsALostLinkUntilTheNextGoodCall) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  fake.Reply("174", "000000123");
  client.PutText(dispid::CommandText, "174");
  client.Call(dispid::ExecuteCommand);
  // the next exchange raises: its reply must not be the stale one of the last exchange
  fake.Raise(dispid::ExecuteCommand, Kind::Method, 1);
  client.PutText(dispid::CommandText, "175005");
  EXPECT_EQ(client.Call(dispid::ExecuteCommand), 0);
  EXPECT_TRUE(client.CallFailed());
  EXPECT_EQ(client.GetI4(dispid::ErrorCode), -1);
  EXPECT_THAT(client.GetText(dispid::ErrorText), HasSubstr("ExecuteCommand"));
  EXPECT_EQ(client.GetText(dispid::ReplyText), "");
  EXPECT_EQ(client.GetI4(dispid::ParamErrorCode), 0);
  // the next successful call clears it
  client.Call(dispid::ExecuteCommand);
  EXPECT_FALSE(client.CallFailed());
  EXPECT_EQ(client.GetI4(dispid::ErrorCode), 0);
  EXPECT_EQ(client.GetText(dispid::ReplyText), "");  // "175005" has no script
}

// A reading asks for block after block: a failed exchange or a failed read of the reply must
// give an empty reply, never the block before.
TEST(FiscalDriverFailedCalls, AFailedExchangeNeverGivesTheReplyBefore) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  fake.Reply("174", "000000123");
  driver::CheckedReply reply = driver::ExchangeChecked(client, "174");
  EXPECT_EQ(reply.errorCode, 0);
  EXPECT_EQ(reply.reply, "000000123");

  fake.Raise(dispid::ExecuteCommand, Kind::Method, 1);
  reply = driver::ExchangeChecked(client, "174");
  EXPECT_EQ(reply.errorCode, -1);
  EXPECT_EQ(reply.reply, "");

  reply = driver::ExchangeChecked(client, "174");
  EXPECT_EQ(reply.reply, "000000123");
  fake.Raise(dispid::ReplyText, Kind::Get, 1);
  reply = driver::ExchangeChecked(client, "174");
  EXPECT_EQ(reply.reply, "");
  EXPECT_TRUE(client.CallFailed());
  EXPECT_THAT(client.GetText(dispid::ErrorText), HasSubstr("ReplyText"));
}

TEST(FiscalDriverFailedCalls, PutsOfTheWrongTypeAndUnknownMembersFailAsCalls) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  client.PutText(dispid::Mode, "6");  // Mode is I4
  EXPECT_TRUE(client.CallFailed());
  EXPECT_EQ(client.GetI4(dispid::ErrorCode), -1);
  // In the operator's words: the member, the kind of call, the reason.
  EXPECT_EQ(client.GetText(dispid::ErrorText),
            "Сбой вызова драйвера: Mode (запись): недопустимый тип значения");
  client.PutI4(dispid::Mode, 6);
  EXPECT_FALSE(client.CallFailed());
  EXPECT_EQ(client.GetI4(9999), 0);
  EXPECT_TRUE(client.CallFailed());
  EXPECT_THAT(client.CallFailureText(), HasSubstr("DISPID 9999"));
}

// A member a driver may leave out: without it the answer is "not known", and neither the
// last result (a refusal, a lost link) nor the status lines made of it change.
TEST(FiscalDriverOptionalMembers, AMissingOneIsNotKnownAndLeavesTheResultAsItWas) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  fake.OnMethod(dispid::RefreshStatus, std::vector<Result>{Result(-12, "Нет бумаги", 3, "Режим")});
  client.Call(dispid::RefreshStatus);
  const StatusLines before = ReadStatusLines(client);
  EXPECT_EQ(client.GetOptionalBool(dispid::DeviceEmulated), std::nullopt);
  EXPECT_FALSE(client.CallFailed());
  EXPECT_EQ(client.GetI4(dispid::ErrorCode), -12);
  const StatusLines after = ReadStatusLines(client);
  EXPECT_EQ(after.result, before.result);
  EXPECT_EQ(after.param, before.param);

  // After a lost link it stays lost, with the text of the call that was lost.
  fake.Raise(dispid::RefreshStatus, Kind::Method, 1);
  client.Call(dispid::RefreshStatus);
  const std::string lost = client.CallFailureText();
  EXPECT_EQ(client.GetOptionalBool(dispid::DeviceEmulated), std::nullopt);
  EXPECT_TRUE(client.CallFailed());
  EXPECT_EQ(client.CallFailureText(), lost);
  EXPECT_THAT(client.GetText(dispid::ErrorText), HasSubstr("RefreshStatus"));

  // A driver that has it says what it holds, a BOOL or an I4.
  fake.SetBool(dispid::DeviceEmulated, true);
  EXPECT_EQ(client.GetOptionalBool(dispid::DeviceEmulated), true);
  fake.Set(dispid::DeviceEmulated, 0);
  EXPECT_EQ(client.GetOptionalBool(dispid::DeviceEmulated), false);
  // With no object there is nothing to say either.
  FiscalDriver empty;
  EXPECT_EQ(empty.GetOptionalBool(dispid::DeviceEmulated), std::nullopt);
  EXPECT_FALSE(empty.CallFailed());
}

TEST(FakeDriverScripts, QueuesRepeatTheirLastEntryAndHandlersHaveEffects) {
  FakeDriver fake;
  FiscalDriver client;
  client.Attach(fake.Ref());
  fake.Replies("175005", {{"000000065", {}}, {"000218", {}}});
  for (const char* expected : {"000000065", "000218", "000218"}) {
    client.PutText(dispid::CommandText, "175005");
    client.Call(dispid::ExecuteCommand);
    EXPECT_EQ(client.GetText(dispid::ReplyText), expected);
  }
  int subMode = 3;
  fake.OnMethod(dispid::RefreshMode, [&subMode](FakeDriver& f) {
    f.Set(dispid::SubMode, --subMode);
    return Result{};
  });
  client.Call(dispid::RefreshMode);
  client.Call(dispid::RefreshMode);
  EXPECT_EQ(client.GetI4(dispid::SubMode), 1);
  fake.OnMethod(dispid::QueryReceiptSum, {Result::Returning(12345)});
  EXPECT_EQ(client.Call(dispid::QueryReceiptSum), 12345);
  EXPECT_EQ(fake.PutsTo(dispid::CommandText).size(), 3u);
}

}  // namespace
