// SPDX-License-Identifier: MIT
// kkm-emulator: the emulated cash register with its EKLZ, served over a pseudo-terminal or a
// TCP port for the driver to connect to; with --registers, several registers, each in a child
// process of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emulator/Device.h"
#include "emulator/LinkFaults.h"
#include "emulator/Scenario.h"
#include "emulator/server/Server.h"

#ifndef ZORVEL_VERSION
#error "ZORVEL_VERSION must name the package version"
#endif

namespace {

const char kUsage[] =
    "Использование: kkm-emulator (--pty | --tcp ПОРТ) [--bind АДРЕС] [--scenario ФАЙЛ]\n"
    "                            [--registers N [--scenario-for K ФАЙЛ]...]\n"
    "\n"
    "Эмулятор ККМ с ЭКЛЗ для проверки и показа утилиты без настоящей ККМ: обслуживает\n"
    "драйвер ККМ через псевдотерминал или порт TCP.\n"
    "\n"
    "  --pty              обслуживать новый псевдотерминал; первая строка вывода - его\n"
    "                     путь (подключение: FISKOLAN_DEVICE=serial:ПУТЬ)\n"
    "  --tcp ПОРТ         обслуживать порт TCP, 0 - любой свободный; первая строка вывода -\n"
    "                     адрес для подключения, например tcp://127.0.0.1:7778. Клиент\n"
    "                     обслуживается один: пока он подключен, следующему отказывают\n"
    "  --bind АДРЕС       адрес, на котором принимать соединения (по умолчанию 127.0.0.1);\n"
    "                     с других машин эмулятор доступен, только если адрес задан явно\n"
    "  --scenario ФАЙЛ    сценарий (JSON): журнал, состояние ККМ и сбои связи\n"
    "                     (см. /usr/share/doc/zorvel/scenarios.md.gz)\n"
    "  --registers N      обслуживать N ККМ (от 1 до 256), каждую своим процессом, на своем\n"
    "                     псевдотерминале или порту (с ПОРТ не 0 - ПОРТ, ПОРТ+1, ...); у ККМ\n"
    "                     номер K заводской номер, номер ЭКЛЗ и зерно журнала сценария плюс\n"
    "                     K-1. Строка вывода на каждую ККМ по порядку: адрес в виде --device,\n"
    "                     заводской номер и номер ЭКЛЗ через пробел\n"
    "  --scenario-for K ФАЙЛ\n"
    "                     сценарий ККМ номер K вместо --scenario (можно задать несколько раз)\n"
    "  --version          показать версию пакета и выйти\n"
    "  -h, --help         показать эту справку\n"
    "\n"
    "Работает до сигнала SIGINT или SIGTERM (с --registers он останавливает все ККМ). Код\n"
    "выхода: 0 после остановки, 1 - обслуживать не удалось (с --registers: хотя бы одну ККМ),\n"
    "2 - неверные параметры или непригодный сценарий. Подробно: man kkm-emulator.\n";

constexpr int kMaxRegisters = 256;
// Bounds of the waits of the parent of several registers.
constexpr auto kReadyBound = std::chrono::seconds(30);
constexpr auto kStopBound = std::chrono::seconds(5);

emulator::server::Server* gServer = nullptr;
std::string gLogPrefix = "kkm-emulator: ";

// Stop only writes one byte to a non-blocking pipe, which is allowed inside a signal handler. The
// poll in Run wakes on that byte and Run returns 0.
void OnSignal(int) {
  if (gServer) gServer->Stop();
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "kkm-emulator: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

// An option as the user typed it, for a message: control characters as "?", at most 60
// characters.
std::string Printable(const std::string& text) {
  std::string out;
  size_t chars = 0;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80 && chars++ == 60) return out + "…";
    out += u < 0x20 || u == 0x7F ? '?' : c;
  }
  return out;
}

void Log(const std::string& line) {
  std::fprintf(stderr, "%s%s\n", gLogPrefix.c_str(), line.c_str());
}

bool ParseNumber(const char* text, long low, long high, long* into) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == text || v < low || v > high) return false;
  *into = v;
  return true;
}

bool ParsePort(const char* text, int* port) {
  long v = 0;
  if (!ParseNumber(text, 0, 65535, &v)) return false;
  *port = static_cast<int>(v);
  return true;
}

// A number of digits plus n, in as many digits; false when it does not fit.
bool AddToDigits(std::string& digits, long n) {
  for (size_t i = digits.size(); i-- > 0 && n > 0;) {
    const long sum = (digits[i] - '0') + n;
    digits[i] = static_cast<char>('0' + sum % 10);
    n = sum / 10;
  }
  return n == 0;
}

struct Listening {
  bool pty = false;
  std::string bind;
  int port = -1;
};

