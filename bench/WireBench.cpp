// SPDX-License-Identifier: MIT
// The wire: the driver and zorvel-cli beside a bare client of our own that sends the very same
// frames to the same kkm-emulator, in one run. Unpaced over TCP the ratios of exchanges per
// second; on a pty paced at 115200 baud the ratio of wall time to the time the bytes take on
// such a line; the peak memory of zorvel-cli's run over all documents, small and large.
//
// The frames are the ones zorvel-cli sends in a run over all documents: one run is traced, its
// requests (password put back) are what the bare client and the driver replay. Every timed run
// gets a fresh kkm-emulator, so every run starts from the same register state.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "link/Frame.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace id = driver::dispid;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Payload = std::vector<uint8_t>;

constexpr int kRounds = 15;  // the machine is shared: more rounds, steadier medians
constexpr double kBaud = 115200.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time, user and system, of a resource account.
double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's so far: the bare client and the driver run in it.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A journal of about `documents` documents.
std::string ScenarioText(uint64_t documents, int baud) {
  // About 20 documents a shift with these receipts (receipts, opening, closing).
  const uint64_t shifts = std::max<uint64_t>(2, documents / 20);
  return "{\"journal\": {\"seed\": 4, \"shifts\": " + std::to_string(shifts) +
         ", \"receipts_per_shift\": [15, 21]}" +
         (baud ? ", \"faults\": {\"baud\": " + std::to_string(baud) + "}" : std::string()) + "}";
}

// Over TCP every client runs on one processor and kkm-emulator on another, the same two for
// every run: where the scheduler puts the two sides, and how far apart, moves an exchange's
// time more than anything the clients do.
constexpr int kClientCpu = 1, kEmulatorCpu = 2;  // counted from the last processor

bool Pin(pid_t pid, int fromLast) {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= fromLast) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<int>(n) - fromLast, &set);
  return ::sched_setaffinity(pid, sizeof set, &set) == 0;
}

// kkm-emulator on a free TCP port or a new pty; Address() is what the driver is given.
struct Emulator {
  fiskolantest::EmulatorProcess process;
  std::string ready;
  Emulator(const std::string& scenario, bool pty)
      : process(pty ? std::vector<std::string>{"--pty", "--scenario", scenario}
                    : std::vector<std::string>{"--tcp", "0", "--scenario", scenario}),
        ready(process.ReadyLine()) {
    if (ready.empty()) throw std::runtime_error("kkm-emulator not ready");
    if (!pty) Pin(process.Pid(), kEmulatorCpu);
  }
  bool Pty() const { return ready[0] == '/'; }
  std::string Address() const { return Pty() ? "serial:" + ready + "?baud=115200" : ready; }
  int Port() const { return std::stoi(ready.substr(ready.rfind(':') + 1)); }
};

// --- The bare client: plain descriptors, blocking reads bounded by the line's own time-out. ---

