// SPDX-License-Identifier: MIT
// Scenario files: what they set, the overrides and faults they carry, and the messages for bad
// ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ReportReading.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "tests/support/TempRegistry.h"

namespace {

using emulator::Device;
using emulator::LinkFaultKind;
using emulator::ParseScenario;
using emulator::ScenarioError;
using namespace emutest;

// Turns the outcome of a parse into text that can be compared: the message of the ScenarioError,
// or "(accepted)" when nothing is thrown. A bad scenario that gets through therefore fails the
// comparison and shows up as "(accepted)" in the output.
std::string ErrorOf(const std::string& json) {
  try {
    // The second argument is the name that messages begin with, which is why the expected texts
    // below open with "field.json: ".
    ParseScenario(json, "field.json");
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Scenario, BadScenariosAreRefusedNamingFileAndField) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"journal": {"shifts": 1)", "field.json: это не JSON"},
      {R"({"journal": {"shifts": 1E400}})",
       "field.json: это не JSON (число вне допустимых пределов)"},
      {R"([1, 2])", "field.json: сценарий: должно быть объектом JSON"},
      {R"({"colour": 1})", "field.json: colour: неизвестное поле"},
      {R"({"device": {"tape": {"chars": 0}}})",
       "field.json: device.tape.chars: должно быть целым числом от 1 до 255"},
      {R"({"journal": {"shifts": "many"}})",
       "field.json: journal.shifts: должно быть целым числом"},
      {R"({"journal": {"shifts": 100001}})",
       "field.json: journal.shifts: должно быть целым числом от 0 до 100000"},
      {R"({"journal": {"receipts_per_shift": [9, 3]}})", "field.json: journal.receipts_per_shift:"},
      {R"({"journal": {"first_kpk": 99999990}})",
       "field.json: journal: first_kpk вместе с документами"},
      {R"({"device": {"fiscalized": 1}})",
       "field.json: device.fiscalized: должно быть true или false"},
      {R"({"device": {"inn": "77-12"}})", "field.json: device.inn: должно быть от 1 до 12 цифр"},
      {R"({"device": {"eklz_number": "12345678901"}})",
       "field.json: device.eklz_number: должно быть от 1 до 10 цифр"},
      {R"({"device": {"firmware_version": "123456789"}})",
       "field.json: device.firmware_version: должно быть не длиннее 8"},
      {R"({"device": {"activation": {"date": "2004-02-30"}}})",
       "field.json: device.activation.date: должно быть датой"},
      {R"({"device": {"activation": {"time": "25:00"}}})",
       "field.json: device.activation.time: должно быть временем"},
      {R"({"device": {"blocks": [{"version": 1, "colour": 2}]}})",
       "field.json: device.blocks[0].colour: неизвестное поле"},
      {R"({"device": {"receipt": {"sum": -1}}})", "field.json: device.receipt.sum:"},
      {R"({"clock": {"start": "2005-04-12"}})",
       "field.json: clock.start: должно быть датой и временем"},
      {R"({"replies": {"063": ["0630"]}})",
       "field.json: replies.063[0]: должно быть текстом из десятичных байтов"},
      {R"({"replies": {"63": "063000"}})", "field.json: replies.63: ключ должен быть командой"},
      {R"({"replies": {"063": []}})",
       "field.json: replies.063: должно содержать хотя бы один ответ"},
      {R"({"results": [{"command": "174"}]})", "field.json: results[0].code: не задано"},
      {R"({"results": [{"command": "174", "member": "X", "code": 1}]})",
       "field.json: results[0]: нужно ровно одно из полей"},
      {R"({"results": [{"command": "174", "code": 256}]})",
       "field.json: results[0].code: должно быть целым числом от 0 до 255"},
      {R"({"faults": {"link": [{"kind": "flood", "at": 2}]}})",
       "field.json: faults.link[0].kind: должно быть"},
      {R"({"faults": {"link": [{"kind": "garbage", "at": 2}]}})",
       "field.json: faults.link[0].bytes: не задано"},
      {R"({"faults": {"link": [{"kind": "garbage", "bytes": [1, 300]}]}})",
       "field.json: faults.link[0].bytes: должно быть списком байтов"},
      {R"({"faults": {"baud": 100}})", "field.json: faults.baud:"},
      {R"({"faults": {"baud": 0}})",
       "field.json: faults.baud: должно быть целым числом от 300 до 4000000"},
      {R"({"faults": {"report_without_end": "17"}})", "field.json: faults.report_without_end:"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ErrorOf(c.json), ::testing::StartsWith(c.message)) << c.json;
  }
}

