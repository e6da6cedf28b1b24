// SPDX-License-Identifier: MIT
// The state, mode, printer-flag, EKLZ-state and block commands, decoded the way the utility
// decodes them, against what the scenario and the journal say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ReplyReader.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"

namespace {

using emulator::Device;
using emulator::ParseScenario;
using namespace emutest;

TEST(DeviceState, StateReplyCarriesEveryStatusField) {
  Device device(ParseScenario(R"({
    "device": {"mode": 3, "sub_mode": 0, "cashier": 7, "hall": 4, "fiscalized": false,
               "password_entered": true, "receipt": {"state": 2, "number": 15, "sum": 12345},
               "decimal_places": 2, "model": 9, "firmware_version": "B.12",
               "factory_number": "1122334455", "port": 3},
    "journal": {"shifts": 10, "seed": 3},
    "clock": {"start": "2005-03-07 09:05:02"}
  })"));
  std::string r = device.ExecuteText("063");
  ASSERT_EQ(Bytes(r), 43u);
  EXPECT_EQ(Plain(r, 0), 63);
  EXPECT_EQ(ResultCode(r), 0);
  EXPECT_EQ(Plain(r, 2), 3);      // mode
  EXPECT_EQ(Plain(r, 3), 0);      // sub-mode
  EXPECT_EQ(Plain(r, 4), 7);      // cashier
  EXPECT_EQ(Plain(r, 5), 4);      // hall
  EXPECT_EQ(Plain(r, 6) & 3, 2);  // not fiscalised, password entered
  EXPECT_EQ(Bcd(r, 7), 7);
  EXPECT_EQ(Bcd(r, 8), 3);
  EXPECT_EQ(Bcd(r, 9), 5);
  EXPECT_EQ(Bcd(r, 10), 9);
  EXPECT_EQ(Bcd(r, 11), 5);
  EXPECT_EQ(Bcd(r, 12), 2);
  EXPECT_EQ(BcdNumber(r, 13, 2), 15);
  EXPECT_EQ(Plain(r, 15), 2);
  EXPECT_EQ(Plain(r, 16), 2);
  const auto* last = device.GetJournal().LastClosedShift();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(BcdNumber(r, 17, 2), last->number);
  EXPECT_EQ(Plain(r, 19), 9);
  // The receipt sum where the KKM state report reads it: characters 69 to 83.
  int64_t sum = 0;
  for (std::size_t pos : {69u, 72u, 75u, 78u, 81u}) sum = sum * 100 + driver::ReadBcdByte(r, pos);
  EXPECT_EQ(sum, 12345);
  EXPECT_EQ(Plain(r, 28), 3);
  EXPECT_EQ(BcdDigits(r, 29, 6), "001122334455");
  std::string firmware;
  for (std::size_t b = 35; b < 43 && Plain(r, b) != 0; ++b)
    firmware += static_cast<char>(Plain(r, b));
  EXPECT_EQ(firmware, "B.12");
}

// Ten nines fill five BCD bytes exactly and are more than 32 bits can hold, so a narrower integer
// anywhere on the way would show up here. 033 carries the sum at byte 2, while 063 has it at byte
// 23.
TEST(DeviceState, LargestReceiptSumSurvivesInStateAndReceiptSumCommand) {
  Device device(ParseScenario(R"({"device": {"receipt": {"state": 1, "sum": 9999999999}},
                                   "journal": {"shifts": 2}})"));
  std::string state = device.ExecuteText("063");
  EXPECT_EQ(BcdNumber(state, 23, 5), 9999999999LL);
  std::string sum = device.ExecuteText("033");
  EXPECT_EQ(ResultCode(sum), 0);
  EXPECT_EQ(BcdNumber(sum, 2, 5), 9999999999LL);
}

// The flags come from the scenario, so each value needs a device of its own. The result code stays
// 0 even for flags that make print commands fail, such as 1 for no paper: asking for the state is
// not printing.
TEST(DeviceState, PrinterFlagsAreByteTwoOf069) {
  for (int flags : {0, 1, 2, 4, 5, 7, 15}) {
    Device device(ParseScenario(R"({"journal": {"shifts": 1}, "device": {"printer_flags": )" +
                                std::to_string(flags) + "}}"));
    std::string r = device.ExecuteText("069");
    EXPECT_EQ(ResultCode(r), 0);
    EXPECT_EQ(Plain(r, 2), flags) << "flags " << flags;
  }
}

// Expected values come from the journal object, not from constants, so the test holds for whatever
// seed 11 generates.
TEST(DeviceState, EklzStateDescribesTheJournalsLastDocument) {
  Device device(ParseScenario(R"({"journal": {"shifts": 40, "seed": 11},
                                   "device": {"eklz_number": "5123456789"}})"));
  const auto& journal = device.GetJournal();
  emulator::Document last = journal.LastDocument();
  // The checks below compare with this document, so it must really be the one with the highest KPK
  // number.
  ASSERT_EQ(last.kpkNumber, journal.LastKpk());
  std::string r = device.ExecuteText("174");
  ASSERT_EQ(Bytes(r), 25u);
  EXPECT_EQ(ResultCode(r), 0);
  EXPECT_EQ(BcdNumber(r, 2, 5), last.total);
  // The reply has only two year digits; the century is added here.
  EXPECT_EQ(2000 + Bcd(r, 7), last.when.date.year);
  EXPECT_EQ(Bcd(r, 8), last.when.date.month);
  EXPECT_EQ(Bcd(r, 9), last.when.date.day);
  EXPECT_EQ(Bcd(r, 10), last.when.time.hour);
  EXPECT_EQ(Bcd(r, 11), last.when.time.minute);
  EXPECT_EQ(BcdNumber(r, 12, 5), journal.LastKpk());
  EXPECT_EQ(BcdNumber(r, 17, 5), 5123456789LL);  // does not fit 32 bits
  // One byte packs several facts. A last document that is no return, an activated EKLZ and an open
  // shift give 8 + 64 = 72: bits 3 and 6 set, bit 5 clear.
  int flags = Plain(r, 22);
  EXPECT_EQ(flags & 3, last.kind == emulator::DocumentKind::SaleReturn ? 1 : 0);
  EXPECT_EQ((flags >> 3) & 1, 1);  // activated
  EXPECT_EQ((flags >> 5) & 1, 0);  // no receipt open
  EXPECT_EQ((flags >> 6) & 1, 1);  // the last shift is open by default
  ASSERT_NE(journal.OpenShift(), nullptr);
  EXPECT_EQ(BcdNumber(r, 23, 2), journal.OpenShift()->number);
}

// With a receipt open, bytes 2 to 6 carry its running sum, not the last document's total. With no
// shift open, the shift number falls back to the last closed one.
TEST(DeviceState, EklzStateWithReceiptOpenAndShiftClosed) {
  Device device(ParseScenario(R"({"journal": {"shifts": 5, "last_shift_open": false},
                                   "device": {"receipt": {"state": 1, "sum": 15000}}})"));
  std::string r = device.ExecuteText("174");
  EXPECT_EQ(BcdNumber(r, 2, 5), 15000);
  int flags = Plain(r, 22);
  EXPECT_EQ((flags >> 5) & 1, 1);
  EXPECT_EQ((flags >> 6) & 1, 0);
  EXPECT_EQ(BcdNumber(r, 23, 2), device.GetJournal().LastClosedShift()->number);
  // The last document of a journal ending with a closing is that closing.
  EXPECT_EQ(device.GetJournal().LastDocument().kind, emulator::DocumentKind::ShiftClosing);
}

// Builds the password argument of 029 and 030: a length byte, then one byte per character, all as
// three-digit decimals. "27" becomes 002050055. The cast to unsigned char keeps characters above
// 127 from turning negative.
std::string Password(const std::string& pw) {
  std::string text = driver::FormatDecimalByte(static_cast<int32_t>(pw.size()));
  for (char c : pw) text += driver::FormatDecimalByte(static_cast<unsigned char>(c));
  return text;
}

TEST(DeviceState, ModesAreEnteredAndLeftUnderThePassword) {
  Device device(ParseScenario(R"({"journal": {"shifts": 2}, "device": {"password": "27"}})"));
  EXPECT_EQ(ResultCode(device.ExecuteText("029006" + Password("30"))),
            emulator::result::WrongPassword);
  EXPECT_EQ(device.Mode(), 1);
  EXPECT_FALSE(device.PasswordEntered());
  EXPECT_EQ(ResultCode(device.ExecuteText("029006" + Password("27"))), 0);
  EXPECT_TRUE(device.PasswordEntered());
  std::string mode = device.ExecuteText("016");
  EXPECT_EQ(Plain(mode, 2), 6);
  EXPECT_EQ(Plain(mode, 3), 0);
  EXPECT_EQ(Plain(device.ExecuteText("063"), 6) & 2, 2);
  EXPECT_EQ(ResultCode(device.ExecuteText("030" + Password("2"))), emulator::result::WrongPassword);
  EXPECT_EQ(device.Mode(), 6);
  EXPECT_EQ(ResultCode(device.ExecuteText("030" + Password("27"))), 0);
  EXPECT_EQ(Plain(device.ExecuteText("016"), 2), 0);
  // Leaving again, with no mode entered, still succeeds.
  EXPECT_EQ(ResultCode(device.ExecuteText("030" + Password("27"))), 0);
}

TEST(DeviceState, ReportModeIsRefusedWhileAReceiptIsOpen) {
  Device device(
      ParseScenario(R"({"journal": {"shifts": 2}, "device": {"receipt": {"state": 1}}})"));
  EXPECT_EQ(ResultCode(device.ExecuteText("029006" + Password("30"))),
            emulator::result::ReceiptOpen);
  EXPECT_EQ(device.Mode(), 1);
  EXPECT_EQ(ResultCode(device.ExecuteText("029002" + Password("30"))), 0);
}

TEST(DeviceState, BlockVersionsEndWithNoSuchBlock) {
  Device device(ParseScenario(R"({"journal": {"shifts": 1}, "device": {"blocks": [
      {"version": 3, "subversion": 1, "build": 1520, "code_page": 866},
      {"version": 2, "subversion": 4, "build": 65535, "code_page": 1251}]}})"));
  struct Case {
    int block;
    int code;
    int version, subversion, build, codePage;
  };
  for (const Case& c : {Case{1, 0, 3, 1, 1520, 866}, Case{2, 0, 2, 4, 65535, 1251},
                        Case{3, emulator::result::NoBlock, 0, 0, 0, 0},
                        Case{0, emulator::result::NoBlock, 0, 0, 0, 0}}) {
    std::string r = device.ExecuteText("034" + driver::FormatDecimalByte(c.block));
    ASSERT_EQ(ResultCode(r), c.code) << "block " << c.block;
    if (c.code != 0) {
      EXPECT_EQ(Bytes(r), 2u);
      continue;
    }
    EXPECT_EQ(Plain(r, 2), c.version);
    EXPECT_EQ(Plain(r, 3), c.subversion);
    EXPECT_EQ(Plain(r, 4) * 256 + Plain(r, 5), c.build);
    EXPECT_EQ(Plain(r, 6) * 256 + Plain(r, 7), c.codePage);
  }
}

