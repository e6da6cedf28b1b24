// SPDX-License-Identifier: MIT
#include "archive/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/RegularFile.h"

namespace archive {

std::string SystemError(int error) { return platform::files::ErrnoText(error); }

int OpenRegularForReading(const std::string& path, uint64_t& size, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP)
      problem = path + ": это символьная ссылка, а не файл архива";
    else if (errno == ENOENT)
      problem = path + ": файла нет";
    else
      problem = path + ": " + SystemError(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = path + ": это не обычный файл";
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& text,
                     std::string& problem) {
  uint64_t size = 0;
  const int fd = OpenRegularForReading(path, size, problem);
  if (fd < 0) return false;
  if (size > maxBytes) {
    problem = path + ": файл больше предела в " + std::to_string(maxBytes) + " байт";
    ::close(fd);
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = path + ": " + SystemError(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The file grew while it was read: what is past the limit is not taken.
    if (text.size() > maxBytes) {
      problem = path + ": файл больше предела в " + std::to_string(maxBytes) + " байт";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool HashFileRange(const std::string& path, uint64_t from, uint64_t to, Sha256& sha,
                   std::string& problem) {
  if (to <= from) return true;
  uint64_t size = 0;
  const int fd = OpenRegularForReading(path, size, problem);
  if (fd < 0) return false;
  if (size < to) {
    problem = path + ": файл короче, чем записано в manifest.json (" + std::to_string(size) +
              " байт вместо " + std::to_string(to) + ")";
    ::close(fd);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  uint64_t at = from;
  while (at < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), to - at));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      problem = path + ": " + (got < 0 ? SystemError(errno) : std::string("файл укоротился"));
      ::close(fd);
      return false;
    }
    sha.Update(buffer.data(), static_cast<std::size_t>(got));
    at += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return true;
}

std::optional<uint64_t> RegularFileSize(const std::string& path, std::string& problem) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) problem = path + ": " + SystemError(errno);
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode))
    problem = path + ": это символьная ссылка, а не файл архива";
  else if (!S_ISREG(st.st_mode))
    problem = path + ": это не обычный файл";
  else
    return static_cast<uint64_t>(st.st_size);
  return std::nullopt;
}

bool SyncFile(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fdatasync(fd) != 0) {
    problem = path + ": не удалось записать файл на диск: " + SystemError(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

bool TruncateFile(const std::string& path, uint64_t size, std::string& problem) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) {
    problem = path + ": не удалось укоротить файл: " + SystemError(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

bool WriteFileAtomically(const std::string& dir, const std::string& name, const std::string& text,
                         std::string& problem) {
  return WriteFileAtomically(
      dir, name, [&](const PieceWriter& write) { return write(text); }, problem);
}

bool WriteFileAtomically(const std::string& dir, const std::string& name,
                         const std::function<bool(const PieceWriter&)>& produce,
                         std::string& problem) {
  const std::string path = dir + "/" + name;
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem = temporary + ": " + SystemError(errno);
    return false;
  }
  auto fail = [&](int error) {
    problem = temporary + ": " + SystemError(error);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  int error = 0;
  auto put = [&](std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  // Small pieces are gathered into writes of about 64 KiB.
  std::string pending;
  constexpr std::size_t kGather = 1 << 16;
  const bool made = produce([&](std::string_view piece) {
    if (error) return false;
    if (pending.size() + piece.size() < kGather) {
      pending.append(piece);
      return true;
    }
    if (!put(pending)) return false;
    pending.clear();
    if (piece.size() >= kGather) return put(piece);
    pending.append(piece);
    return true;
  });
  if (error || (made && !put(pending))) return fail(error);
  if (!made) {
    if (problem.empty()) problem = temporary + ": текст файла не составлен";
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    problem = path + ": " + SystemError(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk only with the folder.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace archive
