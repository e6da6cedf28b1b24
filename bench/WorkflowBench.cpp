// SPDX-License-Identifier: MIT
// The run over all documents as the window takes it, through the real driver component and
// kkm-emulator on a pseudo-terminal: its wall time on a line paced at 115200 baud against the
// time its bytes take on such a line, and the peak memory of the taking process for a small
// and a large EKLZ.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/automation/Runtime.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace id = driver::dispid;
namespace fs = std::filesystem;

using fiskolantest::WriteFile;

// A journal of at least `documents` documents (shift by shift) and the scenario text for it.
std::string ScenarioFor(uint64_t documents, int baud, uint64_t* count) {
  for (int shifts = 2;; shifts += shifts < 64 ? 1 : shifts / 8) {
    std::string text =
        "{\"journal\": {\"seed\": 4, \"shifts\": " + std::to_string(shifts) +
        ", \"receipts_per_shift\": [15, 21]}, \"faults\": {\"baud\": " + std::to_string(baud) +
        "}}";
    emulator::Scenario s = emulator::ParseScenario(text, "bench");
    emulator::Device twin(std::move(s));
    *count = twin.GetJournal().DocumentCount();
    if (*count >= documents) return text;
  }
}

// kkm-emulator on a new pseudo-terminal, stopped by its pid.
struct PtyServer {
  fiskolantest::EmulatorProcess process;
  std::string path;
  explicit PtyServer(const std::string& scenario)
      : process({"--pty", "--scenario", scenario}), path(process.ReadyLine()) {
    if (path.rfind("serial:", 0) == 0) path = path.substr(7);
    if (path.empty() || path[0] != '/') throw std::runtime_error("kkm-emulator not ready");
  }
};

// The window as far as the run needs it: the fields, the journal's lines (a list box keeps them
// too) and the answers of its dialogs, with no record of what was done to it.
class BenchWindow : public reports::RequestView {
 public:
  reports::MainWindowFields fields;
  std::vector<std::string> journal;
  testsupport::ScriptedHost host;
  reports::MainWindowFields& Fields() override { return fields; }
  bool UpdateData(bool) override { return true; }
  void SetControlsEnabled(bool) override {}
  void JournalClear() override { journal.clear(); }
  void JournalAppend(const std::string& line) override { journal.push_back(line); }
  void SetProgress(int) override {}
  std::optional<int> ReportTypeIndex() const override { return std::nullopt; }
  int AskFileExists() override { return 2; }
  platform::dialogs::Host& DialogHost() override { return host; }
};

// Takes every document of the register at `address` into `report`, as "Снять отчет" with
// "Снять все документы" ticked and "Печатать отчет" clear; returns the result line.
std::string TakeAllDocuments(const std::string& address, const fs::path& report,
                             const std::string& trace) {
  std::string result;
  {
    fiskolantest::DriverUnderTest under(address,
                                        trace.empty() ? std::nullopt : std::optional(trace));
    driver::FiscalDriver& d = *under;
    d.PutBool(id::DeviceOn, true);
    if (d.GetI4(id::ErrorCode) != 0) throw std::runtime_error(d.GetText(id::ErrorText));
    BenchWindow window;
    window.fields.PasswordText = "30";
    window.fields.AllDocuments = true;
    window.fields.PrintReport = false;
    window.host.answers = {platform::dialogs::MessageAnswer::Yes};
    window.host.saveAsAnswers = {report.string()};
    reports::ReportFile() = reports::ReportFileValues{};
    reports::TakeReport(window, d, {2026, 1, 1, 0, 0, 0}, &devinfo::WriteDeviceDump);
    result = window.fields.ResultLine;
    d.PutBool(id::DeviceOn, false);
  }
  return result;
}

// Bytes on the line for every exchange of a driver trace: both frames, payload and 6 bytes of
// frame each. A hidden password counts as 8 bytes.
uint64_t WireBytes(const fs::path& trace) {
  std::ifstream in(trace);
  uint64_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t mark = line.find(' ');
    if (mark == std::string::npos || mark + 2 > line.size()) continue;
    const char kind = line[mark + 1];
    if ((kind != '>' && kind != '<') || line[mark + 2] != ' ') continue;
    std::string payload = line.substr(mark + 3);
    uint64_t n = 0;
    if (auto hidden = payload.find("***"); hidden != std::string::npos) {
      payload.resize(hidden);
      n += 8;
    }
    n += payload.size() / 3;
    bytes += n + 6;
  }
  return bytes;
}

void BM_AllDocumentsAt115200(benchmark::State& state) {
  testsupport::TempDir f;
  uint64_t documents = 0;
  const std::string scenario = WriteFile(
      f.Path() / "s.json", ScenarioFor(static_cast<uint64_t>(state.range(0)), 115200, &documents));
  double wireSeconds = 0;
  for (auto _ : state) {
    PtyServer server(scenario);
    const fs::path trace = f.Path() / "trace.txt";
    fs::remove(trace);
    std::string result = TakeAllDocuments("serial:" + server.path + "?baud=115200",
                                          f.Path() / "report.txt", trace.string());
    if (result.rfind("(0)", 0) != 0) {
      state.SkipWithError(result.c_str());
      break;
    }
    wireSeconds += static_cast<double>(WireBytes(trace)) * 10.0 / 115200.0;
  }
  state.counters["documents"] = static_cast<double>(documents);
  state.counters["wire_s"] = wireSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AllDocumentsAt115200)
    ->Arg(2000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Peak resident memory (VmHWM) of a fresh process that takes every document, without pacing.
void BM_AllDocumentsPeakMemory(benchmark::State& state) {
  testsupport::TempDir f;
  uint64_t documents = 0;
  const std::string scenario = WriteFile(
      f.Path() / "s.json", ScenarioFor(static_cast<uint64_t>(state.range(0)), 0, &documents));
  long peak = -1;
  for (auto _ : state) {
    PtyServer server(scenario);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      long kib = -1;
      try {
        std::string result = TakeAllDocuments("serial:" + server.path, f.Path() / "r.txt", "");
        if (result.rfind("(0)", 0) == 0) {
          std::ifstream in("/proc/self/status");
          for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0) kib = std::stol(line.substr(6));
        }
      } catch (...) {
      }
      ssize_t ignored = ::write(fds[1], &kib, sizeof kib);
      (void)ignored;
      ::_exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
    ::close(fds[0]);
    int status;
    ::waitpid(child, &status, 0);
    if (peak < 0) {
      state.SkipWithError("the run did not end with result 0");
      break;
    }
  }
  state.counters["documents"] = static_cast<double>(documents);
  state.counters["peak_KiB"] = static_cast<double>(peak);
  state.counters["report_KiB"] = static_cast<double>(
      fs::exists(f.Path() / "r.txt") ? fs::file_size(f.Path() / "r.txt") / 1024 : 0);
}
BENCHMARK(BM_AllDocumentsPeakMemory)
    ->Arg(200)
    ->Arg(20000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
