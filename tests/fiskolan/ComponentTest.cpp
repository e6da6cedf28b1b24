// SPDX-License-Identifier: MIT
// The real driver library through the utility's FiscalDriver, on the emulated register in
// process: its interface, its results without a device, the raw channel, the typed members
// against the raw replies they are built on, modes, printing, the trace and the scenarios.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/RawChannel.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/automation/Runtime.h"
#include "platform/text/CodePages.h"
#include "tests/fiskolan/FiskolanSupport.h"

namespace {

namespace id = driver::dispid;
using driver::FiscalDriver;
using fiskolantest::DriverUnderTest;
using platform::automation::Kind;
using platform::automation::Variant;
using platform::automation::VarType;
using Clock = std::chrono::steady_clock;

// Reads a file byte for byte. One that cannot be opened gives an empty string and no error, so
// callers that look for the absence of something must first make sure that there is text.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A register with values chosen to be told apart from every default.
const char kScenario[] = R"({
  "device": {
    "mode": 1, "cashier": 7, "hall": 3, "fiscalized": true, "decimal_places": 2,
    "model": 24, "firmware_version": "Б.12", "factory_number": "000987654321", "port": 4,
    "password": "Секрет77",
    "receipt": {"state": 2, "number": 15, "sum": 12345},
    "inn": "770101234567", "rnm": "000011112222", "eklz_number": "9876543210",
    "activation": {"date": "2005-04-07", "time": "09:05", "shift": 35},
    "fiscalisation": {"date": "2004-11-30", "shift": 2},
    "tape": {"chars": 40, "pixels": 640},
    "blocks": [{"version": 3, "subversion": 1, "build": 1520, "code_page": 866},
               {"version": 2, "subversion": 4, "build": 300, "code_page": 1251}],
    "packet_length": 256, "activations_made": 3, "remaining_reregistrations": 4,
    "non_resettable_base": 90000000000000,
    "printer_flags": 5
  },
  "journal": {"seed": 7, "shifts": 12, "receipts_per_shift": [3, 6]},
  "clock": {"start": "2005-06-01 10:20:30"},
  "printer": {"lines_per_tick": 4, "tape_file": "TAPE"}
})";

// Gives each test its own folder, scenario file and tape file. Tests that need a different
// register rewrite the file at scenario_ before they switch the driver on.
class Component : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = kScenario;
    tape_ = (dir_.Path() / "tape.txt").string();
    // Puts the real path in place of the marker. The search minds case, so the lower-case "tape"
    // and "tape_file" keys before it are not touched.
    text.replace(text.find("TAPE"), 4, tape_);
    scenario_ = fiskolantest::WriteFile(dir_.Path() / "register.json", text);
  }
  // Names the scenario file rather than its contents, so changes to the file count if they are
  // made before the device is switched on.
  std::string Address() const { return "emulator:" + scenario_; }
  // A twin of the register the driver talks to, for what the journal says.
  emulator::Device Twin() const { return emulator::Device(emulator::LoadScenario(scenario_)); }

  testsupport::TempDir dir_;
  std::string scenario_, tape_;
};

