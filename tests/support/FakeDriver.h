// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Dispatch.h"

namespace testsupport {

using platform::automation::Kind;
using platform::automation::Variant;

// What one driver operation ends with.
struct Result {
  Result() = default;
  Result(int32_t code_, std::string text_ = {}, int32_t paramCode_ = 0,  // NOLINT: implicit
         std::string paramText_ = {}, int32_t returnValue_ = 0)
      : code(code_),
        text(std::move(text_)),
        paramCode(paramCode_),
        paramText(std::move(paramText_)),
        returnValue(returnValue_) {}
  // A success whose method returns value (QueryReceiptSum's sum).
  static Result Returning(int32_t value) { return Result(0, {}, 0, {}, value); }

  int32_t code = 0;
  std::string text;  // empty: "Ошибок нет" for 0, "Ошибка <code>" otherwise
  int32_t paramCode = 0;
  std::string paramText;    // empty: "Ошибок в параметрах нет" for 0
  int32_t returnValue = 0;  // what the method returns
};

// One raw reply and what ExecuteCommand ends with.
struct RawReply {
  std::string reply;
  Result result;
};

struct LoggedCall {
  int32_t dispid = 0;
  Kind kind = Kind::Get;
  Variant value;  // put: the value put; get: the value returned; method: the returned value
  std::string Describe() const;  // "put CommandText BSTR \"145...\""
};

// A driver object for tests: a real dispatch object behind the same boundary as the driver
// component, whose members a test sets, whose method results and raw replies a test scripts,
// and which logs every call in order.
//
//   FakeDriver fake;                 // attach with driver.Attach(fake.Ref())
//   fake.Reply("174", "000000...");  // one line to script a reply
//   EXPECT_THAT(fake.SentCommands(), ElementsAre("174", "175005"));
class FakeDriver {
 public:
  FakeDriver();
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  // A new reference to the object, for FiscalDriver::Attach.
  platform::automation::DispatchRef Ref();

  // Member values (gets of a member never set give 0, "" or false). An optional member
  // (ZV_OPTIONAL_MEMBERS) is not there at all until it is set.
  void Set(int32_t dispid, int32_t value);
  void SetText(int32_t dispid, const std::string& value);
  void SetBool(int32_t dispid, bool value);
  Variant Value(int32_t dispid) const;

  // Results of a method, one per call; the last one repeats. Replaces earlier scripts.
  void OnMethod(int32_t dispid, std::vector<Result> results);
  // A method with effects: runs handler at each call (it may Set members) and ends with what
  // it returns.
  void OnMethod(int32_t dispid, std::function<Result(FakeDriver&)> handler);

  // A put with effects (DeviceOn connecting): after the value is stored, handler runs and the
  // put ends with what it returns. Puts without a handler leave the result members alone.
  void OnPut(int32_t dispid, std::function<Result(FakeDriver&, const Variant&)> handler);

  // Raw replies per exact command text, used in turn, the last repeating. Reply appends one.
  void Reply(const std::string& command, const std::string& reply, Result result = {});
  void Replies(const std::string& command, std::vector<RawReply> replies);
  // What a command that has no script gets (default: empty reply, result 0).
  void DefaultReply(const std::string& reply, Result result = {});

  // Makes calls of this member and kind raise (the call itself fails) `times` times, or for
  // ever with times < 0.
  void Raise(int32_t dispid, Kind kind, int times = -1, int32_t status = ZV_E_EXCEPTION);

  const std::vector<LoggedCall>& Log() const;
  std::vector<std::string> LogLines() const;
  void ClearLog();
  // Every text put into CommandText, in order.
  std::vector<std::string> SentCommands() const;
  // Every call of one member, in order.
  std::vector<LoggedCall> CallsTo(int32_t dispid) const;
  // Every value put into one member, in order.
  std::vector<Variant> PutsTo(int32_t dispid) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::automation::DispatchRef ref_;
};

}  // namespace testsupport