// Serves one register until a signal. ready receives the line that says where it is served:
// written to readyFd and closed, or printed on standard output when readyFd is -1.
int ServeRegister(emulator::Scenario scenario, const Listening& how, int readyFd,
                  const std::string& readySuffix) {
  const bool many = readyFd >= 0;
  zvlink::LinkFaults faults = emulator::LinkFaultsFor(scenario.faults);
  emulator::Device device(std::move(scenario));
  bool tapeFileFailed = false;
  emulator::server::Server server(
      [&device, &tapeFileFailed](std::span<const uint8_t> command) {
        std::vector<uint8_t> reply = device.Execute(command);
        // Said once: the printouts go on, on the tape in memory.
        if (!tapeFileFailed && !device.TapeFileError().empty()) {
          tapeFileFailed = true;
          Log("лента не записана в файл: " + device.TapeFileError());
        }
        return reply;
      },
      std::move(faults));
  server.SetLog(Log);

  std::string ready, error;
  if (how.pty) {
    if (!server.OpenPty(&ready, &error)) {
      Log(error);
      return 1;
    }
    if (many) ready = "serial:" + ready;
  } else {
    std::string bound;
    if (!server.Listen(how.bind, how.port, &bound, &error)) {
      Log(error);
      return 1;
    }
    ready = "tcp://" + bound;
  }

  gServer = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (many) {
    const std::string line = ready + readySuffix + "\n";
    ssize_t written = ::write(readyFd, line.data(), line.size());
    (void)written;  // a parent that cannot read it stops this register
    ::close(readyFd);
  } else {
    // The ready line is the address alone, for the programs that start the emulator and read
    // it; a person at a terminal is told the rest on stderr.
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);
    if (::isatty(STDERR_FILENO)) {
      Log(std::string("ККМ готова: ") +
          (how.pty ? "FISKOLAN_DEVICE=serial:" : "zorvel-cli --device ") + ready +
          "; остановка: Ctrl+C");
    }
  }
  int status = server.Run();
  gServer = nullptr;
  std::string stopped = "остановлен, обменов: " + std::to_string(server.Exchanges());
  if (server.Refused() > 0) stopped += ", отказано клиентам: " + std::to_string(server.Refused());
  Log(stopped);
  return status;
}

// One child of the parent of several registers.
struct Child {
  pid_t pid = -1;
  int ready = -1;  // read end of its ready line's pipe
  std::string line;
  bool running = false;
  int status = 0;
};

std::string EndText(int status) {
  if (WIFEXITED(status)) return "код выхода " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return name ? std::string("сигнал SIG") + name : "сигнал " + std::to_string(WTERMSIG(status));
  }
  return "неизвестно как";
}

// Reaps the children that have ended; tells of those that ended before a stop was asked.
void Reap(std::vector<Child>& children, bool stopping) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (size_t k = 0; k < children.size(); ++k) {
      Child& c = children[k];
      if (c.pid != pid) continue;
      c.running = false;
      c.status = status;
      if (!stopping) Log("ККМ " + std::to_string(k + 1) + " завершилась: " + EndText(status));
    }
  }
}