TEST_F(Component, OffersEveryMemberOfTheUtilitysTableWithItsKindsAndType) {
  DriverUnderTest d(Address());
  testsupport::TempRegistry reg;  // created through the runtime directly, by ProgID
  reg.WriteEntry("AddIn.Fiskolan", std::string("progid=AddIn.Fiskolan\n"
                                               "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                               "inproc=") +
                                       FISKOLAN_LIBRARY + "\n");
  auto created = platform::automation::CreateObject("AddIn.Fiskolan");
  ASSERT_TRUE(created.object) << created.error;
  auto& object = created.object;
  for (const driver::MemberInfo& m : driver::Members()) {
    SCOPED_TRACE(m.name);
    Variant out;
    int32_t get = object.Invoke(m.dispid, Kind::Get, {}, &out);
    if (m.kinds & driver::kGet) {
      EXPECT_EQ(get, ZV_OK);
      EXPECT_EQ(out.Type(), m.type);
    } else {
      EXPECT_EQ(get, ZV_E_BAD_KIND);
    }
    Variant value = m.type == VarType::Bstr   ? Variant::FromText("")
                    : m.type == VarType::Bool ? Variant::FromBool(false)
                                              : Variant::FromI4(0);
    int32_t put = object.Invoke(m.dispid, Kind::Put, value, nullptr);
    EXPECT_EQ(put, (m.kinds & driver::kPut) ? ZV_OK : ZV_E_BAD_KIND);
    if (m.kinds & driver::kPut) {
      Variant wrong = m.type == VarType::Bstr ? Variant::FromI4(1) : Variant::FromText("1");
      EXPECT_EQ(object.Invoke(m.dispid, Kind::Put, wrong, nullptr), ZV_E_TYPE_MISMATCH);
    }
    int32_t call = object.Invoke(m.dispid, Kind::Method, {}, &out);
    EXPECT_EQ(call, (m.kinds & driver::kMethod) ? ZV_OK : ZV_E_BAD_KIND);
  }
  Variant out;
  EXPECT_EQ(object.Invoke(5, Kind::Get, {}, &out), ZV_E_MEMBER_NOT_FOUND);
  EXPECT_EQ(object.Invoke(100000, Kind::Method, {}, &out), ZV_E_MEMBER_NOT_FOUND);
}

TEST(BuildRegistry, NamesTheBuiltLibraryAndCreatesTheDriver) {
  std::filesystem::path entry =
      std::filesystem::path(FISKOLAN_BUILD_REGISTRY) / "AddIn.Fiskolan.component";
  auto perms = std::filesystem::status(entry).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::string error;
  auto read = platform::automation::ComponentRegistry::ReadEntry(entry, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->inprocServer, FISKOLAN_LIBRARY);
  testsupport::ScopedEnv registry("ZORVEL_COMPONENT_REGISTRY",
                                  std::string(FISKOLAN_BUILD_REGISTRY));
  testsupport::ScopedEnv device("FISKOLAN_DEVICE", std::string("emulator"));
  testsupport::TempDir config;
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().string());
  ASSERT_TRUE(platform::automation::Runtime::Initialize(&error)) << error;
  FiscalDriver d;
  ASSERT_TRUE(d.Create(&error)) << error;
  d.PutBool(id::DeviceOn, true);
  d.Call(id::RefreshStatus);
  EXPECT_EQ(d.GetI4(id::ErrorCode), 0) << d.GetText(id::ErrorText);
  d.Release();
  platform::automation::Runtime::Uninitialize();
}

TEST_F(Component, WithoutAConnectedDeviceEveryCallAnswersMinusOneAtOnce) {
  DriverUnderTest d(Address());
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
  EXPECT_EQ(d->GetText(id::ErrorText), "Ошибок нет");
  EXPECT_EQ(d->GetText(id::ParamErrorText), "Ошибок в параметрах нет");
  EXPECT_FALSE(d->GetText(id::DriverVersion).empty());
  const int32_t methods[] = {id::PrintLine,       id::EnterMode,        id::RefreshStatus,
                             id::QueryReceiptSum, id::CompletePrintout, id::RefreshMode,
                             id::LeaveMode,       id::ExecuteCommand,   id::ReadRegister,
                             id::ReadBlockVersion};
  for (bool afterSwitchingOff : {false, true}) {
    if (afterSwitchingOff) {
      d->PutBool(id::DeviceOn, true);
      ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
      d->PutBool(id::DeviceOn, false);
      EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
    }
    d->PutText(id::CommandText, "063");
    for (int32_t m : methods) {
      SCOPED_TRACE(driver::FindMember(m)->name);
      auto start = Clock::now();
      d->Call(m);
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200)) << "far below any time-out";
      EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
      EXPECT_EQ(d->GetText(id::ErrorText), "Нет связи с ККМ");
    }
    EXPECT_EQ(d->GetText(id::ReplyText), "");
  }
}

TEST_F(Component, RawChannelRefusesMalformedCommandTextsWithoutSendingThem) {
  testsupport::TempDir traceDir;
  std::string trace = (traceDir.Path() / "trace.log").string();
  DriverUnderTest d(Address(), trace);
  d->PutBool(id::DeviceOn, true);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
  struct Case {
    const char* text;
    int32_t paramCode;
  };
  const Case cases[] = {{"", 2},     {"06", 1},  {"0633", 1},    {"256", 1}, {"abc", 1},
                        {"063 ", 1}, {"-63", 1}, {"063174x", 1}, {"+12", 1}, {"06３", 1}};
  std::string before = ReadAll(trace);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    d->PutText(id::CommandText, c.text);
    d->Call(id::ExecuteCommand);
    EXPECT_EQ(d->GetI4(id::ParamErrorCode), c.paramCode);
    EXPECT_FALSE(d->GetText(id::ParamErrorText).empty());
    EXPECT_EQ(d->GetI4(id::ErrorCode), -3);
    EXPECT_EQ(d->GetText(id::ReplyText), "");
  }
  EXPECT_EQ(ReadAll(trace).find("> ", before.size()), std::string::npos)
      << "a refused command was sent";
  // The next good command clears the parameter error.
  d->PutText(id::CommandText, "063");
  d->Call(id::ExecuteCommand);
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
  EXPECT_EQ(d->GetI4(id::ParamErrorCode), 0);
}

