// SPDX-License-Identifier: MIT
// Reading report files back: `zorvel-cli decode` of all-documents report files of 2,000, 20,000
// and 100,000 documents, each written first by zorvel-cli from the built-in emulated register.
// Prints the wall time and peak memory of each decode (medians of the rounds), per document,
// and the ratios of the largest to the smallest: both should stay flat, as the decoder streams.
//
//   build/bin/decode_bench [ROUNDS]     (ROUNDS defaults to 3)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  double seconds = 0;
  long peakKiB = 0;
};

// Runs argv with stdout into outPath (or /dev/null), the environment as it is, and measures
// its wall time and peak resident memory. A run is bounded: past limitSeconds it is killed.
Run Start(const std::vector<std::string>& argv, const std::string& outPath, int limitSeconds) {
  Run r;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out =
        ::open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::dup2(null, STDIN_FILENO);
    ::alarm(static_cast<unsigned>(limitSeconds));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKiB = usage.ru_maxrss;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  testsupport::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
  ::unsetenv("ZORVEL_COMPONENT_REGISTRY");  // the build tree's registry
  ::unsetenv("FISKOLAN_TRACE");

  struct Size {
    int shifts;  // of about 50 documents each
    long documents = 0;
    double secondsPerDocument = 0, kibPerDocument = 0, seconds = 0;
    long peakKiB = 0;
  };
  std::vector<Size> sizes = {{40}, {400}, {2000}};
  std::printf("%10s %12s %14s %12s %14s\n", "documents", "decode s", "µs/document", "peak KiB",
              "file MiB");
  for (Size& size : sizes) {
    const fs::path scenario = dir.Path() / ("journal-" + std::to_string(size.shifts) + ".json");
    std::ofstream(scenario) << R"({"journal": {"seed": 100, "shifts": )" << size.shifts
                            << R"(, "receipts_per_shift": [45, 55]}})";
    const fs::path report = dir.Path() / ("all-" + std::to_string(size.shifts) + ".txt");
    const Run taken = Start({ZORVEL_CLI, "--device", "emulator:" + scenario.string(), "--yes",
                             "--file", report.string(), "report", "--all-documents", "--no-print"},
                            "", 3600);
    if (taken.status != 0) {
      std::fprintf(stderr, "the report of %d shifts was not taken (status %d)\n", size.shifts,
                   taken.status);
      return 1;
    }
    std::vector<double> seconds;
    long peak = 0;
    const fs::path csv = dir.Path() / "rows.csv";
    for (int i = 0; i < rounds; ++i) {
      const Run decoded = Start({ZORVEL_CLI, "decode", report.string()}, "", 3600);
      if (decoded.status != 0) {
        std::fprintf(stderr, "decode of %d shifts ended with %d\n", size.shifts, decoded.status);
        return 1;
      }
      seconds.push_back(decoded.seconds);
      peak = std::max(peak, decoded.peakKiB);
    }
    // The documents decoded: the rows of the CSV, less its heading.
    Start({ZORVEL_CLI, "decode", "--csv", report.string()}, csv.string(), 3600);
    std::ifstream rows(csv);
    std::string line;
    long n = -1;
    while (std::getline(rows, line)) ++n;
    size.documents = n;
    size.seconds = Median(seconds);
    size.peakKiB = peak;
    size.secondsPerDocument = size.seconds / static_cast<double>(std::max(1L, n));
    size.kibPerDocument = static_cast<double>(peak) / static_cast<double>(std::max(1L, n));
    std::printf("%10ld %12.3f %14.2f %12ld %14.1f\n", n, size.seconds,
                size.secondsPerDocument * 1e6, peak,
                static_cast<double>(fs::file_size(report)) / (1024.0 * 1024.0));
  }
  const Size& small = sizes.front();
  const Size& large = sizes.back();
  std::printf("time per document, %ld ÷ %ld documents: %.3f\n", large.documents, small.documents,
              large.secondsPerDocument / small.secondsPerDocument);
  std::printf("peak memory, %ld ÷ %ld documents: %.3f\n", large.documents, small.documents,
              static_cast<double>(large.peakKiB) / static_cast<double>(small.peakKiB));
  std::printf("rounds: %d (medians of the decode times; peak memory the largest of them)\n",
              rounds);
  return 0;
}
