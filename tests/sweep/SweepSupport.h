// SPDX-License-Identifier: MIT
// What the sweeps read back: report files as lines, and the driver's trace as exchanges.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/Dispids.h"
#include "platform/text/CodePages.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/TempRegistry.h"

namespace sweeptest {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a CR LF text, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Every line of a code page 1251 text, in UTF-8.
inline std::vector<std::string> Utf8Lines(const std::string& file) {
  std::vector<std::string> out;
  for (const auto& raw : SplitLines(file)) out.push_back(platform::text::Cp1251ToUtf8(raw));
  return out;
}

// The command of every exchange in the driver's trace, as decimal bytes.
inline std::vector<std::string> ReportCommands(const std::filesystem::path& trace) {
  std::ifstream in(trace);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" > ");
    if (at != std::string::npos) out.push_back(line.substr(at + 3));
  }
  return out;
}

inline int CountExchanges(const std::filesystem::path& trace) {
  return static_cast<int>(ReportCommands(trace).size());
}

// The real driver on the emulated register of `scenarioText` (its "FAULTS" replaced by
// `faults`), with the link settings `conf`, a trace and a report file in a folder of its own,
// switched on; the report file's and the readings' program-wide values start afresh.
class SweptRegister {
 public:
  SweptRegister(std::string scenarioText, const std::string& faults, const std::string& conf) {
    scenarioText.replace(scenarioText.find("FAULTS"), 6, faults);
    const auto scenario = dir_.Path() / "register.json";
    fiskolantest::WriteFile(scenario, scenarioText);
    reports::ReportFile() = reports::ReportFileValues{};
    reports::FragmentFields() = reports::DecodedFragments{};
    reports::ReadingLeftOpen() = false;
    driver_ = std::make_unique<fiskolantest::DriverUnderTest>("emulator:" + scenario.string(),
                                                              trace.string());
    std::filesystem::create_directories(driver_->ConfigHome() / "fiskolan");
    fiskolantest::WriteFile(driver_->ConfigHome() / "fiskolan" / "fiskolan.conf", conf);
    (*driver_)->PutBool(driver::dispid::DeviceOn, true);
    exchangesBeforeRun = CountExchanges(trace);
  }

  driver::FiscalDriver& operator*() { return **driver_; }
  driver::FiscalDriver* operator->() { return &**driver_; }

 private:
  testsupport::TempDir dir_;  // first: the paths below lie in it

 public:
  const std::filesystem::path trace = dir_.Path() / "trace.txt";
  const std::filesystem::path file = dir_.Path() / "report.txt";
  int exchangesBeforeRun = 0;  // of switching on

 private:
  std::unique_ptr<fiskolantest::DriverUnderTest> driver_;
};

}  // namespace sweeptest