TEST_F(Component, RawChannelCarriesRepliesAndTheDevicesRefusals) {
  DriverUnderTest d(Address());
  d->PutBool(id::DeviceOn, true);
  struct Case {
    const char* command;
    int32_t code;
    size_t replyBytes;
  };
  const Case cases[] = {
      {"063", 0, 43},       {"069", 0, 3},
      {"174", 0, 25},       {"145000000000", -4003, 2},  // no register 0
      {"099", -4001, 2},                                 // no such command
      {"175036", -4004, 2},                              // a report outside the report mode
      {"034009", -3902, 2},                              // no block 9, however it is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    driver::CheckedReply r = driver::ExchangeChecked(*d, c.command);
    EXPECT_EQ(r.errorCode, c.code) << d->GetText(id::ErrorText);
    EXPECT_EQ(r.reply.size(), 3 * c.replyBytes) << r.reply;
    EXPECT_EQ(r.reply.substr(0, 3), std::string(c.command).substr(0, 3));
    if (c.code != 0) {
      EXPECT_NE(d->GetText(id::ErrorText), "Ошибок нет");
    }
  }
}

TEST_F(Component, RefreshStatusAgreesWithTheRawStateReply) {
  DriverUnderTest d(Address());
  d->PutBool(id::DeviceOn, true);
  // Fills the status properties in one exchange. The raw reply below comes from a second one, so
  // the two are compared on fields that do not depend on the seconds of the clock.
  d->Call(id::RefreshStatus);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  std::string r = driver::Exchange(*d, "063");
  // 43 bytes of three digits each. The shorter text of a refusal would not reach the positions
  // read below, so the test stops here.
  ASSERT_GE(r.size(), 129u);
  using driver::ReadBcdByte;
  using driver::ReadDecimalByte;
  // The members against the scenario...
  EXPECT_EQ(d->GetI4(id::CashierNumber), 7);
  EXPECT_EQ(d->GetI4(id::HallNumber), 3);
  EXPECT_TRUE(d->GetBool(id::Fiscalized));
  EXPECT_EQ(d->GetI4(id::ModelCode), 24);
  EXPECT_EQ(d->GetText(id::FirmwareVersion), "Б.12");
  EXPECT_EQ(d->GetText(id::FactoryNumber), "000987654321");
  EXPECT_EQ(d->GetI4(id::PortNumber), 4);
  EXPECT_EQ(d->GetI4(id::ReceiptState), 2);
  EXPECT_EQ(d->GetI4(id::ReceiptNumber), 15);
  EXPECT_EQ(d->GetI4(id::DecimalPlaces), 2);
  // The raw reply carries two digits of the year, and the driver gives all four.
  EXPECT_EQ(d->GetI4(id::DateYear), 2005);
  EXPECT_EQ(d->GetI4(id::DateMonth), 6);
  EXPECT_EQ(d->GetI4(id::DateDay), 1);
  EXPECT_EQ(d->GetI4(id::TimeHour), 10);
  // ...and against the raw reply at the positions of the command set.
  EXPECT_EQ(d->GetI4(id::Mode), ReadDecimalByte(r, 6));
  // Positions are characters of the text, not bytes: 9 is the start of the fourth byte, at three
  // digits to a byte.
  EXPECT_EQ(d->GetI4(id::SubMode), ReadDecimalByte(r, 9));
  EXPECT_EQ(d->GetI4(id::DateDay), ReadBcdByte(r, 21));
  EXPECT_EQ(d->GetI4(id::TimeMinute), ReadBcdByte(r, 33));
  // The shift number takes two BCD bytes, the higher pair of digits first, so shift 12 would be 0
  // * 100 + 12.
  EXPECT_EQ(d->GetI4(id::ShiftNumber), ReadBcdByte(r, 51) * 100 + ReadBcdByte(r, 54));
  // PasswordEntered is the bit of value 2 in the flags byte; the other bits do not matter to it.
  EXPECT_EQ(d->GetBool(id::PasswordEntered), (ReadDecimalByte(r, 18) & 2) != 0);
  int64_t sum = 0;
  // Five BCD bytes, highest first, make ten digits: 00 00 01 23 45 grows through 1 and 123 to
  // 12345.
  for (int p : {69, 72, 75, 78, 81}) sum = sum * 100 + ReadBcdByte(r, p);
  EXPECT_EQ(sum, 12345);
  // QueryReceiptSum hands back the sum as the result of the call, so it needs no property to be
  // read after it.
  EXPECT_EQ(d->Call(id::QueryReceiptSum), 12345);
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
  // The printer flags of "069", bit by bit.
  EXPECT_EQ(ReadDecimalByte(driver::Exchange(*d, "069"), 6), 5);
}

