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

// Printed to stdout for --help and to stderr behind a problem message. The exit statuses it lists
// are the values main returns, so the two have to change together.
const char kUsage[] =
    "Usage: kkm-emulator (--pty | --tcp PORT) [--bind ADDRESS] [--scenario FILE]\n"
    "\n"
    "Runs the emulated cash register (KKM) with its EKLZ and serves it to the driver.\n"
    "\n"
    "  --pty              serve on a new pseudo-terminal; its path is printed as the ready\n"
    "                     line (connect with FISKOLAN_DEVICE=serial:PATH)\n"
    "  --tcp PORT         serve on a TCP port, 0 for a free one; the ready line is the\n"
    "                     address to connect to, e.g. tcp://127.0.0.1:7778\n"
    "  --bind ADDRESS     the address to listen on (default 127.0.0.1). Only an explicit\n"
    "                     address makes the register reachable from other machines\n"
    "  --scenario FILE    shape the register, its journal and the link faults with a\n"
    "                     scenario file (JSON; see docs/scenarios.md)\n"
    "  --version          print the package version and exit\n"
    "  -h, --help         show this text\n"
    "\n"
    "The program runs until it receives SIGINT or SIGTERM. Exit status: 0 after a stop,\n"
    "1 when serving failed, 2 for wrong options or an unusable scenario.\n";

// A signal handler receives no context of its own, so the server is reached through this pointer.
// It is null except while main has an opened server to run.
emulator::server::Server* gServer = nullptr;

// Stop only writes one byte to a non-blocking pipe, which is allowed inside a signal handler. The
// poll in Run wakes on that byte and Run returns 0.
void OnSignal(int) {
  if (gServer) gServer->Stop();
}

int Usage(const char* problem) {
  std::fprintf(stderr, "kkm-emulator: %s\n\n%s", problem, kUsage);
  return 2;
}

// Accepts a whole decimal number from 0 to 65535 and writes *port only on success. "80x" fails
// because parsing stops at the x, and empty text fails because end never leaves text.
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
  // -1 means --tcp was not given; 0 cannot serve for that, since it asks for a free port.
  int port = -1;
  std::string bind = "127.0.0.1";
  std::string scenarioPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and advances the loop's own i, so the value is not read
    // as an option next. Gives nullptr when the option came last.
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
      if (!v || !ParsePort(v, &port)) return Usage("--tcp needs a port from 0 to 65535");
    } else if (a == "--bind") {
      const char* v = value("--bind");
      if (!v || !*v) return Usage("--bind needs an address");
      bind = v;
    } else if (a == "--scenario") {
      const char* v = value("--scenario");
      if (!v || !*v) return Usage("--scenario needs a file");
      scenarioPath = v;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  // The two sides are equal when both transports were chosen or neither was, so one test refuses
  // both cases.
  if (pty == (port >= 0)) return Usage("give either --pty or --tcp PORT");

  emulator::Scenario scenario;
  if (!scenarioPath.empty()) {
    try {
      scenario = emulator::LoadScenario(scenarioPath);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kkm-emulator: %s\n", e.what());
      return 2;
    }
  }
  // Has to come before the next statement, which moves the scenario away.
  zvlink::LinkFaults faults = emulator::LinkFaultsFor(scenario.faults);
  emulator::Device device(std::move(scenario));
  // The lambda keeps a reference to device, so device must be declared first: it is then destroyed
  // after the server.
  emulator::server::Server server(
      [&device](std::span<const uint8_t> command) { return device.Execute(command); },
      std::move(faults));

  std::string ready, error;
  if (pty) {
    if (!server.OpenPty(&ready, &error)) {
      std::fprintf(stderr, "kkm-emulator: %s\n", error.c_str());
      return 1;
    }
  } else {
    std::string bound;
    if (!server.Listen(bind, port, &bound, &error)) {
      std::fprintf(stderr, "kkm-emulator: %s\n", error.c_str());
      return 1;
    }
    // bound holds the port read back from the socket, so --tcp 0 prints the port actually
    // assigned.
    ready = "tcp://" + bound;
  }

  gServer = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Printed once the line is open and the handlers are in place, so whoever waits for it can
  // connect or send a stop signal at once.
  std::printf("%s\n", ready.c_str());
  // Stdout into a pipe is block-buffered, and Run blocks until stopped; without the flush a
  // waiting parent process would not see the line.
  std::fflush(stdout);
  int status = server.Run();
  gServer = nullptr;
  std::fprintf(stderr, "kkm-emulator: stopped after %llu exchanges\n",
               static_cast<unsigned long long>(server.Exchanges()));
  return status;
}