// One JSON value and nothing after it: the parser on its own stops at a NUL byte and would
// pass over what follows; a key given twice would silently be the last one.
TEST(Scenario, OnlyOneValueWithNoKeyTwiceIsAScenario) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {std::string("{}") + '\0', "field.json: это не JSON (байт NUL в позиции 3)"},
      {std::string("{}") + '\0' + R"({"colour": 1})",
       "field.json: это не JSON (байт NUL в позиции 3)"},
      {R"({"journal": {"shifts": 2}})" + std::string(1, '\0') + "junk",
       "field.json: это не JSON (байт NUL в позиции 27)"},
      {"{} junk", "field.json: это не JSON (ошибка в байте 4)"},
      {"{}{}", "field.json: это не JSON (ошибка в байте 3)"},
      {R"({"journal": {}, "journal": {"shifts": 2}})",
       "field.json: journal: задано больше одного раза"},
      {R"({"journal": {"seed": 1, "shifts": 2, "seed": 3}})",
       "field.json: journal.seed: задано больше одного раза"},
      {R"({"device": {"blocks": [{"version": 1}, {"build": 1, "build": 2}]}})",
       "field.json: device.blocks[1].build: задано больше одного раза"},
      {R"({"results": [[], {"command": "174", "code": 1, "code": 2}]})",
       "field.json: results[1].code: задано больше одного раза"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.json), c.message) << c.json;
  }
  // Trailing white space is still one value; the same key in two objects is no repeat.
  EXPECT_NO_THROW(ParseScenario("{\"journal\": {\"shifts\": 2}} \r\n\t\n"));
  emulator::Scenario s = ParseScenario(R"({"device": {"blocks": [{"version": 4}, {"version": 5}]},
    "journal": {"shifts": 2}, "clock": {"step_ms": 2}})");
  ASSERT_EQ(s.device.blocks.size(), 2u);
  EXPECT_EQ(s.device.blocks[1].version, 5);
}

// Nesting deeper than any scenario needs is refused before the text is parsed, wherever the
// brackets close (or never do); brackets inside a text are no nesting.
TEST(Scenario, NestingDeeperThanThirtyTwoLevelsIsRefusedBeforeParsing) {
  auto nested = [](size_t depth, const std::string& inner = "1") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + inner + std::string(depth, '}');
  };
  const std::string refused = "field.json: это не сценарий: вложенность глубже 32 уровней (байт ";
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {std::string(1000000, '['), refused + "33)"},
      {std::string(100000, '[') + std::string(100000, ']'), refused + "33)"},
      {nested(33), refused + std::to_string(32 * 5 + 1) + ")"},
      {R"({"device": [)" + std::string(31, '['), refused + "43)"},
      // At the bound the parser takes it, and the reader names the field.
      {nested(32), "field.json: a: неизвестное поле"},
      {R"({"x": ")" + std::string(100, '[') + R"("})", "field.json: x: неизвестное поле"},
      {R"({"x\"[[[[": ")" + std::string(100, '{') + R"(\""})",
       "field.json: x\"[[[[: неизвестное поле"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.json), c.message) << c.json.substr(0, 80);
  }
}

