// SPDX-License-Identifier: MIT
#include "platform/files/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/RegularFile.h"

namespace platform::files {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

bool TextFile::Open(const std::string& path, OpenMode mode) {
  Close();
  if (path.empty()) return false;
  if (mode != OpenMode::Read && IsReadOnly(path)) return false;
  // Only a regular file: a FIFO would hold the open for ever and a device takes or gives
  // bytes without end, so both are refused before anything is read or written.
  const int flags = mode == OpenMode::Read    ? O_RDONLY
                    : mode == OpenMode::Write ? O_WRONLY | O_CREAT | O_TRUNC
                                              : O_WRONLY | O_CREAT | O_APPEND;
  const int fd = OpenRegularFile(path, flags, 0666, nullptr);
  if (fd < 0) return false;
  // Binary at the C level: the CR LF translation is ours, so it is the same everywhere.
  file_ = ::fdopen(fd, mode == OpenMode::Read ? "rb" : mode == OpenMode::Write ? "wb" : "ab");
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

bool TextFile::Write(std::string_view text) {
  if (!file_) return false;
  std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    crlf_.clear();
    std::size_t start = 0;
    for (; nl != std::string_view::npos; start = nl + 1, nl = text.find('\n', start)) {
      crlf_.append(text.data() + start, nl - start);
      crlf_.append("\r\n", 2);
    }
    crlf_.append(text.data() + start, text.size() - start);
    text = crlf_;
  }
  return text.empty() || std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool TextFile::Flush() { return file_ && std::fflush(file_) == 0 && std::ferror(file_) == 0; }

bool TextFile::Close() {
  if (!file_) return false;
  bool ok = std::ferror(file_) == 0;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok;
}

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & kAnyWrite) == 0;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), (st.st_mode & 07777) & ~kAnyWrite) == 0;
}

}  // namespace platform::files