int BareOpen(const Emulator& e) {
  if (e.Pty()) {
    int fd = ::open(e.ready.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 50;  // a read gives up after 5 s of silence
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(e.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One frame out, its reply frame read whole; false when the line failed or fell silent.
bool BareExchange(int fd, const Payload& frame, uint8_t* buffer, size_t size) {
  if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
  size_t got = 0, need = 4;
  while (got < need) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
    if (got >= 4) need = 4 + ((buffer[2] << 8) | buffer[3]) + 2;
    if (need > size) return false;
  }
  return true;
}

// The replay of `commands` by the bare client: the seconds it took, or -1.
double BareRun(const Emulator& e, const std::vector<Payload>& commands) {
  int fd = BareOpen(e);
  if (fd < 0) return -1;
  std::vector<Payload> frames;
  uint8_t seq = 0;
  for (const Payload& c : commands) frames.push_back(zvlink::EncodeFrame(++seq, c));
  static uint8_t buffer[2048];
  const auto start = Clock::now();
  bool ok = true;
  for (const Payload& f : frames) ok = ok && BareExchange(fd, f, buffer, sizeof buffer);
  const auto end = Clock::now();
  ::close(fd);
  return ok ? Seconds(end - start) : -1;
}

// --- zorvel-cli as a program ---

struct CliRun {
  double seconds = -1;
  double cpuSeconds = -1;
  long peakKiB = -1;
  int status = -1;
};

// Peak resident memory (VmHWM) of a running process in KiB, -1 when it is gone.
long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// With `watch`, the peak memory is read from /proc while the program runs (the last reading is
// at most 20 ms before its end): the kernel's own account of a forked child counts the pages
// it had before exec, which are the benchmark's.
CliRun RunCli(const std::string& address, const fs::path& config, const fs::path& report,
              const std::string& trace, bool watch = false) {
  CliRun r;
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("FISKOLAN_DEVICE", address.c_str(), 1);
    if (trace.empty())
      ::unsetenv("FISKOLAN_TRACE");
    else
      ::setenv("FISKOLAN_TRACE", trace.c_str(), 1);
    ::execl(ZORVEL_CLI, ZORVEL_CLI, "--yes", "--password", "30", "--file", report.c_str(),
            "--if-exists", "overwrite", "report", "--all-documents", "--no-print",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  if (watch) {
    const auto deadline = Clock::now() + std::chrono::minutes(20);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return r;
      }
      r.peakKiB = std::max(r.peakKiB, PeakKiB(pid));
      ::usleep(20000);
    }
  } else {
    rusage u{};
    if (::wait4(pid, &status, 0, &u) != pid) return r;
    r.cpuSeconds = CpuSeconds(u);
  }
  r.seconds = Seconds(Clock::now() - start);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The requests of a driver trace, in order, the hidden password put back ("30").
std::vector<Payload> RequestsOf(const fs::path& trace) {
  std::vector<Payload> out;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const size_t mark = line.find(" > ");
    if (mark == std::string::npos) continue;
    std::string text = line.substr(mark + 3);
    const bool hidden = text.size() >= 3 && text.compare(text.size() - 3, 3, "***") == 0;
    if (hidden) text.resize(text.size() - 3);
    Payload p;
    for (size_t i = 0; i + 3 <= text.size(); i += 3)
      p.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 3))));
    if (hidden) p.insert(p.end(), {2, '3', '0'});
    out.push_back(std::move(p));
  }
  return out;
}

// The bytes both frames of every exchange put on the line. The replies are the bare client's
// business to read; their sizes come from a replay that keeps them.
uint64_t WireBytes(const Emulator& e, const std::vector<Payload>& commands) {
  int fd = BareOpen(e);
  if (fd < 0) return 0;
  uint64_t bytes = 0;
  uint8_t seq = 0;
  static uint8_t buffer[2048];
  for (const Payload& c : commands) {
    Payload f = zvlink::EncodeFrame(++seq, c);
    if (!BareExchange(fd, f, buffer, sizeof buffer)) break;
    bytes += f.size() + zvlink::kHeaderBytes + ((buffer[2] << 8) | buffer[3]) + zvlink::kCrcBytes;
  }
  ::close(fd);
  return bytes;
}

struct Setup {
  testsupport::TempDir dir;
  testsupport::TempRegistry registry;
  std::string scenario;
  std::vector<Payload> commands;
  uint64_t documents = 0;
  Setup(uint64_t wanted, int baud) {
    registry.WriteEntry("AddIn.Fiskolan",
                        std::string("progid=AddIn.Fiskolan\n"
                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                    "inproc=") +
                            FISKOLAN_LIBRARY + "\n");
    scenario = fiskolantest::WriteFile(dir.Path() / "s.json", ScenarioText(wanted, baud));
    documents = emulator::Device(emulator::LoadScenario(scenario)).GetJournal().DocumentCount();
    // The frames: one traced run of zorvel-cli, unpaced so it is quick.
    const std::string unpaced =
        fiskolantest::WriteFile(dir.Path() / "u.json", ScenarioText(wanted, 0));
    Emulator e(unpaced, false);
    const fs::path trace = dir.Path() / "trace.txt";
    CliRun r = RunCli(e.Address(), dir.Path(), dir.Path() / "r.txt", trace.string());
    if (r.status != 0)
      throw std::runtime_error("zorvel-cli ended with " + std::to_string(r.status));
    commands = RequestsOf(trace);
    fs::remove(trace);
    if (commands.size() < 10) throw std::runtime_error("too few requests traced");
  }
  CliRun Cli(const Emulator& e) {
    return RunCli(e.Address(), dir.Path(), dir.Path() / "r.txt", "");
  }
};