TEST_F(Component, RegisterMembersAgreeWithTheRawRegisterReads) {
  DriverUnderTest d(Address());
  d->PutBool(id::DeviceOn, true);
  emulator::Device twin = Twin();
  using driver::ReadRegisterRaw;

  // Money registers: fourteen digits whole, the same as the journal's.
  for (auto [reg, first] : {std::pair{1, 1}, {1, 2}, {11, 0}, {12, 0}, {13, 0}, {14, 0}}) {
    SCOPED_TRACE("register " + std::to_string(reg));
    int64_t raw = ReadRegisterRaw(*d, reg, first, 0);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
    int64_t expected = 0;
    for (uint8_t b : twin.RegisterData(reg, first, 0))
      expected = expected * 100 + (b >> 4) * 10 + (b & 15);
    EXPECT_EQ(raw, expected);
    EXPECT_EQ(d->GetI4(id::RegisterValue), static_cast<int32_t>(raw & 0x7FFFFFFF));
  }
  EXPECT_GE(ReadRegisterRaw(*d, 13, 0, 0), 90000000000000);

  // Counters: RegisterValue is the number a raw read gives.
  for (int reg : {6, 8, 16}) {
    SCOPED_TRACE("register " + std::to_string(reg));
    int64_t raw = ReadRegisterRaw(*d, reg, reg == 6 ? 1 : 0, 0);
    EXPECT_EQ(d->GetI4(id::RegisterValue), raw);
  }
  ReadRegisterRaw(*d, 15, 0, 0);
  EXPECT_EQ(d->GetI4(id::RegisterValue), 4);
  ReadRegisterRaw(*d, 26, 0, 0);
  EXPECT_EQ(d->GetI4(id::RegisterValue), 3);
  std::string r25 = driver::Exchange(*d, "145025000000");
  EXPECT_EQ(driver::ReadBcdByte(r25, 6) * 100 + driver::ReadBcdByte(r25, 9), 256);
  ReadRegisterRaw(*d, 25, 0, 0);
  EXPECT_EQ(d->GetI4(id::RegisterValue), 256);

  ReadRegisterRaw(*d, 17, 0, 0);
  EXPECT_EQ(d->GetI4(id::DateYear), 2005);
  EXPECT_EQ(d->GetI4(id::DateMonth), 6);
  ReadRegisterRaw(*d, 18, 0, 0);
  EXPECT_EQ(d->GetBool(id::ShiftOpen), twin.GetJournal().OpenShift() != nullptr);
  ReadRegisterRaw(*d, 19, 0, 0);
  EXPECT_EQ(d->GetI4(id::ReceiptState), 2);
  EXPECT_EQ(d->GetI4(id::ReceiptNumber), 15);
  EXPECT_GT(d->GetI4(id::DocumentNumber), 0);
  int64_t a = -1, b = -1, c = -1;
  driver::ReadRegisterTriple(*d, 20, 0, 0, a, b, c);
  EXPECT_EQ(a, 12345);
  EXPECT_EQ(d->GetI4(id::RegisterValue), 12345);
  ReadRegisterRaw(*d, 22, 0, 0);
  EXPECT_EQ(d->GetText(id::FactoryNumber), "000987654321");
  ReadRegisterRaw(*d, 23, 0, 0);
  EXPECT_EQ(d->GetI4(id::ModelCode), 24);
  EXPECT_EQ(d->GetText(id::FirmwareVersion), "Б.12");
  ReadRegisterRaw(*d, 24, 0, 0);
  EXPECT_EQ(d->GetI4(id::TapeWidthChars), 40);
  EXPECT_EQ(d->GetI4(id::TapeWidthPixels), 640);
  ReadRegisterRaw(*d, 27, 0, 0);
  EXPECT_EQ(d->GetText(id::TaxpayerNumber), "770101234567");
  EXPECT_EQ(d->GetText(id::RegistrationNumber), "000011112222");
  EXPECT_EQ(d->GetI4(id::ShiftNumber), 2);
  EXPECT_EQ(d->GetI4(id::DateDay), 30);
  EXPECT_EQ(d->GetI4(id::DateMonth), 11);
  EXPECT_EQ(d->GetI4(id::DateYear), 2004);
  ReadRegisterRaw(*d, 28, 0, 0);
  EXPECT_EQ(d->GetText(id::FactoryNumber), "9876543210");
  EXPECT_EQ(d->GetI4(id::ShiftNumber), 35);
  EXPECT_EQ(d->GetI4(id::DateDay), 7);
  EXPECT_EQ(d->GetI4(id::DateMonth), 4);
  EXPECT_EQ(d->GetI4(id::DateYear), 2005);
  ReadRegisterRaw(*d, 21, 0, 0);
  ASSERT_NE(twin.GetJournal().LastClosedShift(), nullptr);
  EXPECT_EQ(d->GetI4(id::ShiftNumber), twin.GetJournal().LastClosedShift()->number);

  // A parameter the command cannot carry is refused before anything is sent.
  d->PutI4(id::RegisterIndex, 300);
  d->Call(id::ReadRegister);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -3);
  EXPECT_EQ(d->GetI4(id::ParamErrorCode), 4);
}

