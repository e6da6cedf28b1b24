// SPDX-License-Identifier: MIT
// zorvel-driver-check: loads a driver component and checks it against the interface
// (docs/driver-interface.md), one rule at a time, each in a child process so that a component
// that crashes or hangs is reported instead of taking the tool down. Prints a table of the
// rules; exits 0 only when every rule holds.
//
// The texts are English: this is a tool for driver developers, read beside the interface
// document, and what it names (members, DISPIDs, statuses) are the interface's own words.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/automation/Registry.h"
#include "tools/driver-check/Checks.h"

namespace {

using drivercheck::Component;
using drivercheck::Reporter;
using drivercheck::Rule;

constexpr int kExitHolds = 0;
constexpr int kExitFails = 1;
// Also returned when the registry lookup yields no library or the file cannot be read, so status 1
// keeps meaning that a rule did not hold.
constexpr int kExitUsage = 2;

struct Options {
  std::string library;
  std::string classId;
  std::string progId;
  int cycles = 1000;
  int timeoutSeconds = 120;
  double callTimeoutSeconds = 30;
  bool deviceAttached = true;
};

const char kUsage[] =
    "usage: zorvel-driver-check [options] LIBRARY.so\n"
    "       zorvel-driver-check [options] --progid NAME\n"
    "Checks a driver component against the Zorvel driver interface and prints which rules\n"
    "hold. Exit status: 0 every rule holds, 1 a rule does not hold, 2 usage error or a\n"
    "library or ProgID that cannot be found.\n"
    "  --progid NAME       the component the registry names NAME (as zorvel would find it)\n"
    "  --class-id ID       the class identifier passed to zv_create_object (default: the\n"
    "                      registry entry's with --progid, else empty)\n"
    "  --device none       no register is attached: check everything that needs none and\n"
    "                      say what was not checked (default: attached, the driver's own\n"
    "                      settings name a device that answers)\n"
    "  --cycles N          create/release cycles of the leak rule (default 1000)\n"
    "  --call-timeout S    seconds one call may take before it counts as hung (default 30;\n"
    "                      fractions allowed)\n"
    "  --timeout S         seconds each rule may take before it counts as hung (default 120)\n"
    "  --version           print the version and exit\n"
    "  --help              print this help and exit\n"
    "The interface: /usr/share/doc/zorvel/driver-interface.md.gz; zorvel-driver-check(1).\n";

// Writes *out only on success. Empty text, trailing characters ("12x") and values outside
// low..high are refused; strtol clamps an overflowing number to the limits of long, so the range
// test refuses that too.
bool Number(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

bool Seconds(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !(v >= 0.01 && v <= 86400)) return false;
  *out = v;
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(kExitHolds);
    } else if (a == "--version") {
      std::printf("zorvel-driver-check %s (driver interface ABI version %u)\n", ZORVEL_VERSION,
                  ZV_ABI_VERSION);
      std::exit(kExitHolds);
    } else if (a == "--device" && hasValue) {
      const std::string v = argv[++i];
      if (v != "none" && v != "attached") return false;
      o->deviceAttached = v == "attached";
    } else if (a == "--call-timeout" && hasValue) {
      if (!Seconds(argv[++i], &o->callTimeoutSeconds)) return false;
    } else if (a == "--progid" && hasValue) {
      o->progId = argv[++i];
    } else if (a == "--class-id" && hasValue) {
      o->classId = argv[++i];
    } else if (a == "--cycles" && hasValue) {
      if (!Number(argv[++i], 1, 10000000, &o->cycles)) return false;
    } else if (a == "--timeout" && hasValue) {
      if (!Number(argv[++i], 1, 86400, &o->timeoutSeconds)) return false;
    } else if (!a.empty() && a[0] != '-' && o->library.empty()) {
      o->library = a;
    } else {
      return false;
    }
  }
  return o->library.empty() != o->progId.empty();
}

// What the parent gathers about one rule. A rule can reach its end and still not hold, so ran and
// holds are kept apart: main counts a false ran towards the no-crash row.
struct Verdict {
  bool holds = true;
  bool ran = false;  // the rule reached its end (no crash, no hang)
  std::vector<std::string> findings;
  std::vector<std::string> notes;  // told, but breaking nothing
};