// Text from the file that a message echoes (a field name) is cut to 60 characters, with
// control characters shown as "?", however long or odd the key is.
TEST(Scenario, AKeyEchoedInAMessageIsCutToSixtyCharacters) {
  const std::string huge(10 * 1000 * 1000, 'k');
  const std::string sixty(60, 'k');
  EXPECT_EQ(ErrorOf("{\"" + huge + "\": 1}"), "field.json: " + sixty + "…: неизвестное поле");
  EXPECT_EQ(ErrorOf("{\"device\": {\"" + huge + "\": 1}}"),
            "field.json: device." + std::string(53, 'k') + "…: неизвестное поле");
  EXPECT_EQ(ErrorOf("{\"" + huge + "\": 1, \"" + huge + "\": 2}"),
            "field.json: " + sixty + "…: задано больше одного раза");
  EXPECT_EQ(ErrorOf(R"({"replies": {")" + std::string(3000, '1') + R"(": "1"}})"),
            "field.json: replies." + std::string(52, '1') +
                "…: должно быть текстом из десятичных байтов (по три цифры от 000 до 255 на байт)");
  // Characters, not bytes: 60 Cyrillic letters are 120 bytes and stand whole.
  std::string cyrillic;
  for (int i = 0; i < 61; ++i) cyrillic += "ж";
  EXPECT_EQ(ErrorOf("{\"" + cyrillic + "\": 1}"),
            "field.json: " + cyrillic.substr(0, 120) + "…: неизвестное поле");
  EXPECT_EQ(ErrorOf(R"({"a\u001b[2Jb\u0007": 1})"), "field.json: a?[2Jb?: неизвестное поле");
}

// Does for LoadScenario what ErrorOf does for ParseScenario. No name is passed, so the messages
// begin with the path of the file.
std::string LoadErrorOf(const std::string& path) {
  try {
    emulator::LoadScenario(path);
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "(accepted)";
}

// Only a regular file of at most 1 MiB is read; everything else is named with its reason.
// (A FIFO is tried on kkm-emulator and the driver as programs, where a wait has a bound.)
TEST(Scenario, AFileThatIsNoScenarioFileIsNamedWithTheReason) {
  testsupport::TempDir dir;
  const std::string missing = (dir.Path() / "missing.json").string();
  const std::string bad = (dir.Path() / "bad.json").string();
  std::ofstream(bad) << R"({"device": {"mode": 300}})";
  const std::string atBound = (dir.Path() / "at-bound.json").string();
  const std::string shifts = R"({"journal": {"shifts": 2}})";
  std::ofstream(atBound) << shifts << std::string(emulator::kMaxScenarioBytes - shifts.size(), ' ');
  ASSERT_EQ(std::filesystem::file_size(atBound), emulator::kMaxScenarioBytes);
  const std::string pastBound = (dir.Path() / "past-bound.json").string();
  std::filesystem::copy_file(atBound, pastBound);
  std::ofstream(pastBound, std::ios::app) << ' ';

  EXPECT_EQ(LoadErrorOf(missing), missing + ": файл не найден");
  EXPECT_EQ(LoadErrorOf(dir.Path().string()), dir.Path().string() + ": это папка, а не файл");
  EXPECT_EQ(LoadErrorOf("/dev/zero"), "/dev/zero: это устройство, а не обычный файл");
  EXPECT_EQ(LoadErrorOf("/dev/null"), "/dev/null: это устройство, а не обычный файл");
  EXPECT_EQ(LoadErrorOf(pastBound), pastBound + ": файл больше предела в 1048576 байт (1 МиБ)");
  EXPECT_THAT(LoadErrorOf(bad),
              ::testing::HasSubstr("bad.json: device.mode: должно быть целым числом"));
  EXPECT_EQ(emulator::LoadScenario(atBound).journal.shifts, 2);
}

// Every example in the scenario documentation is a scenario the emulator takes.
TEST(Scenario, DocumentedExamplesParse) {
  // The path is built from ZORVEL_SOURCE_DIR, so the test does not depend on the folder it is
  // started in.
  std::ifstream in(std::string(ZORVEL_SOURCE_DIR) + "/docs/scenarios.md");
  ASSERT_TRUE(in) << "docs/scenarios.md";
  std::stringstream text;
  text << in.rdbuf();
  std::string doc = text.str();
  // The lazy "*?" ends a match at the nearest closing fence; a greedy one would run from the first
  // example to the last fence in the document. "[\s\S]" is used because "." does not match a line
  // break.
  std::regex block("```json\\n([\\s\\S]*?)```");
  int examples = 0;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), block); it != std::sregex_iterator();
       ++it) {
    ++examples;
    // Group 1 is the text between the fences, without the fences themselves.
    std::string json = (*it)[1];
    EXPECT_NO_THROW(ParseScenario(json, "example")) << json;
  }
  // Without this check the test would pass with nothing tried if the pattern no longer matched the
  // document.
  EXPECT_GT(examples, 0);
}