// Unpaced TCP: the driver replaying the frames through its raw channel and zorvel-cli's own run
// against the bare client replaying them, round after round.
void BM_TcpDriverAndCliAgainstBare(benchmark::State& state) {
  Setup s(static_cast<uint64_t>(state.range(0)), 0);
  cpu_set_t wasAllowed;
  ::sched_getaffinity(0, sizeof wasAllowed, &wasAllowed);
  const bool pinned = Pin(0, kClientCpu);  // zorvel-cli, a child, inherits it
  const size_t n = s.commands.size();
  // The driver sends the first (switching on) and the last (off) itself.
  std::vector<std::string> texts;
  for (size_t i = 1; i + 1 < n; ++i) {
    std::string t;
    for (uint8_t b : s.commands[i]) {
      char g[4];
      std::snprintf(g, sizeof g, "%03u", b);
      t += g;
    }
    texts.push_back(t);
  }
  std::vector<double> bare, drv, cli, bareCpu, drvCpu, cliCpu;
  const double perExchange = 1e6 / static_cast<double>(n);
  // Each run says what went wrong, or nothing.
  const auto runBare = [&]() -> std::string {
    Emulator e(s.scenario, false);
    const double cpu = CpuSeconds();
    double t = BareRun(e, s.commands);
    if (t <= 0) return "bare client failed";
    bareCpu.push_back((CpuSeconds() - cpu) * perExchange);
    bare.push_back(static_cast<double>(n) / t);
    return {};
  };
  const auto runDriver = [&]() -> std::string {
    Emulator e(s.scenario, false);
    fiskolantest::DriverUnderTest under(e.Address());
    driver::FiscalDriver& d = *under;
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    d.PutBool(id::DeviceOn, true);
    for (const std::string& t : texts) driver::Exchange(d, t);
    d.PutBool(id::DeviceOn, false);
    const double t = Seconds(Clock::now() - start);
    drvCpu.push_back((CpuSeconds() - cpu) * perExchange);
    if (d.GetI4(id::ErrorCode) != 0) return d.GetText(id::ErrorText);
    drv.push_back(static_cast<double>(n) / t);
    return {};
  };
  const auto runCli = [&]() -> std::string {
    Emulator e(s.scenario, false);
    CliRun r = s.Cli(e);
    if (r.status != 0) return "zorvel-cli failed";
    cli.push_back(static_cast<double>(n) / r.seconds);
    cliCpu.push_back(r.cpuSeconds * perExchange);
    return {};
  };
  const std::function<std::string()> runs[] = {runBare, runDriver, runCli};
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Who goes first turns from round to round, so that no client always meets the same
      // moment of a drift in the load.
      for (int k = 0; k < 3; ++k) {
        const std::string failed = runs[(round + k) % 3]();
        if (!failed.empty()) return state.SkipWithError(failed.c_str());
      }
    }
  }
  ::sched_setaffinity(0, sizeof wasAllowed, &wasAllowed);
  if (!pinned) std::printf("(the clients could not be held to one processor)\n");
  const double b = Median(bare), d = Median(drv), c = Median(cli);
  // Where the time goes: the client's own CPU per exchange (the rest is the line and the
  // emulator); zorvel-cli's includes its start-up and its report file.
  state.counters["bare_cpu_us"] = Median(bareCpu);
  state.counters["driver_cpu_us"] = Median(drvCpu);
  state.counters["cli_cpu_us"] = Median(cliCpu);
  state.counters["documents"] = static_cast<double>(s.documents);
  state.counters["exchanges"] = static_cast<double>(n);
  state.counters["bare_ex_per_s"] = b;
  state.counters["driver_ex_per_s"] = d;
  state.counters["cli_ex_per_s"] = c;
  state.counters["driver_vs_bare"] = d / b;
  state.counters["cli_vs_bare"] = c / b;
  std::printf(
      "TCP unpaced, %llu documents, %zu exchanges, medians of %d rounds: bare %.0f/s, "
      "driver %.0f/s, zorvel-cli %.0f/s; driver/bare %.3f (goal >= 0.95), "
      "zorvel-cli/bare %.3f (goal >= 0.9)\n",
      static_cast<unsigned long long>(s.documents), n, kRounds, b, d, c, d / b, c / b);
  std::printf("CPU per exchange, medians: bare %.2f us, driver %.2f us, zorvel-cli %.2f us\n",
              Median(bareCpu), Median(drvCpu), Median(cliCpu));
  // The load of a shared machine drifts from round to round more than within one: each round's
  // own ratios, whose three runs follow each other, are printed beside.
  std::vector<double> drvRatio, cliRatio;
  for (size_t i = 0; i < bare.size(); ++i) {
    drvRatio.push_back(drv[i] / bare[i]);
    cliRatio.push_back(cli[i] / bare[i]);
  }
  const auto [drvLow, drvHigh] = std::minmax_element(drvRatio.begin(), drvRatio.end());
  const auto [cliLow, cliHigh] = std::minmax_element(cliRatio.begin(), cliRatio.end());
  state.counters["driver_vs_bare_paired"] = Median(drvRatio);
  state.counters["cli_vs_bare_paired"] = Median(cliRatio);
  std::printf(
      "Ratios within each round, median (lowest to highest): driver/bare %.3f (%.3f to %.3f), "
      "zorvel-cli/bare %.3f (%.3f to %.3f)\n",
      Median(drvRatio), *drvLow, *drvHigh, Median(cliRatio), *cliLow, *cliHigh);
}
BENCHMARK(BM_TcpDriverAndCliAgainstBare)
    ->Arg(2000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// A pty paced at 115200 baud: wall time over wire time, zorvel-cli and the bare client.
void BM_PtyAt115200WallOverWire(benchmark::State& state) {
  Setup s(static_cast<uint64_t>(state.range(0)), 115200);
  double wire = 0;
  {
    const std::string unpaced = fiskolantest::WriteFile(
        s.dir.Path() / "w.json", ScenarioText(static_cast<uint64_t>(state.range(0)), 0));
    Emulator e(unpaced, false);
    wire = static_cast<double>(WireBytes(e, s.commands)) * 10.0 / kBaud;
  }
  if (wire <= 0) return state.SkipWithError("no wire bytes");
  std::vector<double> bare, cli;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      {
        Emulator e(s.scenario, true);
        double t = BareRun(e, s.commands);
        if (t <= 0) return state.SkipWithError("bare client failed");
        bare.push_back(t / wire);
      }
      {
        Emulator e(s.scenario, true);
        CliRun r = s.Cli(e);
        if (r.status != 0) return state.SkipWithError("zorvel-cli failed");
        cli.push_back(r.seconds / wire);
      }
    }
  }
  const double b = Median(bare), c = Median(cli);
  state.counters["documents"] = static_cast<double>(s.documents);
  state.counters["wire_s"] = wire;
  state.counters["cli_wall_vs_wire"] = c;
  state.counters["bare_wall_vs_wire"] = b;
  std::printf(
      "pty at 115200, %llu documents, %zu exchanges, wire %.2f s, medians of 3 rounds: "
      "zorvel-cli wall/wire %.3f (goal <= 1.05), bare client wall/wire %.3f\n",
      static_cast<unsigned long long>(s.documents), s.commands.size(), wire, c, b);
}
BENCHMARK(BM_PtyAt115200WallOverWire)
    ->Arg(500)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Peak resident memory of zorvel-cli's run over all documents, 200 and 100,000 documents, the
