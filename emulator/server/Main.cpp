// SPDX-License-Identifier: MIT
// kkm-emulator: the emulated cash register with its EKLZ, served over a pseudo-terminal or a
// TCP port for the driver to connect to.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    "  --version          показать версию пакета и выйти\n"
    "  -h, --help         показать эту справку\n"
    "\n"
    "Работает до сигнала SIGINT или SIGTERM. Код выхода: 0 после остановки, 1 - обслуживать\n"
    "не удалось, 2 - неверные параметры или непригодный сценарий. Подробно: man kkm-emulator.\n";

emulator::server::Server* gServer = nullptr;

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

void Log(const std::string& line) { std::fprintf(stderr, "kkm-emulator: %s\n", line.c_str()); }

bool ParsePort(const char* text, int* port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || end == text || v < 0 || v > 65535) return false;
  *port = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false;
  int port = -1;
  std::string bind = "127.0.0.1";
  std::string scenarioPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::fputs("kkm-emulator " ZORVEL_VERSION "\n", stdout);
      return 0;
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--tcp") {
      const char* v = value("--tcp");
      if (!v || !ParsePort(v, &port)) return Usage("--tcp: нужен номер порта от 0 до 65535");
    } else if (a == "--bind") {
      const char* v = value("--bind");
      if (!v || !*v) return Usage("--bind: нужен адрес");
      bind = v;
    } else if (a == "--scenario") {
      const char* v = value("--scenario");
      if (!v || !*v) return Usage("--scenario: нужен файл сценария");
      scenarioPath = v;
    } else {
      return Usage("неизвестный параметр " + Printable(a));
    }
  }
  if (pty == (port >= 0)) return Usage("нужен один из параметров: --pty или --tcp ПОРТ");

  emulator::Scenario scenario;
  if (!scenarioPath.empty()) {
    try {
      scenario = emulator::LoadScenario(scenarioPath);
    } catch (const std::exception& e) {
      Log(e.what());
      return 2;
    }
  }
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
  if (pty) {
    if (!server.OpenPty(&ready, &error)) {
      Log(error);
      return 1;
    }
  } else {
    std::string bound;
    if (!server.Listen(bind, port, &bound, &error)) {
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

  // The ready line is the address alone, for the programs that start the emulator and read it;
  // a person at a terminal is told the rest on stderr.
  std::printf("%s\n", ready.c_str());
  std::fflush(stdout);
  if (::isatty(STDERR_FILENO)) {
    Log(std::string("ККМ готова: ") + (pty ? "FISKOLAN_DEVICE=serial:" : "zorvel-cli --device ") +
        ready + "; остановка: Ctrl+C");
  }
  int status = server.Run();
  gServer = nullptr;
  std::string stopped = "остановлен, обменов: " + std::to_string(server.Exchanges());
  if (server.Refused() > 0) stopped += ", отказано клиентам: " + std::to_string(server.Refused());
  Log(stopped);
  return status;
}