// Sends SIGTERM to every child still running, waits for them within a bound, then kills the
// rest by their process ids.
void StopAll(std::vector<Child>& children, sigset_t& wanted) {
  for (Child& c : children)
    if (c.running) ::kill(c.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  for (;;) {
    Reap(children, true);
    bool any = false;
    for (const Child& c : children) any = any || c.running;
    if (!any) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    timespec wait{0, 100 * 1000 * 1000};
    ::sigtimedwait(&wanted, nullptr, &wait);
  }
  for (Child& c : children) {
    if (!c.running) continue;
    Log("ККМ не остановилась за " + std::to_string(kStopBound.count()) + " с и снята");
    ::kill(c.pid, SIGKILL);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    c.running = false;
    c.status = status;
  }
}

// The ready line of a child, within the bound; empty when it ended first.
std::string ReadyLineOf(Child& c, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return {};
    pollfd p{c.ready, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buffer[256];
    const ssize_t r = ::read(c.ready, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    got.append(buffer, static_cast<size_t>(r));
    if (const auto end = got.find('\n'); end != std::string::npos) return got.substr(0, end);
    if (got.size() > 4096) return {};
  }
}

int ServeRegisters(std::vector<emulator::Scenario> scenarios, const Listening& how) {
  // The parent takes its signals when it asks for them, so that none is lost between children.
  sigset_t wanted, old;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &wanted, &old);
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t parent = ::getpid();

  std::vector<Child> children(scenarios.size());
  const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
  bool failed = false;
  for (size_t k = 0; k < scenarios.size() && !failed; ++k) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      Log(std::string("канал не создан: ") + std::strerror(errno));
      failed = true;
      break;
    }
    const emulator::DeviceSettings& d = scenarios[k].device;
    const std::string suffix = " " + d.factoryNumber + " " + d.eklzNumber;
    Listening own = how;
    if (!how.pty && how.port > 0) own.port = how.port + static_cast<int>(k);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (size_t j = 0; j < k; ++j) ::close(children[j].ready);
      // A register outlives no parent: tests and scripts stop the parent alone.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::sigprocmask(SIG_SETMASK, &old, nullptr);
      gLogPrefix = "kkm-emulator: ККМ " + std::to_string(k + 1) + ": ";
      const int status = ServeRegister(std::move(scenarios[k]), own, fds[1], suffix);
      std::fflush(nullptr);
      ::_exit(status);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      Log(std::string("процесс ККМ не запущен: ") + std::strerror(errno));
      failed = true;
      break;
    }
    children[k].pid = pid;
    children[k].ready = fds[0];
    children[k].running = true;
  }
  for (size_t k = 0; k < children.size() && !failed; ++k) {
    children[k].line = ReadyLineOf(children[k], deadline);
    if (children[k].line.empty()) {
      Log("ККМ " + std::to_string(k + 1) + " не готова к работе");
      failed = true;
    }
  }
  for (Child& c : children)
    if (c.ready >= 0) ::close(c.ready);
  if (failed) {
    StopAll(children, wanted);
    return 1;
  }
  for (const Child& c : children) std::printf("%s\n", c.line.c_str());
  std::fflush(stdout);
  if (::isatty(STDERR_FILENO)) {
    Log("ККМ готовы: " + std::to_string(children.size()) + "; остановка: Ctrl+C");
  }

  for (;;) {
    Reap(children, false);
    bool any = false;
    for (const Child& c : children) any = any || c.running;
    if (!any) break;
    timespec wait{1, 0};
    const int signal = ::sigtimedwait(&wanted, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) {
      StopAll(children, wanted);
      break;
    }
  }
  int status = 0;
  for (const Child& c : children)
    if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) status = 1;
  Log("остановлены все ККМ: " + std::to_string(children.size()));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Listening how;
  how.bind = "127.0.0.1";
  std::string scenarioPath;
  long registers = 0;
  std::map<long, std::string> scenarioFor;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::fputs("kkm-emulator " ZORVEL_VERSION "\n", stdout);
      return 0;
    } else if (a == "--pty") {
      how.pty = true;
    } else if (a == "--tcp") {
      const char* v = value();
      if (!v || !ParsePort(v, &how.port)) return Usage("--tcp: нужен номер порта от 0 до 65535");
    } else if (a == "--bind") {
      const char* v = value();
      if (!v || !*v) return Usage("--bind: нужен адрес");
      how.bind = v;
    } else if (a == "--scenario") {
      const char* v = value();
      if (!v || !*v) return Usage("--scenario: нужен файл сценария");
      scenarioPath = v;
    } else if (a == "--registers") {
      const char* v = value();
      if (!v || !ParseNumber(v, 1, kMaxRegisters, &registers))
        return Usage("--registers: нужно число ККМ от 1 до " + std::to_string(kMaxRegisters));
    } else if (a == "--scenario-for") {
      long k = 0;
      const char* v = value();
      if (!v || !ParseNumber(v, 1, kMaxRegisters, &k))
        return Usage("--scenario-for: нужен номер ККМ от 1 до " + std::to_string(kMaxRegisters));
      const char* file = value();
      if (!file || !*file) return Usage("--scenario-for: нужен файл сценария");
      scenarioFor[k] = file;
    } else {
      return Usage("неизвестный параметр " + Printable(a));
    }
  }
  if (how.pty == (how.port >= 0)) return Usage("нужен один из параметров: --pty или --tcp ПОРТ");
  if (!scenarioFor.empty() && registers == 0) return Usage("--scenario-for: только с --registers");
  if (!scenarioFor.empty() && scenarioFor.rbegin()->first > registers)
    return Usage("--scenario-for: ККМ номер " + std::to_string(scenarioFor.rbegin()->first) +
                 " нет, их " + std::to_string(registers));
  if (registers > 0 && how.port > 0 && how.port + registers - 1 > 65535)
    return Usage("--tcp: портов от " + std::to_string(how.port) + " не хватит на " +
                 std::to_string(registers) + " ККМ");

  auto load = [](const std::string& path, emulator::Scenario& into) {
    if (path.empty()) return true;
    try {
      into = emulator::LoadScenario(path);
      return true;
    } catch (const std::exception& e) {
      Log(e.what());
      return false;
    }
  };
  emulator::Scenario common;
  if (!load(scenarioPath, common)) return 2;
  if (registers == 0) return ServeRegister(std::move(common), how, -1, {});

  std::vector<emulator::Scenario> scenarios;
  for (long k = 1; k <= registers; ++k) {
    emulator::Scenario s = common;
    if (auto own = scenarioFor.find(k); own != scenarioFor.end() && !load(own->second, s)) return 2;
    // Each register is a register of its own: its numbers and its journal.
    if (!AddToDigits(s.device.factoryNumber, k - 1) || !AddToDigits(s.device.eklzNumber, k - 1)) {
      Log(s.source + ": заводской номер или номер ЭКЛЗ ККМ " + std::to_string(k) +
          " не умещается в свои разряды");
      return 2;
    }
    s.journal.seed += static_cast<uint64_t>(k - 1);
    scenarios.push_back(std::move(s));
  }
  return ServeRegisters(std::move(scenarios), how);
}
