// SPDX-License-Identifier: MIT
#include "platform/files/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "platform/files/RegularFile.h"

namespace platform::files {

namespace fs = std::filesystem;

namespace {

// The system's reason, in the words the user reads.
std::string Reason(int error) { return RefusalText(FileRefusal::Failed, error); }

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

bool ReplaceFile(const fs::path& target, std::string_view text, unsigned mode, std::string* error) {
  return ReplaceFile(
      target, [&](const TextWriter& write) { return write(text); }, mode, error);
}

bool ReplaceFile(const fs::path& target, const std::function<bool(const TextWriter&)>& produce,
                 unsigned mode, std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  // A name no one can guess or take first (mkstemp creates it exclusively, mode 0600), in the
  // target's own folder so that the rename stays on one file system.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "нельзя создать файл в папке файла " + target.string() + ": " + Reason(errno);
    return false;
  }
  std::error_code ec;
  const auto fail = [&](const std::string& what) {
    *error = what + ": " + Reason(errno);
    ::close(fd);
    fs::remove(temp, ec);
    return false;
  };
  // The data reaches the disk before the name points at it, so a crash leaves the old file or
  // the new one, never an empty one.
  // Named by the file the user knows; the temporary one beside it is gone again.
  const std::string named = target.string();
  bool written = true;
  const bool made = produce([&](std::string_view piece) {
    written = written && WriteAll(fd, piece);
    return written;
  });
  if (!written || !made) {
    if (written) errno = EIO;
    return fail("не записан файл " + named);
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("не заданы права файла " + named);
  if (::fsync(fd) != 0) return fail("файл " + named + " не записан на диск");
  if (::close(fd) != 0) {
    *error = "не записан файл " + named + ": " + Reason(errno);
    fs::remove(temp, ec);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    *error = "не заменен файл " + named + ": " + Reason(errno);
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
