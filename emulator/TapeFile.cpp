// SPDX-License-Identifier: MIT
#include "emulator/TapeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {
namespace {

// The reason for a path that is there but is no regular file; "" for a regular file.
std::string KindRefusal(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "это папка, а не файл";
  if (S_ISFIFO(st.st_mode)) return "это канал (FIFO), а не обычный файл";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "это устройство, а не обычный файл";
  if (S_ISSOCK(st.st_mode)) return "это сокет, а не обычный файл";
  return "это не обычный файл";
}

std::string ErrnoRefusal(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "нет такой папки";
    case EACCES:
    case EPERM:
      return "нет доступа к файлу";
    case EISDIR:
      return "это папка, а не файл";
    // A FIFO that nobody reads refuses a writer that will not wait.
    case ENXIO:
      return "это канал (FIFO), а не обычный файл";
    case ENOSPC:
      return "нет места на диске";
    case EROFS:
      return "файловая система только для чтения";
    case ELOOP:
      return "слишком много ссылок подряд";
    default:
      return std::string("ошибка системы: ") + std::strerror(error);
  }
}

}  // namespace

std::string TapeFileRefusal(const std::string& path) {
  if (path.empty()) return "имя файла пусто";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    // Writing through it would create whatever file it names.
    return errno == ENOENT ? "ссылка ведет на несуществующий файл" : ErrnoRefusal(errno);
  }
  if (::stat(path.c_str(), &st) == 0) return KindRefusal(st);
  if (errno != ENOENT) return ErrnoRefusal(errno);
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) return ErrnoRefusal(errno);
  if (!S_ISDIR(st.st_mode)) return "нет такой папки";
  return {};
}

std::string AppendTapeLine(const std::string& path, const std::string& line) {
  if (std::string refusal = TapeFileRefusal(path); !refusal.empty()) return refusal;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoRefusal(errno);
  // Looked at again through the descriptor: the path may have been swapped since.
  struct stat st {};
  std::string refusal = ::fstat(fd, &st) != 0 ? ErrnoRefusal(errno) : KindRefusal(st);
  if (refusal.empty()) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        refusal = n < 0 ? ErrnoRefusal(errno) : "файл не принял запись";
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return refusal;
}

}  // namespace emulator