TEST(DeviceState, MalformedCommandsAreRefusedWithTheirCodes) {
  Device device(ParseScenario(R"({"journal": {"shifts": 3}})"));
  struct Case {
    const char* command;
    int marker;
    int code;
  };
  const Case cases[] = {
      {"", 0, emulator::result::BadLength},
      {"0631", 0, emulator::result::BadLength},    // not whole groups
      {"063999", 0, emulator::result::BadLength},  // a group above 255
      {"001", 1, emulator::result::UnknownCommand},
      {"063001", 63, emulator::result::BadLength},
      {"145001000", 145, emulator::result::BadLength},
      {"145000000000", 145, emulator::result::BadValue},  // register 0
      {"145029000000", 145, emulator::result::BadValue},  // past the last register
      {"145001004000", 145, emulator::result::BadValue},  // no receipt type 4
      {"145003001005", 145, emulator::result::BadValue},  // no payment type 5
      {"145017001000", 145, emulator::result::BadValue},  // register 17 takes no parameters
      {"017002", 17, emulator::result::BadValue},
      {"034", 34, emulator::result::BadLength},
      {"175005", 175, emulator::result::NotReading},
      {"175006", 175, emulator::result::NotReading},
      {"029006002051", 29, emulator::result::BadLength},  // password shorter than its length
      {"029016000", 29, emulator::result::WrongPassword},
  };
  for (const Case& c : cases) {
    std::string r = device.ExecuteText(c.command);
    EXPECT_EQ(Bytes(r), 2u) << c.command;
    EXPECT_EQ(Plain(r, 0), c.marker) << c.command;
    EXPECT_EQ(ResultCode(r), c.code) << c.command;
  }
  EXPECT_EQ(device.Mode(), 1);
}

}  // namespace