// Blocks are numbered from 1 without gaps, so a caller can count up until -3902 says that there
// are no more.
TEST_F(Component, BlockVersionsEndWithNoSuchBlock) {
  DriverUnderTest d(Address());
  d->PutBool(id::DeviceOn, true);
  struct Block {
    int version, subversion, build, codePage;
  };
  const Block blocks[] = {{3, 1, 1520, 866}, {2, 4, 300, 1251}};
  for (int n = 1; n <= 2; ++n) {
    d->PutI4(id::BlockNumber, n);
    d->Call(id::ReadBlockVersion);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
    EXPECT_EQ(d->GetI4(id::BlockVersion), blocks[n - 1].version);
    EXPECT_EQ(d->GetI4(id::BlockSubversion), blocks[n - 1].subversion);
    EXPECT_EQ(d->GetI4(id::BlockBuild), blocks[n - 1].build);
    EXPECT_EQ(d->GetI4(id::BlockCodePage), blocks[n - 1].codePage);
  }
  // 3 is the first number past the two blocks. 256 and 100000 do not even fit in a byte, yet give
  // the same answer, so a loop over the blocks has one ending to look for.
  for (int n : {3, 255, 256, 100000}) {
    d->PutI4(id::BlockNumber, n);
    d->Call(id::ReadBlockVersion);
    EXPECT_EQ(d->GetI4(id::ErrorCode), -3902) << n;
    EXPECT_EQ(d->GetText(id::ErrorText), "Нет такого блока");
  }
  // 0 lies below the first block and counts as a bad parameter, not as the end of the list.
  d->PutI4(id::BlockNumber, 0);
  d->Call(id::ReadBlockVersion);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -3);
  EXPECT_EQ(d->GetI4(id::ParamErrorCode), 6);
}

