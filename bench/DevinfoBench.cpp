// SPDX-License-Identifier: MIT
// What one press of a device-information button, and one device dump, costs: on the fake
// driver (the requests' own work) and through the real driver on the emulated register, in
// process and over TCP (the exchanges).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "devinfo/DeviceDump.h"
#include "devinfo/DeviceInfo.h"
#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "reports/ReportFile.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace dispid = driver::dispid;

using Report = void (*)(reports::RequestView&, driver::FiscalDriver&);

// A fake register: every exchange answers 30 bytes, two blocks, everything else 0.
void ScriptFake(testsupport::FakeDriver& fake) {
  std::string reply;
  // The values 0 to 9 three times over, so the reply is the same in every run.
  for (int i = 0; i < 30; ++i) reply += driver::FormatDecimalByte(i % 10);
  fake.DefaultReply(reply);
  // Blocks 1 and 2 succeed; from block 3 on the answer is kNoSuchBlock.
  fake.OnMethod(dispid::ReadBlockVersion, [](testsupport::FakeDriver& f) {
    return f.Value(dispid::BlockNumber).AsI4() <= 2 ? testsupport::Result{}
                                                    : testsupport::Result{devinfo::kNoSuchBlock};
  });
}

void RunReport(benchmark::State& state, driver::FiscalDriver& d, Report report) {
  testsupport::FakeWindow window;
  window.controls.PasswordText = "30";
  for (auto _ : state) {
    // The window is shared by all iterations, so its records are emptied to keep them from growing
    // with the iteration count.
    window.events.clear();
    window.progress.clear();
    report(window, d);
    benchmark::DoNotOptimize(window.journal.data());
  }
  // Checked once after the loop, outside the measured time.
  if (window.journal.empty()) state.SkipWithError("the request listed nothing");
}

void RunDump(benchmark::State& state, driver::FiscalDriver& d) {
  testsupport::TempDir dir;
  testsupport::FakeWindow window;
  // A reference to state that outlives this function, so it is reset here to start without values
  // left by an earlier benchmark.
  auto& file = reports::ReportFile();
  file = reports::ReportFileValues{};
  file.ReportPath = (dir.Path() / "dump.txt").string();
  for (auto _ : state) {
    if (!file.ReportStream.Open(file.ReportPath, platform::files::OpenMode::Write)) {
      state.SkipWithError("cannot open the report file");
      break;
    }
    window.progress.clear();
    devinfo::WriteDeviceDump(window, d);
    // Progress was cleared just before the dump, so a last value of 90 can only come from this
    // pass.
    if (window.progress.empty() || window.progress.back() != 90) {
      state.SkipWithError("the dump did not run to its end");
      break;
    }
  }
  // Reached after a break as well. It runs before dir is destroyed, so the shared state does not
  // keep the path of a file in a removed directory.
  file = reports::ReportFileValues{};
}

// Runs parallel to kNames: one index picks both the report and its label, so a new entry goes into
// both arrays at the same place, and the benchmark ranges below must grow with them.
const Report kReports[] = {devinfo::KkmStateReport, devinfo::EklzStateReport,
                           devinfo::RegistersReport, devinfo::BlockVersionsReport};
const char* const kNames[] = {"kkm-state", "eklz-state", "registers", "blocks"};

void BM_ReportOnFake(benchmark::State& state) {
  testsupport::FakeDriver fake;
  ScriptFake(fake);
  driver::FiscalDriver d;
  // d is declared after fake and so is destroyed first, while the fake it is attached to still
  // exists.
  d.Attach(fake.Ref());
  state.SetLabel(kNames[state.range(0)]);
  RunReport(state, d, kReports[state.range(0)]);
}
// DenseRange includes both ends: four runs, one for each report.
BENCHMARK(BM_ReportOnFake)->DenseRange(0, 3);

void BM_DumpOnFake(benchmark::State& state) {
  testsupport::FakeDriver fake;
  ScriptFake(fake);
  driver::FiscalDriver d;
  d.Attach(fake.Ref());
  RunDump(state, d);
}
BENCHMARK(BM_DumpOnFake);

// The real driver on the built-in emulated register (range 0) or on kkm-emulator over TCP (1).
struct RealDevice {
  // Members are destroyed in reverse order, so the driver goes before the emulator process it
  // talks to. Keep server declared first; it stays null in process.
  std::unique_ptr<fiskolantest::EmulatorProcess> server;
  std::unique_ptr<fiskolantest::DriverUnderTest> driver;
  explicit RealDevice(bool tcp) {
    std::string address = "emulator";
    if (tcp) {
      server =
          std::make_unique<fiskolantest::EmulatorProcess>(std::vector<std::string>{"--tcp", "0"});
      // The address comes from the emulator's ready line, as the port is not known beforehand.
      address = server->ReadyLine();
    }
    driver = std::make_unique<fiskolantest::DriverUnderTest>(address);
    (*driver)->PutBool(dispid::DeviceOn, true);
  }
  // Reads the outcome of the DeviceOn put in the constructor, so ask before making other driver
  // calls.
  bool Ready() { return (*driver)->GetI4(dispid::ErrorCode) == 0; }
};

void BM_ReportOnEmulator(benchmark::State& state) {
  RealDevice device(state.range(1) == 1);
  if (!device.Ready()) return state.SkipWithError("device not switched on");
  state.SetLabel(std::string(kNames[state.range(0)]) + (state.range(1) ? " tcp" : " in-process"));
  // The first star opens the unique_ptr, the second gets the FiscalDriver from DriverUnderTest.
  RunReport(state, **device.driver, kReports[state.range(0)]);
}
// Four reports by two transports make eight runs; {2, 1}, for example, is "registers tcp".
BENCHMARK(BM_ReportOnEmulator)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_DumpOnEmulator(benchmark::State& state) {
  // The transport is the first argument here, not the second as in BM_ReportOnEmulator, because
  // there is no report to choose.
  RealDevice device(state.range(0) == 1);
  if (!device.Ready()) return state.SkipWithError("device not switched on");
  state.SetLabel(state.range(0) ? "tcp" : "in-process");
  RunDump(state, **device.driver);
}
BENCHMARK(BM_DumpOnEmulator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
