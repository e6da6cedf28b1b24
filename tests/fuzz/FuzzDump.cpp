// SPDX-License-Identifier: MIT
// The device dump and the range query on any replies and member values a driver might give:
// the dump closes the report file on every path, writes code page 1251 text only, and never
// loses what the file held before it; the range query gives the window back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzReports.h"
#include "FuzzSupport.h"
#include "FuzzWindow.h"
#include "ScriptedDriver.h"
#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "reports/RangeQuery.h"
#include "reports/ReportFile.h"

namespace {

namespace id = driver::dispid;
using fuzzsupport::Check;
using fuzzsupport::Result;

// What an input drives, from byte 0 divided by 7. The dump makes some 550 driver calls, its
// registers most of them; an input that drives one of its ways out, or the range query, need
// not pay for the rest.
enum class Unit {
  DumpThenQuery,    // 0: the whole dump, then the range query (what every input did at first)
  Query,            // the range query alone
  LostEarly,        // the dump, the link lost at its first look, before its blocks or registers
  LostInRegisters,  // the dump, the link lost at one of the status looks among its registers
  Appended,         // the dump of a file that the run appends to: it writes nothing
};

// 0 the whole dump and the query; from 1 the other units in turn. A whole dump costs several
// times any other unit.
Unit UnitOf(uint8_t byte0, size_t codes) {
  const unsigned u = byte0 / codes;
  if (u == 0) return Unit::DumpThenQuery;
  static const Unit kCycle[] = {Unit::Query, Unit::LostEarly, Unit::LostInRegisters,
                                Unit::Appended};
  return kCycle[(u - 1) % std::size(kCycle)];
}

}  // namespace

// Input: byte 0 picks the result code of the exchanges and of the status refreshes (its value
// modulo 7) and what the input drives (see Unit); byte 1 the number of firmware blocks (modulo
// 5) and, divided by 5, the status look at which a LostEarly or LostInRegisters input loses the
// link; bytes 2 to 9 the member numbers; the rest, split at '\n', gives the replies of "069",
// "174" and of every other command, then the device's texts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  static const int32_t kCodes[] = {0, 0, 0, 1, -1, -3902, 13};
  constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
  const int32_t code = kCodes[data[0] % kCodeCount];
  const Unit unit = UnitOf(data[0], kCodeCount);
  const int blocks = data[1] % 5;
  std::vector<std::string> parts = fuzzsupport::Split(
      std::string_view(reinterpret_cast<const char*>(data) + 10, size - 10), '\n', 7);
  parts.resize(7);

  fuzzsupport::RunInput([&] {
    static fuzzsupport::ScriptedDriver fake;  // the run's one driver object, reset for each input
    fake.Reset();
    fake.Reply("069", parts[0], Result{code});
    fake.Reply("174", parts[1], Result{code});
    fake.DefaultReply(parts[2], Result{code});
    fake.SetText(id::FirmwareVersion, parts[3]);
    fake.SetText(id::FactoryNumber, parts[4]);
    fake.SetText(id::TaxpayerNumber, parts[5]);
    fake.SetText(id::RegistrationNumber, parts[6]);
    const int32_t numbers[] = {id::Mode,           id::SubMode,       id::ReceiptState,
                               id::ShiftNumber,    id::RegisterValue, id::DecimalPlaces,
                               id::DocumentNumber, id::ReceiptNumber};
    for (int i = 0; i < 8; ++i) fake.Set(numbers[i], static_cast<int8_t>(data[2 + i]) * 1000003);
    fake.SetBool(id::Fiscalized, data[2] & 1);
    if (unit == Unit::LostEarly || unit == Unit::LostInRegisters) {
      // The status looks answer as the exchanges do until the link is lost at look `lost`
      // (1-based): 1 to 3 are the dump's first look and its checks before the blocks and the
      // registers; from 4 on, the looks among its register reads (the dump ends at the next
      // check of its own, the last being the one before the EKLZ section).
      const unsigned lost = unit == Unit::LostEarly ? 1 + data[1] / 5 % 3 : 4 + data[1] / 5 % 52;
      std::vector<Result> looks(lost - 1, Result{code == -1 ? 0 : code});
      looks.push_back(Result{-1});
      fake.OnMethod(id::RefreshStatus, std::move(looks));
    } else {
      fake.OnMethod(id::RefreshStatus,
                    {Result{code == -1 && (data[3] & 1) ? 0 : code}, Result{code}});
    }
    fake.OnMethod(id::QueryReceiptSum, {Result::Returning(static_cast<int32_t>(data[4]) << 24)});
    fake.OnMethod(id::ReadBlockVersion, [blocks](fuzzsupport::ScriptedDriver& f) {
      return f.Value(id::BlockNumber).AsI4() > blocks ? Result{-3902, "Нет такого блока"}
                                                      : Result{};
    });
    fake.OnMethod(id::ReadRegister, {Result{code}});
    driver::FiscalDriver client;
    client.Attach(fake.Ref());

    std::string outcome;
    if (unit != Unit::Query) {
      // The dump goes after what the file already held.
      static const std::string path = (fuzzsupport::ProcessFolder("dump") / "report.txt").string();
      static const std::string old = "old\r\n";
      static bool leftOld = false;  // the last input left the file starting with `old`
      fuzzsupport::CutBackTo(path, old, leftOld);
      leftOld = false;
      fuzzsupport::FreshReportState(100);
      reports::ReportFile().ReportPath = path;
      reports::ReportFile().Appending = unit == Unit::Appended;
      Check(reports::OpenReportStream());
      fuzzsupport::FuzzWindow window;
      devinfo::WriteDeviceDump(window, client);
      Check(!reports::ReportFile().ReportStream.IsOpen());
      const std::string bytes = fuzzsupport::ReadAll(path);
      Check(bytes.compare(0, old.size(), old) == 0);
      leftOld = true;
      Check(fuzzsupport::IsCp1251Text(bytes));
      if (unit == Unit::Appended) Check(bytes == old);
      if (fuzzsupport::Twice()) outcome = window.Outcome() + bytes;
    }
    if (unit == Unit::DumpThenQuery || unit == Unit::Query) {
      fuzzsupport::FuzzWindow query;
      reports::RangeQuery(query, client);
      Check(query.controlsEnabled);
      if (fuzzsupport::Twice()) outcome += query.Outcome();
    }
    fuzzsupport::FreshReportState(100);  // nothing this input made outlives it
    fake.Reset();
    return outcome;
  });
  return 0;
}
