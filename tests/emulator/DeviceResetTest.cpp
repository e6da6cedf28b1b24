// SPDX-License-Identifier: MIT
// A reset register answers as a freshly built one, whatever the session before it left behind;
// the fuzz targets reuse one register per process on the strength of this.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReplyReader.h"
#include "ReportReading.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"

namespace {

using emulator::Device;
using emulator::ParseScenario;
using namespace emutest;

const char* const kScenario = R"({
  "journal": {"shifts": 3, "receipts_per_shift": [1, 3]},
  "printer": {"lines_per_tick": 1},
  "replies": {"069": ["069000001", "069000002"]},
  "results": [{"command": "033", "code": 6, "times": 1}]
})";

// Commands whose replies show every part of the state a session can change: mode and sub-mode
// (016), the clock that moves with the exchanges (063), the reading flag (174), a reading
// (175005), the reply and result overrides taken in turn (069, 033), a printout (032).
const std::vector<std::string> kProbe = {"016", "063", "174", "175005", "069",
                                         "069", "033", "033", "032",    "016"};

std::vector<std::string> Answers(Device& device) {
  std::vector<std::string> out;
  for (const std::string& c : kProbe) out.push_back(device.ExecuteText(c));
  return out;
}

struct Session {
  const char* name;
  std::vector<std::string> commands;
};

TEST(DeviceReset, AnswersAsAFreshRegisterAfterAnySession) {
  const std::string mode = "029006" + PasswordBytes();
  const std::vector<Session> sessions = {
      {"nothing", {}},
      {"report mode entered", {mode}},
      {"reading left open", {mode, "175036", "175005"}},
      {"printout under way", {mode, "168"}},
      {"overrides used up", {"069", "069", "069", "033", "033"}},
      {"line printed", {"031002065066", "032"}},
      {"bad text", {"0", "999", "016016"}},
  };
  Device fresh(ParseScenario(kScenario));
  const std::vector<std::string> expected = Answers(fresh);
  const std::vector<std::string> expectedTape = fresh.Tape();
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    Device device(ParseScenario(kScenario));
    for (const std::string& c : s.commands) device.ExecuteText(c);
    device.Reset();
    EXPECT_EQ(device.Exchanges(), 0u);
    EXPECT_TRUE(device.Tape().empty());
    EXPECT_EQ(Answers(device), expected);
    EXPECT_EQ(device.Tape(), expectedTape);
  }
}

TEST(DeviceReset, SessionsReallyChangeWhatTheProbeSees) {
  // Without a reset each of these sessions gives other answers, so the test above can fail.
  const std::string mode = "029006" + PasswordBytes();
  Device fresh(ParseScenario(kScenario));
  const std::vector<std::string> expected = Answers(fresh);
  for (const std::vector<std::string>& commands : std::vector<std::vector<std::string>>{
           {mode}, {mode, "175036"}, {mode, "168"}, {"069"}, {"033"}}) {
    Device device(ParseScenario(kScenario));
    for (const std::string& c : commands) device.ExecuteText(c);
    EXPECT_NE(Answers(device), expected) << commands.back();
  }
}

TEST(DeviceReset, NewReplyOverridesReplaceTheScenarios) {
  Device device(ParseScenario(kScenario));
  device.ExecuteText("069");
  device.Reset({{"174", {"174000007"}}, {"016", {"016000001", "016000002"}}});
  EXPECT_EQ(device.ExecuteText("174"), "174000007");
  EXPECT_EQ(device.ExecuteText("016"), "016000001");
  EXPECT_EQ(device.ExecuteText("016"), "016000002");
  EXPECT_EQ(device.ExecuteText("016"), "016000002");  // the last one repeats
  // The scenario's own override is gone: 069 is the register's answer again.
  Device plain(ParseScenario(R"({"journal": {"shifts": 3, "receipts_per_shift": [1, 3]}})"));
  EXPECT_EQ(device.ExecuteText("069"), plain.ExecuteText("069"));
  // A reset without replies keeps the last ones given, their turns started again.
  device.Reset();
  EXPECT_EQ(device.ExecuteText("016"), "016000001");
}

}  // namespace
