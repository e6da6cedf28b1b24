// SPDX-License-Identifier: MIT
// The window against the command line: the run over all documents of one emulated journal
// (in-process emulated register, no pacing, no printing) taken by the real `zorvel`
// (offscreen, played by the WindowPlayer plugin) and by `zorvel-cli`, side by side in one run,
// at 2,000, 20,000 and 100,000 documents. Prints the medians, window ÷ CLI at each size, the
// window's time per document at the largest size ÷ at the smallest, and the peak memory of
// both programs. A program of its own rather than Google Benchmark: each sample is a process.
//
//   window_bench [--runs N] [--large-runs N] [--sizes 2000,20000,100000]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double wallSeconds = 0;  // the whole process
  double runSeconds = 0;   // the run itself (the window: from the Yes to the window given back)
  long peakKiB = 0;
  int status = -1;
  std::string out;
};

// A journal of at least `documents` documents and the scenario text for it.
std::string ScenarioFor(uint64_t documents, uint64_t* count) {
  int low = 1, high = 1;
  auto countFor = [](int shifts, std::string* text) {
    *text = "{\"journal\": {\"seed\": 4, \"shifts\": " + std::to_string(shifts) +
            ", \"receipts_per_shift\": [45, 55]}}";
    emulator::Device twin(emulator::ParseScenario(*text, "bench"));
    return twin.GetJournal().DocumentCount();
  };
  std::string text;
  while (countFor(high, &text) < documents) high *= 2;
  while (low < high) {  // the fewest shifts that hold the documents
    int mid = low + (high - low) / 2;
    if (countFor(mid, &text) < documents)
      low = mid + 1;
    else
      high = mid;
  }
  *count = countFor(low, &text);
  return text;
}

// Runs a program with extra environment, its standard output kept (or thrown away).
Sample RunProcess(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& env, bool keepOutput) {
  Sample s;
  int pipe[2] = {-1, -1};
  if (::pipe2(pipe, O_CLOEXEC) != 0) return s;
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("ZORVEL_COMPONENT_REGISTRY");  // the build tree's own registry
    int out = keepOutput ? pipe[1] : ::open("/dev/null", O_WRONLY);
    ::dup2(out, STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    s.out.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  s.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  s.runSeconds = s.wallSeconds;
  s.peakKiB = usage.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<std::string> Field(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  return std::nullopt;
}

struct Row {
  uint64_t documents = 0;
  int runs = 0;
  double cli = 0, window = 0, windowWall = 0, cliPeakMiB = 0, windowPeakMiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, largeRuns = 1;
  std::vector<uint64_t> sizes = {2000, 20000, 100000};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0)
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--large-runs") == 0)
      largeRuns = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoull(item));
    }
  }
  testsupport::TempDir dir;
  std::vector<Row> rows;
  for (uint64_t wanted : sizes) {
    Row row;
    const fs::path scenario = dir.Path() / ("journal-" + std::to_string(wanted) + ".json");
    {
      FILE* f = std::fopen(scenario.c_str(), "w");
      const std::string text = ScenarioFor(wanted, &row.documents);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    row.runs = wanted >= 100000 ? largeRuns : runs;
    const fs::path home = dir.Path() / "home";
    fs::create_directories(home);
    const std::vector<std::pair<std::string, std::string>> common = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"FISKOLAN_DEVICE", "emulator:" + scenario.string()}};
    std::vector<double> cli, window, windowWall, cliPeak, windowPeak;
    for (int r = 0; r < row.runs; ++r) {
      // Alternated, so that a busy spell of the machine falls on both.
      const fs::path cliFile = dir.Path() / "cli.txt", windowFile = dir.Path() / "window.txt";
      fs::remove(cliFile);
      fs::remove(windowFile);
      Sample c = RunProcess({ZORVEL_CLI, "--yes", "--file", cliFile.string(), "--if-exists",
                             "overwrite", "report", "--all-documents", "--no-print"},
                            common, false);
      if (c.status != 0) {
        std::fprintf(stderr, "zorvel-cli ended with %d\n", c.status);
        return 1;
      }
      auto env = common;
      env.push_back({"QT_QPA_PLATFORM", "offscreen"});
      env.push_back({"QT_PLUGIN_PATH", ZORVEL_BENCH_PLUGINS});
      env.push_back({"QT_QPA_GENERIC_PLUGINS", "zorvelbench"});
      env.push_back({"ZORVEL_BENCH_REPORT", windowFile.string()});
      Sample w = RunProcess({ZORVEL_WINDOW}, env, true);
      std::optional<std::string> ms = Field(w.out, "run_ms");
      std::optional<std::string> result = Field(w.out, "result");
      if (w.status != 0 || !ms || !result ||
          (result->rfind("(0)", 0) != 0 && result->rfind("Документов снято полностью", 0) != 0)) {
        std::fprintf(stderr, "zorvel ended with %d: %s\n", w.status, w.out.c_str());
        return 1;
      }
      // The same documents taken: the two files differ only in the header's time.
      if (fs::file_size(cliFile) / 1024 != fs::file_size(windowFile) / 1024)
        std::fprintf(stderr, "warning: report files of %ju and %ju bytes\n",
                     static_cast<uintmax_t>(fs::file_size(cliFile)),
                     static_cast<uintmax_t>(fs::file_size(windowFile)));
      cli.push_back(c.wallSeconds);
      cliPeak.push_back(static_cast<double>(c.peakKiB) / 1024.0);
      window.push_back(std::stod(*ms) / 1000.0);
      windowWall.push_back(w.wallSeconds);
      windowPeak.push_back(static_cast<double>(w.peakKiB) / 1024.0);
      std::fprintf(stderr, "%ju documents, run %d: cli %.2f s, window %.2f s (process %.2f s)\n",
                   static_cast<uintmax_t>(row.documents), r + 1, c.wallSeconds, window.back(),
                   w.wallSeconds);
    }
    row.cli = Median(cli);
    row.window = Median(window);
    row.windowWall = Median(windowWall);
    row.cliPeakMiB = Median(cliPeak);
    row.windowPeakMiB = Median(windowPeak);
    rows.push_back(row);
  }
  std::printf(
      "| documents | runs | window ÷ CLI (run) | window ÷ CLI (whole process) | "
      "window per document ÷ at %ju | peak RSS window | peak RSS CLI |\n",
      static_cast<uintmax_t>(rows.front().documents));
  std::printf("|---|---|---|---|---|---|---|\n");
  const double basePerDoc = rows.front().window / static_cast<double>(rows.front().documents);
  for (const Row& r : rows) {
    const double perDoc = r.window / static_cast<double>(r.documents);
    std::printf("| %ju | %d | %.3f | %.3f | %.3f | %.0f MiB | %.0f MiB |\n",
                static_cast<uintmax_t>(r.documents), r.runs, r.window / r.cli, r.windowWall / r.cli,
                perDoc / basePerDoc, r.windowPeakMiB, r.cliPeakMiB);
  }
  return 0;
}
