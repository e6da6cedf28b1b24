// SPDX-License-Identifier: MIT
#include "fiskolan/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/files/RegularFile.h"

namespace fiskolan {

namespace {
// Commands whose bytes carry the access password: [code, (mode,) length, password...].
constexpr uint8_t kEnterMode = 29;
constexpr uint8_t kLeaveMode = 30;
}  // namespace

Trace::Trace() {
  if (const char* p = std::getenv(kEnvVar); p && *p) path_ = p;
}

void Trace::Line(const std::string& text) const {
  if (path_.empty()) return;
  // A regular file only: a FIFO there would hold every exchange until someone reads it.
  int fd = platform::files::OpenRegularFile(path_, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600,
                                            nullptr);
  if (fd < 0) {
    // Counted as a line that could not be written, and told in the next line that can.
    ++lost_;
    lostError_ = errno;
    return;
  }
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  std::string line = stamp + text + "\n";
  if (lost_ > 0)
    line = stamp + std::string("! строк трассировки не записано: ") + std::to_string(lost_) + " (" +
           platform::files::ErrnoText(lostError_) + ")\n" + line;
  // A line is in the file whole or not at all: what a full disk took of it is cut off again.
  std::size_t written = 0;
  int error = 0;
  for (int interrupted = 0; written < line.size() && error == 0;) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n > 0)
      written += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR && ++interrupted < 100)
      continue;
    else
      error = n < 0 ? errno : ENOSPC;
  }
  if (error == 0) {
    lost_ = 0;
  } else {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (written > 0 && end >= static_cast<off_t>(written) &&
        ::ftruncate(fd, end - static_cast<off_t>(written)) != 0) {
      // The part stays; the line is still counted as lost below.
    }
    ++lost_;
    lostError_ = error;
  }
  ::close(fd);
}

std::string Trace::MaskedCommand(std::span<const uint8_t> command) {
  // From the length byte on, everything is the password: its length is hidden too.
  size_t shown = command.size();
  if (!command.empty() && command[0] == kEnterMode) shown = std::min<size_t>(2, command.size());
  if (!command.empty() && command[0] == kLeaveMode) shown = 1;
  std::string out;
  char group[4];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(group, sizeof group, "%03u", command[i]);
    out += group;
  }
  if (shown < command.size()) out += "***";
  return out;
}

}  // namespace fiskolan