TEST_F(Component, ModesAreEnteredAndLeftUnderThePassword) {
  DriverUnderTest d(Address());
  d->PutBool(id::DeviceOn, true);
  d->PutI4(id::Mode, 6);
  d->PutText(id::AccessPassword, "30");
  d->Call(id::EnterMode);
  // The device's own result code, 5, turned into the driver's range.
  EXPECT_EQ(d->GetI4(id::ErrorCode), -4005);
  EXPECT_EQ(d->GetText(id::ErrorText), "ККМ: неверный пароль");
  d->PutText(id::AccessPassword, "Секрет77");
  // 16 is turned down as a parameter even though the password is now right.
  d->PutI4(id::Mode, 16);
  d->Call(id::EnterMode);
  EXPECT_EQ(d->GetI4(id::ParamErrorCode), 3);
  d->PutI4(id::Mode, 5);
  // The password set above is still in force: the refused call has not cleared it.
  d->Call(id::EnterMode);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  // Mode was last written by the test itself, so the check means something only after a refresh
  // has fetched the mode from the device.
  d->Call(id::RefreshStatus);
  EXPECT_EQ(d->GetI4(id::Mode), 5);
  EXPECT_TRUE(d->GetBool(id::PasswordEntered));
  d->Call(id::LeaveMode);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
  // RefreshMode is enough to bring Mode up to date, but PasswordEntered is checked after the full
  // RefreshStatus.
  d->Call(id::RefreshMode);
  EXPECT_EQ(d->GetI4(id::Mode), 0);
  d->Call(id::RefreshStatus);
  EXPECT_FALSE(d->GetBool(id::PasswordEntered));
}

TEST_F(Component, APrintoutEndsWithSubModeZeroAndTheTapeHoldsWhatWasPrinted) {
  testsupport::TempDir traceDir;
  std::string trace = (traceDir.Path() / "trace.log").string();
  // The register refuses the report mode while a receipt is open and prints nothing without
  // paper: close the receipt and load paper for this test.
  std::string text = ReadAll(scenario_);
  // The counts are the lengths of the texts being replaced, 10 and 18 characters with quotes,
  // colon and space. Changing the spacing in kScenario would break the search.
  text.replace(text.find("\"state\": 2"), 10, "\"state\": 0");
  text.replace(text.find("\"printer_flags\": 5"), 18, "\"printer_flags\": 0");
  // Written over the original file before the driver is made. Twin() reads the same file later, so
  // its expected lines belong to the changed register too.
  fiskolantest::WriteFile(scenario_, text);
  DriverUnderTest d(Address(), trace);
  d->PutBool(id::DeviceOn, true);
  d->PutText(id::AccessPassword, "Секрет77");
  d->PutI4(id::Mode, 6);
  d->Call(id::EnterMode);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  d->PutText(id::LineText, "Итоги активизации");
  d->Call(id::PrintLine);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  // Ends the printing of the single line before the report is started, so the refreshes counted
  // below belong to the report alone.
  d->Call(id::CompletePrintout);
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
  driver::CheckedReply print = driver::ExchangeChecked(*d, "168");
  ASSERT_EQ(print.errorCode, 0) << d->GetText(id::ErrorText);
  int refreshes = 0;
  // The report prints while the driver polls, and SubMode falls to 0 when it is done. The limit of
  // 1000 turns a printout that does not end into a failed check instead of a hang.
  do {
    d->Call(id::RefreshMode);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
    ++refreshes;
  } while (d->GetI4(id::SubMode) != 0 && refreshes < 1000);
  EXPECT_EQ(d->GetI4(id::SubMode), 0);
  EXPECT_GT(refreshes, 1) << "the printout should take some refreshes";
  EXPECT_LT(refreshes, 1000);
  std::string tape = ReadAll(tape_);
  EXPECT_NE(tape.find("Итоги активизации"), std::string::npos) << tape;
  EXPECT_NE(tape.find("-- cut --"), std::string::npos);
  // The twin works out what the report should say without printing it, and each of its lines must
  // be found on the tape.
  for (const std::string& line : Twin().ExpectedTextLines("168")) {
    EXPECT_NE(tape.find(line), std::string::npos) << line;
  }
}

