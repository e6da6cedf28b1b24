// How fast the driver carries exchanges, in process and over TCP, beside a bare client that
// sends the same frames on a plain socket; how close a control tape read at 115200 baud comes to
// the wire time of its bytes; how much memory the emulator takes for large journals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "fiskolan/link/Frame.h"
#include "platform/automation/Runtime.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace id = driver::dispid;
namespace fs = std::filesystem;

std::string Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  return p.string();
}

// kkm-emulator on a free TCP port, stopped by its pid.
struct Server {
  pid_t pid = -1;
  std::string address;
  explicit Server(const std::string& scenario) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(fds[0]);
      ::execl(KKM_EMULATOR, KKM_EMULATOR, "--tcp", "0", "--scenario", scenario.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      address += c;
    }
    ::close(fds[0]);
    if (address.rfind("tcp://", 0) != 0) throw std::runtime_error("kkm-emulator not ready");
  }
  int Port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }
  // Peak resident memory (VmHWM) in KiB.
  long PeakKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, WNOHANG);
  }
};

// The real driver library through the utility's client, on the given address.
struct Driver {
  testsupport::TempDir folder;
  driver::FiscalDriver d;
  explicit Driver(const std::string& address) {
    fs::create_directories(folder.Path() / "registry");
    Write(folder.Path() / "registry" / "AddIn.Fiskolan.component",
          std::string("progid=AddIn.Fiskolan\nclsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\ninproc=") +
              FISKOLAN_LIBRARY + "\n");
    ::chmod((folder.Path() / "registry" / "AddIn.Fiskolan.component").c_str(), 0644);
    ::setenv("ZORVEL_COMPONENT_REGISTRY", (folder.Path() / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    ::setenv("FISKOLAN_DEVICE", address.c_str(), 1);
    ::unsetenv("FISKOLAN_TRACE");
    std::string error;
    platform::automation::Runtime::Initialize(&error);
    if (!d.Create(&error)) throw std::runtime_error(error);
    d.PutBool(id::DeviceOn, true);
    if (d.GetI4(id::ErrorCode) != 0) throw std::runtime_error(d.GetText(id::ErrorText));
  }
  ~Driver() {
    d.PutBool(id::DeviceOn, false);
    d.Release();
  }
};

const char kSmallScenario[] = R"({"journal": {"seed": 3, "shifts": 20}})";

void ExchangeLoop(benchmark::State& state, driver::FiscalDriver& d) {
  for (auto _ : state) {
    std::string reply = driver::Exchange(d, "063");
    if (reply.size() != 129) {
      state.SkipWithError("short reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DriverInProcess(benchmark::State& state) {
  testsupport::TempDir f;
  Driver drv("emulator:" + Write(f.Path() / "s.json", kSmallScenario));
  ExchangeLoop(state, drv.d);
}
BENCHMARK(BM_DriverInProcess)->UseRealTime();

void BM_DriverTcp(benchmark::State& state) {
  testsupport::TempDir f;
  Server server(Write(f.Path() / "s.json", kSmallScenario));
  Driver drv(server.address);
  ExchangeLoop(state, drv.d);
}
BENCHMARK(BM_DriverTcp)->UseRealTime();

// The same request frame on a plain socket, the reply read whole: what the wire and the
// emulator cost without the driver.
void BM_BareTcpClient(benchmark::State& state) {
  testsupport::TempDir f;
  Server server(Write(f.Path() / "s.json", kSmallScenario));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect");
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t seq = 0;
  std::vector<uint8_t> buffer(2048);
  for (auto _ : state) {
    std::vector<uint8_t> frame = fiskolan::link::EncodeFrame(++seq, std::vector<uint8_t>{63});
    if (::send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) break;
    size_t got = 0, need = 4;
    while (got < need) {
      ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got >= 4) need = 4 + ((buffer[2] << 8) | buffer[3]) + 2;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareTcpClient)->UseRealTime();

// One shift's control tape read through the driver over TCP, every reply byte paced at
// 115200 baud, against the time its bytes take on such a line.
void BM_ControlTapeAt115200(benchmark::State& state) {
  testsupport::TempDir f;
  std::string scenario = Write(f.Path() / "s.json", R"({"journal": {"seed": 5, "shifts": 4,
      "receipts_per_shift": [25, 25]}, "faults": {"baud": 115200}})");
  emulator::Device twin(emulator::LoadScenario(scenario));
  int shift = twin.GetJournal().Shifts()[1].number;
  std::string request = "175032" + driver::FormatDecimalByte(shift / 256) +
                        driver::FormatDecimalByte(shift % 256);
  Server server(scenario);
  Driver drv(server.address);
  drv.d.PutText(id::AccessPassword, "30");
  drv.d.PutI4(id::Mode, 6);
  drv.d.Call(id::EnterMode);
  double wireSeconds = 0;
  int64_t blocks = 0;
  for (auto _ : state) {
    uint64_t bytes = 0;
    auto exchange = [&](const std::string& command) {
      std::string reply = driver::Exchange(drv.d, command);
      bytes += (command.size() / 3 + 6) + (reply.size() / 3 + 6);  // both frames
      return reply;
    };
    std::string reply = exchange(request);
    int64_t n = 0;
    while (reply.size() >= 6 && driver::ReadDecimalByte(reply, 3) != 218 && n < 100000) {
      ++n;
      reply = exchange("175005");
    }
    exchange("175006");
    if (n == 0) {
      state.SkipWithError("the report was refused");
      break;
    }
    blocks = n;
    wireSeconds += static_cast<double>(bytes) * 10.0 / 115200.0;
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["wire_ms"] =
      benchmark::Counter(wireSeconds * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ControlTapeAt115200)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Peak memory of kkm-emulator with a journal of about 1,000 and 100,000 documents, after it
// has answered the EKLZ state, the last document by its KPK number and one shift's tape.
void BM_EmulatorPeakMemory(benchmark::State& state) {
  testsupport::TempDir f;
  int shifts = static_cast<int>(state.range(0));
  std::string scenario = Write(f.Path() / "s.json",
                               "{\"journal\": {\"seed\": 9, \"shifts\": " + std::to_string(shifts) +
                                   ", \"receipts_per_shift\": [15, 21]}}");
  emulator::Device twin(emulator::LoadScenario(scenario));
  uint64_t documents = twin.GetJournal().DocumentCount();
  uint32_t last = twin.GetJournal().LastKpk();
  int shift = twin.GetJournal().Shifts().back().number;
  std::string tape = "175032" + driver::FormatDecimalByte(shift / 256) +
                     driver::FormatDecimalByte(shift % 256);
  long peak = 0;
  for (auto _ : state) {
    Server server(scenario);
    Driver drv(server.address);
    driver::Exchange(drv.d, "174");
    drv.d.PutText(id::AccessPassword, "30");
    drv.d.PutI4(id::Mode, 6);
    drv.d.Call(id::EnterMode);
    std::string kpk;
    for (uint32_t div : {1000000u, 10000u, 100u, 1u}) {
      kpk += driver::FormatBcdByte(static_cast<int32_t>(last / div % 100));
    }
    for (const std::string& r : {"175033" + kpk, tape}) {
      std::string reply = driver::Exchange(drv.d, r);
      for (int n = 0; reply.size() >= 6 && driver::ReadDecimalByte(reply, 3) != 218 && n < 100000; ++n) {
        reply = driver::Exchange(drv.d, "175005");
      }
      driver::Exchange(drv.d, "175006");
    }
    if (drv.d.GetI4(id::ErrorCode) != 0) state.SkipWithError("a reading failed");
    peak = server.PeakKiB();
  }
  state.counters["documents"] = static_cast<double>(documents);
  state.counters["peak_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_EmulatorPeakMemory)->Arg(51)->Arg(5139)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