// register in kkm-emulator (so only zorvel-cli's own memory counts).
void BM_CliPeakMemory(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::TempRegistry registry;
  registry.WriteEntry("AddIn.Fiskolan", std::string("progid=AddIn.Fiskolan\n"
                                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                                    "inproc=") +
                                            FISKOLAN_LIBRARY + "\n");
  long peak[2] = {-1, -1};
  uint64_t documents[2] = {0, 0};
  const uint64_t sizes[2] = {200, 100000};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      const std::string scenario =
          fiskolantest::WriteFile(dir.Path() / "s.json", ScenarioText(sizes[i], 0));
      documents[i] =
          emulator::Device(emulator::LoadScenario(scenario)).GetJournal().DocumentCount();
      Emulator e(scenario, false);
      CliRun r = RunCli(e.Address(), dir.Path(), dir.Path() / "r.txt", "", true);
      if (r.status != 0) return state.SkipWithError("zorvel-cli failed");
      peak[i] = r.peakKiB;
    }
  }
  state.counters["small_documents"] = static_cast<double>(documents[0]);
  state.counters["large_documents"] = static_cast<double>(documents[1]);
  state.counters["small_peak_KiB"] = static_cast<double>(peak[0]);
  state.counters["large_peak_KiB"] = static_cast<double>(peak[1]);
  state.counters["large_vs_small"] = static_cast<double>(peak[1]) / static_cast<double>(peak[0]);
  std::printf(
      "zorvel-cli peak RSS: %llu documents %ld KiB, %llu documents %ld KiB; ratio %.3f "
      "(goal <= 1.1)\n",
      static_cast<unsigned long long>(documents[0]), peak[0],
      static_cast<unsigned long long>(documents[1]), peak[1],
      static_cast<double>(peak[1]) / static_cast<double>(peak[0]));
}
BENCHMARK(BM_CliPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