// The switch-off is traced as every exchange is: its request, then its reply or its failure,
// then "device off".
TEST_F(Component, TheTraceHoldsTheReplyToTheSwitchOff) {
  struct Case {
    const char* what;
    const char* faults;
    const char* after;  // what the line after the request starts with
  };
  const Case cases[] = {
      {"answered", "", "< 017000"},
      // The first exchange switches on, the second is the status, the third the switch-off.
      {"lost", R"(, "faults": {"link": [{"kind": "lost", "at": 3}]})", "! (-1) Нет связи с ККМ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kScenario;
    text.replace(text.find("TAPE"), 4, tape_);
    text.insert(text.rfind('}'), c.faults);
    fiskolantest::WriteFile(scenario_, text);
    testsupport::TempDir traceDir;
    const std::string trace = (traceDir.Path() / "trace.log").string();
    {
      DriverUnderTest d(Address(), trace);
      d->PutBool(id::DeviceOn, true);
      ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
      d->Call(id::RefreshStatus);
      ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
      d->PutBool(id::DeviceOn, false);
      EXPECT_EQ(d->GetI4(id::ErrorCode), 0) << "the switch-off's own outcome is not its result";
    }
    // Each line is a time stamp, a blank and the entry.
    std::vector<std::string> entries;
    std::istringstream in(ReadAll(trace));
    for (std::string line; std::getline(in, line);)
      entries.push_back(line.substr(line.find(' ') + 1));
    const auto request = std::find(entries.begin(), entries.end(), "> 017000");
    ASSERT_NE(request, entries.end()) << ReadAll(trace);
    ASSERT_GE(entries.end() - request, 3) << ReadAll(trace);
    EXPECT_EQ(request[1].rfind(c.after, 0), 0u) << request[1];
    EXPECT_EQ(request[2], "device off");
  }
}

TEST_F(Component, ThePasswordNeverReachesTheTrace) {
  testsupport::TempDir traceDir;
  std::string trace = (traceDir.Path() / "trace.log").string();
  const std::string password = "Секрет77";
  std::string cp866 = platform::text::Utf8ToCp866(password);
  std::string groups;
  for (unsigned char ch : cp866) groups += driver::FormatDecimalByte(ch);
  {
    DriverUnderTest d(Address(), trace);
    d->PutBool(id::DeviceOn, true);
    d->PutText(id::AccessPassword, password);
    d->PutI4(id::Mode, 2);
    d->Call(id::EnterMode);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
    d->Call(id::LeaveMode);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
    // The password typed into a raw command is hidden as well.
    driver::Exchange(*d,
                     "029002" + driver::FormatDecimalByte(static_cast<int>(cp866.size())) + groups);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
  }
  std::string log = ReadAll(trace);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("> 029002***"), std::string::npos) << log;
  EXPECT_NE(log.find("> 030***"), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(cp866), std::string::npos);
  EXPECT_EQ(log.find(groups), std::string::npos);
  EXPECT_EQ(log.find(groups.substr(0, 9)), std::string::npos);
}

TEST_F(Component, ScenarioResultsAreGivenByTheDriverAndByTheDevice) {
  std::string text = ReadAll(scenario_);
  text.insert(text.rfind('}'),
              R"(, "results": [{"member": "ReadBlockVersion", "code": -1, "times": 1},
                                    {"member": "RefreshStatus", "code": -4015},
                                    {"command": "069", "code": 12, "times": 1}])");
  fiskolantest::WriteFile(scenario_, text);
  DriverUnderTest d(Address());
  d->PutBool(id::DeviceOn, true);
  d->PutI4(id::BlockNumber, 1);
  d->Call(id::ReadBlockVersion);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  d->Call(id::ReadBlockVersion);
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
  for (int i = 0; i < 2; ++i) {
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::ErrorCode), -4015);
    EXPECT_EQ(d->GetText(id::ErrorText), "ККМ не фискализирована");
  }
  // A result code the device gives for a command reaches the raw channel as the driver's code.
  driver::CheckedReply refused = driver::ExchangeChecked(*d, "069");
  EXPECT_EQ(refused.errorCode, -4012);
  EXPECT_EQ(refused.reply, "069012");
  EXPECT_EQ(d->GetText(id::ErrorText), "ККМ: нет бумаги");
  EXPECT_EQ(driver::ExchangeChecked(*d, "069").errorCode, 0);
}

// Needs no connected device: the answer is -4, not the -1 that calls to the device give without
// one.
TEST_F(Component, OpenSettingsWithoutAWindowSystemAnswersAnError) {
  DriverUnderTest d(Address());
  d->SetOwner(12345);
  int32_t result = d->Call(id::OpenSettings);
  // The code is both returned by the call and left in ErrorCode.
  EXPECT_EQ(result, -4);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -4);
  EXPECT_FALSE(d->GetText(id::ErrorText).empty());
}