namespace {

// Whatever bytes arrive, every command gets a reply that names it and carries a result code,
// and the register stays usable.
TEST(DeviceState, AnyBytesGetAReplyAndLeaveTheRegisterWorking) {
  Device device(ParseScenario(R"({"journal": {"shifts": 20, "seed": 2},
                                   "printer": {"lines_per_tick": 3}})"));
  const uint8_t codes[] = {0,   16,  17,  29,  30,  31,  32,  33,  34,  63,  69,
                           145, 168, 169, 170, 171, 172, 173, 174, 175, 200, 255};
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  ASSERT_EQ(emutest::ResultCode(device.ExecuteText("029006002051048")), 0);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> command;
    std::size_t length = next() % 12;
    if (length > 0) command.push_back(codes[next() % std::size(codes)]);
    // Reading codes are likelier after 175, so the report paths are hit too.
    if (length > 1 && command[0] == 175)
      command.push_back(static_cast<uint8_t>((next() % 2) ? (32 + next() % 5) + 128 * (next() % 2)
                                                          : next() % 256));
    while (command.size() < length) command.push_back(static_cast<uint8_t>(next() % 256));
    std::vector<uint8_t> reply = device.Execute(command);
    ASSERT_GE(reply.size(), 2u);
    ASSERT_EQ(reply[0], command.empty() ? 0 : command[0]);
  }
  // Still answering properly, and its printouts still finish.
  device.ExecuteText("030002051048");
  ASSERT_EQ(emutest::ResultCode(device.ExecuteText("029006002051048")), 0);
  EXPECT_EQ(emutest::Bytes(device.ExecuteText("063")), 43u);
  EXPECT_EQ(emutest::ResultCode(device.ExecuteText("168")), 0);
  int refreshes = 0;
  while (device.SubMode() != 0 && refreshes < 1000) {
    device.ExecuteText("016");
    ++refreshes;
  }
  EXPECT_EQ(device.SubMode(), 0);
}

}  // namespace

namespace {

TEST(DeviceState, ReceiptNumberFollowsTheOpenShiftUnlessGiven) {
  struct Case {
    const char* device;
    int extra;
  };
  for (const Case& c : {Case{R"({})", 0}, Case{R"({"receipt": {"state": 1}})", 1}}) {
    Device device(ParseScenario(std::string(R"({"journal": {"shifts": 6, "seed": 8}, "device": )") +
                                c.device + "}"));
    const auto* open = device.GetJournal().OpenShift();
    ASSERT_NE(open, nullptr);
    int receipts = open->receipts[0] + open->receipts[1];
    ASSERT_GT(receipts, 0);
    EXPECT_EQ(BcdNumber(device.ExecuteText("063"), 13, 2), receipts + c.extra) << c.device;
    EXPECT_EQ(BcdNumber(device.ExecuteText("145019000000"), 5, 2), receipts + c.extra);
  }
  Device given(
      ParseScenario(R"({"journal": {"shifts": 6}, "device": {"receipt": {"number": 0}}})"));
  EXPECT_EQ(BcdNumber(given.ExecuteText("063"), 13, 2), 0);
}

}  // namespace