TEST(Scenario, ReadyMadeScenariosLoad) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVEL_SOURCE_DIR) +
                                                               "/emulator/scenarios")) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    EXPECT_NO_THROW(Device(emulator::LoadScenario(entry.path().string()))) << entry.path();
  }
  EXPECT_GT(files, 0);
}

// Two kinds of entry are parsed here: link faults, aimed by "at", and results tied to a driver
// member, not to a command.
TEST(Scenario, FaultsAndMemberResultsAreParsedForTheTransport) {
  emulator::Scenario s = ParseScenario(R"({
    "faults": {"link": [{"kind": "lost", "at": 6, "count": 0},
                        {"kind": "cut", "at": 3, "keep_bytes": 4},
                        {"kind": "garbage", "at": 4, "count": 2, "bytes": [255, 0, 17]}],
               "baud": 115200},
    "results": [{"member": "ReadBlockVersion", "code": -3902, "times": 2}]})");
  ASSERT_EQ(s.faults.link.size(), 3u);
  EXPECT_EQ(s.faults.link[0].kind, LinkFaultKind::Lost);
  EXPECT_EQ(s.faults.link[0].at, 6);
  // A count of 0 that is written out is kept as 0; it is not replaced by the default of 1 that the
  // "cut" fault below gets by leaving the field out.
  EXPECT_EQ(s.faults.link[0].count, 0);
  EXPECT_EQ(s.faults.link[1].kind, LinkFaultKind::Cut);
  EXPECT_EQ(s.faults.link[1].keepBytes, 4);
  EXPECT_EQ(s.faults.link[1].count, 1);
  EXPECT_EQ(s.faults.link[2].kind, LinkFaultKind::Garbage);
  EXPECT_THAT(s.faults.link[2].bytes, ::testing::ElementsAre(255, 0, 17));
  // At 115200 baud, ten bits for each byte take 10 000 000 / 115200 = 86.8 microseconds, rounded
  // to 87.
  EXPECT_EQ(emulator::ByteDelayMicros(s.faults), 87);
  // A delay set directly wins over the one worked out from the baud rate, which is still set here.
  s.faults.byteDelayUs = 500;
  EXPECT_EQ(emulator::ByteDelayMicros(s.faults), 500);
  EXPECT_EQ(emulator::ByteDelayMicros(emulator::Faults{}), 0);
  ASSERT_EQ(s.memberResults.size(), 1u);
  EXPECT_EQ(s.memberResults[0].member, "ReadBlockVersion");
  // Results for members are negative driver codes, while those for commands must lie from 0 to
  // 255.
  EXPECT_EQ(s.memberResults[0].code, -3902);
  EXPECT_EQ(s.memberResults[0].times, 2);
  // The "results" list of the file is split in two: entries with "member" go to memberResults and
  // do not appear among the command results.
  EXPECT_TRUE(s.results.empty());
}

// A reply may be one text or a list. The list is used up in order and its last entry then stands
// for good; a single text behaves like a list of one.
TEST(Scenario, ReplyOverridesAreUsedInTurnWithTheLastRepeating) {
  Device device(ParseScenario(R"({"journal": {"shifts": 2},
    "replies": {"069": ["069000001", "069000004"], "145025000000": "145000002086"}})"));
  EXPECT_EQ(device.ExecuteText("069"), "069000001");
  EXPECT_EQ(device.ExecuteText("069"), "069000004");
  EXPECT_EQ(device.ExecuteText("069"), "069000004");
  EXPECT_EQ(device.ExecuteText("145025000000"), "145000002086");
  EXPECT_EQ(device.ExecuteText("145025000000"), "145000002086");
  // Other commands are the device's own.
  EXPECT_EQ(Bytes(device.ExecuteText("063")), 43u);
}

