// SPDX-License-Identifier: MIT
#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

namespace {

// The folder a path's file is in, or is to be created in.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileRefusal RefusalOfErrno(int error, int flags, const std::string& path) {
  struct stat st {};
  switch (error) {
    case ENOENT:
      // A file that was to be created is missing its folder, unless the folder is there and
      // takes no new files (/proc): that is the system's own reason.
      if ((flags & O_CREAT) == 0) return FileRefusal::Missing;
      return ::stat(FolderOf(path).c_str(), &st) == 0 ? FileRefusal::Failed : FileRefusal::NoFolder;
    case ENOTDIR:
      return FileRefusal::Missing;
    case EISDIR:
      return FileRefusal::Folder;
    case ELOOP:
      return (flags & O_NOFOLLOW) ? FileRefusal::Symlink : FileRefusal::Failed;
    default:
      return FileRefusal::Failed;
  }
}

std::string Bound(std::size_t bytes) {
  std::string text = std::to_string(bytes) + " байт";
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0)
    return text + " (" + std::to_string(bytes / kMiB) + " МиБ)";
  if (bytes >= kKiB && bytes % kKiB == 0)
    return text + " (" + std::to_string(bytes / kKiB) + " КиБ)";
  return text;
}

}  // namespace

// Opens and reads regular files only, and puts the reason for a refusal into words. The path's
// kind is checked before the open and the descriptor's kind after it, both through the same
// mapping from mode bits. Reading builds on that open, then holds the content to the caller's
// bound. A refusal and its errno travel together, since the wording for a failed call needs both.
FileRefusal KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileRefusal::None;
  if (S_ISDIR(st.st_mode)) return FileRefusal::Folder;
  if (S_ISFIFO(st.st_mode)) return FileRefusal::Fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileRefusal::Device;
  if (S_ISSOCK(st.st_mode)) return FileRefusal::Socket;
  return FileRefusal::OtherKind;
}

int OpenRegularFile(const std::string& path, int flags, unsigned mode, FileRefusal* refusal,
                    int* error, struct stat* info, ReadOnlyFiles readOnly) {
  FileRefusal refusalSink = FileRefusal::None;
  int errorSink = 0;
  if (!refusal) refusal = &refusalSink;
  if (!error) error = &errorSink;
  *refusal = FileRefusal::None;
  *error = 0;
  if (path.empty() || path.find('\0') != std::string::npos) {
    *refusal = FileRefusal::Missing;
    *error = ENOENT;
    return -1;
  }
  // Looked at before it is opened, since opening a device can act on it; the descriptor is
  // looked at again below, as the path may have been swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (FileRefusal kind = KindOf(st); kind != FileRefusal::None) {
      *refusal = kind;
      return -1;
    }
    if (readOnly == ReadOnlyFiles::Refused && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      *refusal = FileRefusal::ReadOnly;
      return -1;
    }
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    *error = errno;
    *refusal = RefusalOfErrno(errno, flags, path);
    return -1;
  }
  const int fd =
      ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    *error = errno;
    *refusal = RefusalOfErrno(errno, flags, path);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    *refusal = FileRefusal::Failed;
    ::close(fd);
    return -1;
  }
  if (FileRefusal kind = KindOf(st); kind != FileRefusal::None) {
    *refusal = kind;
    ::close(fd);
    return -1;
  }
  // The status flags are the ones just asked for (F_SETFL leaves the access mode and the
  // creation flags alone), so they need not be read back first.
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (info) *info = st;
  return fd;
}

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  FileRead result;
  const int fd = OpenRegularFile(path, O_RDONLY, 0, &result.refusal, &result.error, &result.info);
  if (fd < 0) return result;
  // The sign is tested first because a negative size would become huge when cast. This early exit
  // spares reading a file already known to be too large.
  if (result.info.st_size > 0 && static_cast<std::size_t>(result.info.st_size) > maxBytes) {
    result.refusal = FileRefusal::TooLarge;
    ::close(fd);
    return result;
  }
  // The size fstat gave is not trusted: the file may grow while it is read, and some files
  // (those under /proc) say 0 and still hold text. One byte past the bound tells.
  char buffer[16384];
  for (;;) {
    // Room stays at least 1, as the loop ends once the text passes maxBytes. With maxBytes 10, the
    // first read asks for 11; if 10 arrive, the next asks for 1, and getting 0 means the file fits
    // while getting 1 means it is too large.
    const std::size_t room = maxBytes + 1 - result.text.size();
    const ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      result.refusal = FileRefusal::Failed;
      break;
    }
    if (n == 0) break;
    result.text.append(buffer, static_cast<std::size_t>(n));
    if (result.text.size() > maxBytes) {
      result.refusal = FileRefusal::TooLarge;
      break;
    }
  }
  ::close(fd);
  // A failure midway leaves part of the file in text; it is dropped so that no caller takes it for
  // the whole.
  if (!result.Ok()) result.text.clear();
  return result;
}

std::string RefusalText(FileRefusal refusal, int error, std::size_t maxBytes) {
  switch (refusal) {
    case FileRefusal::None:
      return {};
    case FileRefusal::Missing:
      return "файл не найден";
    case FileRefusal::NoFolder:
      return "нет такой папки";
    case FileRefusal::Symlink:
      return "это символическая ссылка, а не обычный файл";
    case FileRefusal::Folder:
      return "это папка, а не файл";
    case FileRefusal::Fifo:
      return "это канал (FIFO), а не обычный файл";
    case FileRefusal::Device:
      return "это устройство, а не обычный файл";
    case FileRefusal::Socket:
      return "это сокет, а не обычный файл";
    case FileRefusal::OtherKind:
      return "это не обычный файл";
    case FileRefusal::TooLarge:
      return "файл больше предела в " + Bound(maxBytes);
    case FileRefusal::ReadOnly:
      return "файл только для чтения";
    case FileRefusal::Failed:
      break;
  }
  return ErrnoText(error);
}

std::string ErrnoText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "нет доступа";
    case ENOENT:
      return "нет такого файла или папки";
    case ENOTDIR:
      return "часть пути — не папка";
    case EISDIR:
      return "это папка";
    case ELOOP:
      return "слишком много символических ссылок в пути";
    case ENAMETOOLONG:
      return "слишком длинное имя";
    case EROFS:
      return "файловая система только для чтения";
    case ENOSPC:
      return "нет места на диске";
    case EDQUOT:
      return "превышена дисковая квота";
    case EFBIG:
      return "файл больше допустимого размера";
    case EIO:
      return "ошибка ввода-вывода";
    case EEXIST:
      return "файл уже существует";
    case EBUSY:
      return "занят другой программой";
    case ETXTBSY:
      return "файл занят";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENXIO:
    case ENODEV:
      return "нет такого устройства";
    case EINTR:
      return "прервано сигналом";
    case EAGAIN:
      return "ресурс временно недоступен";
    case EINVAL:
      return "недопустимый аргумент";
    default:
      return "ошибка системы " + std::to_string(error);
  }
}

}  // namespace platform::files
