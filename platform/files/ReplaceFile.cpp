// SPDX-License-Identifier: MIT
#include "platform/files/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFile(const fs::path& target, std::string_view text, unsigned mode,
                 std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  // A name no one can guess or take first (mkstemp creates it exclusively, mode 0600), in the
  // target's own folder so that the rename stays on one file system.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a file beside " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  const auto fail = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    ::close(fd);
    fs::remove(temp, ec);
    return false;
  };
  // The data reaches the disk before the name points at it, so a crash leaves the old file or
  // the new one, never an empty one.
  if (!WriteAll(fd, text)) return fail("cannot write " + temp);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("cannot set the mode of " + temp);
  if (::fsync(fd) != 0) return fail("cannot write " + temp + " to disk");
  if (::close(fd) != 0) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    fs::remove(temp, ec);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    *error = "cannot replace " + target.string() + ": " + std::strerror(errno);
    fs::remove(temp, ec);
    return false;
  }
  // And the folder, so that the new name itself survives a crash.
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace platform::files