// "command" and "prefix" are two ways to choose what is refused. The prefix "145" catches both
// register reads below, and having no "times" it does not run out after the first.
TEST(Scenario, ChosenResultCodesHitTheirCommandsTheGivenNumberOfTimes) {
  Device device(ParseScenario(R"({"journal": {"shifts": 2},
    "results": [{"command": "174", "code": 7, "times": 2}, {"prefix": "145", "code": 3}]})"));
  // A refusal is two bytes in decimal text: the command repeated, then the code, here 174 and 007.
  EXPECT_EQ(device.ExecuteText("174"), "174007");
  EXPECT_EQ(device.ExecuteText("174"), "174007");
  EXPECT_EQ(ResultCode(device.ExecuteText("174")), 0);
  EXPECT_EQ(device.ExecuteText("145001001000"), "145003");
  EXPECT_EQ(device.ExecuteText("145017000000"), "145003");
  EXPECT_EQ(ResultCode(device.ExecuteText("063")), 0);

  // "skip" aims the refusal at the n-th matching command.
  Device aimed(ParseScenario(R"({"journal": {"shifts": 2},
    "results": [{"command": "174", "code": 7, "skip": 2, "times": 1}]})"));
  // With "skip" at 2 and "times" at 1, the calls go through, through, refused, through.
  EXPECT_EQ(ResultCode(aimed.ExecuteText("174")), 0);
  EXPECT_EQ(ResultCode(aimed.ExecuteText("174")), 0);
  EXPECT_EQ(aimed.ExecuteText("174"), "174007");
  EXPECT_EQ(ResultCode(aimed.ExecuteText("174")), 0);
}

// A refusal from the scenario must act like a real one: the command has no effect, so the register
// stays in mode 1 until the same command is accepted.
TEST(Scenario, ChosenResultOnAModeCommandLeavesTheModeAlone) {
  Device device(ParseScenario(R"({"journal": {"shifts": 2},
    "results": [{"prefix": "029006", "code": 4, "times": 1}]})"));
  // The override uses a prefix because the password bytes follow the mode number in the command.
  EXPECT_EQ(ResultCode(device.ExecuteText("029006" + PasswordBytes())), 4);
  EXPECT_EQ(device.Mode(), 1);
  EXPECT_EQ(ResultCode(device.ExecuteText("029006" + PasswordBytes())), 0);
  EXPECT_EQ(device.Mode(), 6);
}

TEST(Scenario, ReportWithoutEndNeverSends218ButCanBeEnded) {
  Device device(ParseScenario(R"({"journal": {"shifts": 20},
    "faults": {"report_without_end": "175036"}})"));
  EnterReportMode(device);
  // The third argument bounds the number of blocks; without a bound this reading would not end, as
  // the closing code 218 is not sent.
  Reading endless = ReadReport(device, "175036", 200);
  EXPECT_EQ(endless.blocks.size(), 200u);
  EXPECT_NE(endless.endCode, 218);
  EXPECT_EQ(endless.blocks.back(), endless.blocks[2]);  // the last block repeats
  // Other reports still end.
  Reading other = ReadReport(device, "175164", 200);
  EXPECT_EQ(other.endCode, 218);
}

TEST(Scenario, ClockMovesByItsStepWithEveryCommand) {
  Device device(ParseScenario(R"({"journal": {"shifts": 2},
    "clock": {"start": "2005-12-31 23:59:58", "step_ms": 1000}})"));
  std::string first = device.ExecuteText("063");  // one step: 23:59:59
  EXPECT_EQ(Bcd(first, 12), 59);
  std::string second = device.ExecuteText("063");  // and over midnight into a new year
  // Bytes 7 to 12 of the reply are day, month, two-digit year, hour, minute and second. One second
  // after 23:59:59 on 31 December 2005 gives 1, 1, 6, 0, 0, 0.
  EXPECT_THAT((std::vector<int>{Bcd(second, 7), Bcd(second, 8), Bcd(second, 9), Bcd(second, 10),
                                Bcd(second, 11), Bcd(second, 12)}),
              ::testing::ElementsAre(1, 1, 6, 0, 0, 0));
}

// With no "clock" in the scenario the start is taken from the journal: later than the closing of
// the last shift, at 08:30:00.
TEST(Scenario, DefaultClockFollowsTheJournal) {
  Device device(ParseScenario(R"({"journal": {"shifts": 5, "last_shift_open": false}})"));
  // The shifts are all closed in this scenario, so there is a last closed one to compare with.
  const auto* last = device.GetJournal().LastClosedShift();
  emulator::DateTime now = device.Now();
  EXPECT_GT(now, last->closed);
  EXPECT_EQ(now.time, (emulator::TimeOfDay{8, 30, 0}));
}

}  // namespace
