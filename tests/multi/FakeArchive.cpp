// SPDX-License-Identifier: MIT
// A stand-in for "zorvel-cli archive DIR --subfolder --progress-fd 3" that the supervisor's
// tests start: it speaks the progress pipe as the real child does and ends as its device
// address says, "emulator:KIND/ID": whole, short, hang, crash, silent-exit, slow (until a
// stop signal), signalled (says "failed", exits as a stop signal ends a run). Its folder is DIR/ID;
// it counts, in DIR, how many of its kind run at once.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Supervisor.h"

namespace fs = std::filesystem;

namespace {
volatile sig_atomic_t stop = 0;
void OnStop(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string address, dir;
  bool resume = false, subfolder = false;
  int fd = -1;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--device" && i + 1 < args.size())
      address = args[++i];
    else if (args[i] == "archive" && i + 1 < args.size())
      dir = args[++i];
    else if (args[i] == "--progress-fd" && i + 1 < args.size())
      fd = std::stoi(args[++i]);
    else if (args[i] == "--resume")
      resume = true;
    else if (args[i] == "--subfolder")
      subfolder = true;
  }
  if (fd < 0 || !subfolder || !address.starts_with("emulator:")) return 2;
  const std::string named = address.substr(9);
  const std::string kind = named.substr(0, named.find('/'));
  const std::string id = named.substr(named.find('/') + 1);
  const char* password = std::getenv("ZORVEL_DEFAULT_PASSWORD");
  std::fprintf(stderr, "пароль: %s\n", password ? password : "нет");
  std::fflush(stderr);
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  cli::ProgressPipe pipe(fd);
  const fs::path folder = fs::path(dir) / id;
  fs::create_directories(folder);
  pipe.Folder(folder.string());
  const fs::path done = folder / "whole";
  if (resume && fs::exists(done)) {
    pipe.End("already-whole", 10, 10);
    return 0;
  }
  // How many run at once: each is a file of DIR/running while it runs.
  fs::create_directories(fs::path(dir) / "running");
  const fs::path mine = fs::path(dir) / "running" / id;
  std::ofstream(mine).put('1');
  std::size_t together = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(dir) / "running"))
    ++together;
  {
    std::ofstream most(fs::path(dir) / ("together-" + id));
    most << together;
  }
  auto leave = [&](int status) {
    fs::remove(mine);
    return status;
  };

  for (int d = 0; d <= 10; ++d) {
    pipe.Stage("документы", 6, 6, d, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (kind == "short" && d == 4) {
      std::fprintf(stderr, "Результат: (-1) Нет связи с ККМ\n");
      pipe.End("short", 4, 10);
      return leave(1);
    }
    if (kind == "crash" && d == 3) {
      fs::remove(mine);
      ::kill(::getpid(), SIGKILL);
    }
    if (kind == "hang" && d == 2) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  if (kind == "slow") {
    // Beats until the stop, within a bound of its own.
    for (int i = 0; i < 600 && !stop; ++i) {
      pipe.Beat();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pipe.End(stop ? "stopped" : "whole", 10, 10);
    std::fprintf(stderr, "остановлен\n");
    return leave(stop ? 143 : 0);
  }
  if (kind == "signalled") {
    // Says it failed, then ends as a run a stop signal ended does.
    pipe.End("failed", 10, 10);
    return leave(143);
  }
  if (kind == "silent-exit") return leave(0);
  std::ofstream(done).put('1');
  pipe.End("whole", 10, 10);
  return leave(0);
}
