// SPDX-License-Identifier: MIT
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
#include "link/Frame.h"
#include "platform/automation/Runtime.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace id = driver::dispid;
namespace fs = std::filesystem;

using fiskolantest::WriteFile;

// kkm-emulator on a free TCP port, stopped by its pid.
struct Server {
  fiskolantest::EmulatorProcess process;
  std::string address;
  explicit Server(const std::string& scenario)
      : process({"--tcp", "0", "--scenario", scenario}), address(process.ReadyLine()) {
    if (address.rfind("tcp://", 0) != 0) throw std::runtime_error("kkm-emulator not ready");
  }
  int Port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }
  // Peak resident memory (VmHWM) in KiB.
  long PeakKiB() const {
    std::ifstream in("/proc/" + std::to_string(process.Pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
};

// The real driver library through the utility's client, switched on at the given address.
struct Driver {
  fiskolantest::DriverUnderTest under;
  driver::FiscalDriver& d;
  explicit Driver(const std::string& address) : under(address), d(*under) {
    d.PutBool(id::DeviceOn, true);
    if (d.GetI4(id::ErrorCode) != 0) throw std::runtime_error(d.GetText(id::ErrorText));
  }
  ~Driver() { d.PutBool(id::DeviceOn, false); }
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
  Driver drv("emulator:" + WriteFile(f.Path() / "s.json", kSmallScenario));
  ExchangeLoop(state, drv.d);
}
BENCHMARK(BM_DriverInProcess)->UseRealTime();

void BM_DriverTcp(benchmark::State& state) {
  testsupport::TempDir f;
  Server server(WriteFile(f.Path() / "s.json", kSmallScenario));
  Driver drv(server.address);
  ExchangeLoop(state, drv.d);
}
BENCHMARK(BM_DriverTcp)->UseRealTime();

// The same request frame on a plain socket, the reply read whole: what the wire and the
// emulator cost without the driver.
void BM_BareTcpClient(benchmark::State& state) {
  testsupport::TempDir f;
  Server server(WriteFile(f.Path() / "s.json", kSmallScenario));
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
    std::vector<uint8_t> frame = zvlink::EncodeFrame(++seq, std::vector<uint8_t>{63});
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
  std::string scenario = WriteFile(f.Path() / "s.json", R"({"journal": {"seed": 5, "shifts": 4,
      "receipts_per_shift": [25, 25]}, "faults": {"baud": 115200}})");
  emulator::Device twin(emulator::LoadScenario(scenario));
  int shift = twin.GetJournal().Shifts()[1].number;
  std::string request =
      "175032" + driver::FormatDecimalByte(shift / 256) + driver::FormatDecimalByte(shift % 256);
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
  std::string scenario = WriteFile(
      f.Path() / "s.json", "{\"journal\": {\"seed\": 9, \"shifts\": " + std::to_string(shifts) +
                               ", \"receipts_per_shift\": [15, 21]}}");
  emulator::Device twin(emulator::LoadScenario(scenario));
  uint64_t documents = twin.GetJournal().DocumentCount();
  uint32_t last = twin.GetJournal().LastKpk();
  int shift = twin.GetJournal().Shifts().back().number;
  std::string tape =
      "175032" + driver::FormatDecimalByte(shift / 256) + driver::FormatDecimalByte(shift % 256);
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
      for (int n = 0; reply.size() >= 6 && driver::ReadDecimalByte(reply, 3) != 218 && n < 100000;
           ++n) {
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
BENCHMARK(BM_EmulatorPeakMemory)
    ->Arg(51)
    ->Arg(5139)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