TEST_F(Component, UnusableAddressesAndScenariosAreReportedAndConnectNothing) {
  std::string broken =
      fiskolantest::WriteFile(dir_.Path() / "broken.json", "{\"journal\": {\"shifts\": -4}}");
  struct Case {
    std::string address;
    std::string inText;
  };
  const Case cases[] = {
      {"com1", "Ошибка в настройках драйвера: неизвестный адрес устройства «com1»"},
      {"tcp://127.0.0.1", "Ошибка в настройках драйвера: tcp: ожидается tcp://УЗЕЛ:ПОРТ"},
      {"serial:/dev/ttyS0?baud=12345",
       "скорость 12345 не поддерживается; возможные скорости: 50, "},
      {"emulator:" + broken, "broken.json"},
      {"emulator:" + (dir_.Path() / "missing.json").string(), "missing.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    DriverUnderTest d(c.address);
    d->PutBool(id::DeviceOn, true);
    EXPECT_EQ(d->GetI4(id::ErrorCode), -5);
    EXPECT_NE(d->GetText(id::ErrorText).find(c.inText), std::string::npos)
        << d->GetText(id::ErrorText);
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  }
}

// The FISKOLAN_DEVICE variable and the settings file name different registers, told apart by the
// cashier number: 1 in the built-in one, 7 in kScenario.
TEST_F(Component, TheSettingsFileNamesTheDeviceUnlessTheVariableOverridesIt) {
  DriverUnderTest d("emulator");
  std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
  fiskolantest::WriteFile(d.ConfigHome() / "fiskolan" / "fiskolan.conf",
                          "address=" + Address() + "\ntimeout_ms=500\n");
  // The variable set for this run wins: the built-in register has cashier 1.
  d->PutBool(id::DeviceOn, true);
  d->Call(id::RefreshStatus);
  EXPECT_EQ(d->GetI4(id::CashierNumber), 1);
  {
    // Takes the variable away until the end of the block, which leaves the address in the settings
    // file to decide.
    testsupport::ScopedEnv unset("FISKOLAN_DEVICE", std::nullopt);
    // The device is already on. Setting DeviceOn to true again still makes the driver look up its
    // address afresh, as the change of cashier shows.
    d->PutBool(id::DeviceOn, true);
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::CashierNumber), 7);
  }
}

// Faults aimed at one exchange, applied in process: the call that meets one ends within the
// time-out with a text that names the fault (there is no cable to check), and the call after it
// works.
TEST_F(Component, LinkFaultsEndTheCallThatMeetsThemAndTheNextCallWorks) {
  struct Case {
    const char* name;
    const char* fault;
    int32_t expected;
    std::string text;
  };
  // The status reply's whole frame: its payload, and the six bytes of framing around it.
  const size_t statusFrame =
      emulator::Device(emulator::LoadScenario(scenario_)).Execute(std::vector<uint8_t>{63}).size() +
      6;
  const std::string where = "Нет связи с ККМ: встроенный эмулятор ККМ: ";
  // Exchange 1 is the switch-on, 2 the first status refresh, 3 the one that meets the fault.
  const Case cases[] = {
      {"lost", R"({"kind": "lost", "at": 3})", -1,
       where + "связь разорвана сбоем сценария (\"lost\", обмен 3)"},
      {"cut", R"({"kind": "cut", "at": 3, "keep_bytes": 9})", -1,
       where + "ответ обрезан сбоем сценария (\"cut\", обмен 3, послано байт: 9 из " +
           std::to_string(statusFrame) + "); целого ответа нет за 400 мс (все повторы)"},
      {"garbage", R"({"kind": "garbage", "at": 3, "bytes": [2, 0, 200, 7, 255, 2]})", 0,
       "Ошибок нет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ReadAll(scenario_);
    std::string path = (dir_.Path() / (std::string(c.name) + ".json")).string();
    text.insert(text.rfind('}'), std::string(R"(, "faults": {"link": [)") + c.fault + "]}");
    fiskolantest::WriteFile(path, text);
    DriverUnderTest d("emulator:" + path);
    std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
    fiskolantest::WriteFile(d.ConfigHome() / "fiskolan" / "fiskolan.conf",
                            "timeout_ms=400\nbyte_timeout_ms=20\nretries=2\n");
    d->PutBool(id::DeviceOn, true);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
    d->Call(id::RefreshStatus);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
    auto start = Clock::now();
    d->Call(id::RefreshStatus);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(d->GetI4(id::ErrorCode), c.expected) << d->GetText(id::ErrorText);
    EXPECT_EQ(d->GetText(id::ErrorText), c.text);
    EXPECT_LT(elapsed, std::chrono::milliseconds(400 + 300));
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    EXPECT_EQ(d->GetI4(id::CashierNumber), 7);
  }
}

}  // namespace
