// SPDX-License-Identifier: MIT
// A driver object for the fuzz targets: scripted the way testsupport::FakeDriver is (member
// values, method results in turn, raw replies per command), answering by the same rules, but
// made to be reset and reused for millions of inputs: it keeps no log, looks members up in a
// table by DISPID, and builds result texts only when they are read. One report run makes
// hundreds of calls, so the cost of a call is what decides how many inputs a second a target
// runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/Dispatch.h"
#include "tests/support/FakeDriver.h"

namespace fuzzsupport {

using testsupport::RawReply;
using testsupport::Result;

class ScriptedDriver {
 public:
  ScriptedDriver();
  ~ScriptedDriver();
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  // Back to a driver just made: no values, no scripts, the last result 0.
  void Reset();

  platform::automation::DispatchRef Ref() { return ref_; }

  void Set(int32_t dispid, int32_t value);
  void SetText(int32_t dispid, const std::string& value);
  void SetBool(int32_t dispid, bool value);
  // What a member holds (empty when never set or put).
  platform::automation::Variant Value(int32_t dispid) const;

  // Results of a method, one per call, the last repeating; or a handler run at each call.
  void OnMethod(int32_t dispid, std::vector<Result> results);
  void OnMethod(int32_t dispid, std::function<Result(ScriptedDriver&)> handler);

  // Raw replies per exact command text, used in turn, the last repeating.
  void Reply(const std::string& command, const std::string& reply, Result result = {});
  void Replies(const std::string& command, std::vector<RawReply> replies);
  void DefaultReply(const std::string& reply, Result result = {});

  // How many command texts were put since the last reset.
  std::size_t CommandsSent() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::automation::DispatchRef ref_;
};

}  // namespace fuzzsupport