// Writes one message as a line; texts from a component hold no line breaks worth keeping.
void Send(int fd, char tag, const std::string& text) {
  std::string line(1, tag);
  line += ' ';
  // A line break inside the text would split the message in two, and the parent would take the
  // first character of the remainder for a tag.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  // write may take only part of the line or be interrupted by a signal, so it goes on from where
  // it stopped.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The child's side: load the library, run the rule, tell the parent everything through fd.
[[noreturn]] void RunChild(const Options& o, const Rule& rule, int fd) {
  Component c;
  c.classId = o.classId;
  c.library = o.library;
  c.deviceAttached = o.deviceAttached;
  if (rule.loadsComponent) {
    Send(fd, 'c', "dlopen");
    void* handle = ::dlopen(o.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      Send(fd, 'f', std::string("the library cannot be loaded: ") + (why ? why : "?"));
      Send(fd, 'd', "");
      ::_exit(0);
    }
    c.create = reinterpret_cast<zv_create_object_fn>(::dlsym(handle, ZV_CREATE_OBJECT_SYMBOL));
  }
  if (rule.loadsComponent && !c.create) {
    Send(fd, 'f', "the library exports no zv_create_object");
    Send(fd, 'd', "");
    ::_exit(0);
  }
  Reporter r{[fd](const std::string& what) { Send(fd, 'c', what); },
             [fd](const std::string& what) { Send(fd, 'f', what); },
             [fd](const std::string& what) { Send(fd, 'n', what); }};
  rule.check(c, r);
  Send(fd, 'd', "");
  ::_exit(0);
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string WaitText(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return "signal " + std::to_string(WTERMSIG(status)) +
           (name ? std::string(" (") + name + ")" : "");
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

Verdict RunRule(const Options& o, const Rule& rule) {
  Verdict v;
  int fds[2];
  if (::pipe(fds) != 0) {
    v.holds = false;
    v.findings.push_back(std::string("no pipe: ") + std::strerror(errno));
    return v;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    v.holds = false;
    v.findings.push_back(std::string("no child process: ") + std::strerror(errno));
    ::close(fds[0]);
    ::close(fds[1]);
    return v;
  }
  if (pid == 0) {
    ::close(fds[0]);
    RunChild(o, rule, fds[1]);
  }
  ::close(fds[1]);

  std::string pending, lastCall;
  bool hung = false;
  bool callHung = false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(o.timeoutSeconds);
  const auto callLimit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(o.callTimeoutSeconds));
  // Each call's limit starts when the child says it is about to make it.
  auto callDeadline = Clock::now() + callLimit;
  for (;;) {
    const auto now = Clock::now();
    const auto until = std::min(deadline, callDeadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (left.count() <= 0) {
      hung = true;
      callHung = callDeadline <= deadline;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // a limit is reached: told at the top of the loop
    if (ready < 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is gone
    pending.append(buf, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (line.size() < 2) continue;
      const std::string text = line.substr(2);
      switch (line[0]) {
        case 'c':
          lastCall = text;
          callDeadline = Clock::now() + callLimit;
          break;
        case 'f':
          v.findings.push_back(text);
          break;
        case 'n':
          v.notes.push_back(text);
          break;
        case 'd':
          v.ran = true;
          break;
        default:
          break;
      }
    }
  }
  ::close(fds[0]);
  if (hung) ::kill(pid, SIGKILL);  // our own child, by its id
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung && callHung) {
    v.ran = false;
    v.findings.push_back((lastCall.empty() ? std::string("its start") : lastCall) +
                         " did not return within " + SecondsText(o.callTimeoutSeconds) + " s");
  } else if (hung) {
    v.ran = false;
    v.findings.push_back("did not finish within " + std::to_string(o.timeoutSeconds) +
                         " s; it was at " + (lastCall.empty() ? "its start" : lastCall));
  } else if (!v.ran) {
    v.findings.push_back("the component crashed the program (" + WaitText(status) + ") in " +
                         (lastCall.empty() ? "its start" : lastCall));
  }
  v.holds = v.ran && v.findings.empty();
  return v;
}

void PrintRow(const char* name, bool holds, const std::string& description,
              const std::vector<std::string>& findings,
              const std::vector<std::string>& notes = {}) {
  std::printf("  %-12s %-6s %s\n", name, holds ? "holds" : "FAILS", description.c_str());
  for (const std::string& note : notes) std::printf("  %-12s %-6s   %s\n", "", "", note.c_str());
  const size_t shown = findings.size() > 20 ? 20 : findings.size();
  for (size_t i = 0; i < shown; ++i)
    std::printf("  %-12s %-6s - %s\n", "", "", findings[i].c_str());
  if (findings.size() > shown)
    std::printf("  %-12s %-6s - and %zu more\n", "", "", findings.size() - shown);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::string source;
  std::vector<std::string> refused;
  if (!o.progId.empty()) {
    std::string why;
    auto entry = platform::automation::ComponentRegistry::Lookup(o.progId, &why, &refused);
    if (!entry) {
      for (const std::string& refusal : refused)
        if (refusal != why) std::cerr << "zorvel-driver-check: refused: " << refusal << "\n";
      std::cerr << "zorvel-driver-check: " << o.progId << ": " << why << "\n";
      return kExitUsage;
    }
    if (entry->inprocServer.empty()) {
      std::cerr << "zorvel-driver-check: " << o.progId << " names no component library ("
                << entry->sourceFile.string() << ")\n";
      return kExitUsage;
    }
    o.library = entry->inprocServer;
    if (o.classId.empty()) o.classId = entry->classId;
    source = " (" + o.progId + ", entry " + entry->sourceFile.string() + ")";
  } else if (o.library.find('/') == std::string::npos) {
    // dlopen would search the library path for a bare name; the file named is what is meant.
    o.library = "./" + o.library;
  }
  if (::access(o.library.c_str(), R_OK) != 0) {
    std::cerr << "zorvel-driver-check: " << o.library << ": " << std::strerror(errno) << "\n";
    return kExitUsage;
  }

  std::printf("zorvel-driver-check: %s%s\n", o.library.c_str(), source.c_str());
  std::printf("  class id: %s\n", o.classId.empty() ? "(none)" : o.classId.c_str());
  // The utility passes over a refused entry to the next folder's: the library checked here
  // is then not the one that entry named.
  for (const std::string& refusal : refused) std::printf("  refused: %s\n", refusal.c_str());
  if (!o.deviceAttached) std::printf("  device: none attached (--device none)\n");
  std::printf("\n");
  std::printf("  %-12s %-6s %s\n", "rule", "result", "what it asks");

  int failed = 0;
  bool crashed = false;
  std::vector<std::string> crashes;
  const std::vector<Rule> rules = drivercheck::Rules(o.cycles);
  bool loaded = true;
  for (const Rule& rule : rules) {
    std::string description = rule.description;
    if (std::strcmp(rule.name, "cycles") == 0)
      description = std::to_string(o.cycles) + " " + description;
    // The symbol table is read from the file, whether the component loads or not.
    if (!loaded && rule.loadsComponent) {
      PrintRow(rule.name, false, description, {"not checked: the component does not load"});
      ++failed;
      continue;
    }
    Verdict v = RunRule(o, rule);
    if (!v.ran) {
      crashed = true;
      crashes.push_back(std::string(rule.name) + ": " + v.findings.back());
    }
    if (!v.holds) ++failed;
    if (!v.holds && std::strcmp(rule.name, "load") == 0) loaded = false;
    PrintRow(rule.name, v.holds, description, v.findings, v.notes);
  }
  PrintRow("no-crash", !crashed, "no call crashes or hangs the program", crashes);
  if (crashed) ++failed;
  const int total = static_cast<int>(rules.size()) + 1;
  if (failed == 0) {
    std::printf("\nall %d rules hold%s\n", total,
                o.deviceAttached ? "" : "; what needs a device was not checked (--device none)");
    return kExitHolds;
  }
  std::printf("\n%d of %d rules %s\n", failed, total,
              failed == 1 ? "does not hold" : "do not hold");
  return kExitFails;
}
