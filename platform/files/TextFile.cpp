// SPDX-License-Identifier: MIT
#include "platform/files/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/RegularFile.h"

namespace platform::files {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

TextFile::TextFile(TextFile&& other) noexcept
    : fd_(other.fd_),
      pending_(std::move(other.pending_)),
      failed_(other.failed_),
      failure_(other.failure_) {
  other.fd_ = -1;
  other.pending_.clear();
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pending_ = std::move(other.pending_);
    failed_ = other.failed_;
    failure_ = other.failure_;
    other.fd_ = -1;
    other.pending_.clear();
  }
  return *this;
}

bool TextFile::Open(const std::string& path, OpenMode mode) {
  Close();
  failed_ = false;
  pending_.clear();
  if (path.empty()) {
    failure_ = {FileRefusal::Missing, ENOENT};
    return false;
  }
  // Only a regular file: a FIFO would hold the open for ever and a device takes or gives
  // bytes without end, so both are refused before anything is read or written.
  int flags = O_WRONLY | O_CREAT | O_APPEND;
  switch (mode) {
    case OpenMode::Read:
      flags = O_RDONLY;
      break;
    case OpenMode::Write:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    // O_EXCL also refuses a symbolic link, even one whose target is missing: nothing is
    // created through it.
    case OpenMode::Create:
      flags = O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::Append:
      break;
  }
  // The look that tells the file's kind also tells whether it is read-only.
  FileFailure failure;
  fd_ = OpenRegularFile(path, flags, 0666, &failure.refusal, &failure.error, nullptr,
                        mode == OpenMode::Read ? ReadOnlyFiles::Allowed : ReadOnlyFiles::Refused);
  if (fd_ < 0) failure_ = failure;
  return fd_ >= 0;
}

bool TextFile::Write(std::string_view text) {
  if (fd_ < 0) return false;
  // The CR LF translation is ours, so it is the same everywhere.
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      pending_.append(text.data() + start, text.size() - start);
      break;
    }
    pending_.append(text.data() + start, nl - start);
    pending_.append("\r\n", 2);
    start = nl + 1;
  }
  return pending_.size() < kBlockBytes ? !failed_ : Drain();
}

bool TextFile::Drain() {
  std::size_t done = 0;
  // Each round either moves bytes or is a signal's interruption, of which a bounded number
  // is taken.
  for (int interrupted = 0; done < pending_.size();) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR && ++interrupted < 100) {
      continue;
    } else {
      failed_ = true;
      // A write that takes nothing and says no error: the disk took no more.
      failure_ = {FileRefusal::Failed, n < 0 ? errno : ENOSPC};
      break;
    }
  }
  pending_.erase(0, done);
  return !failed_;
}

bool TextFile::Flush() { return fd_ >= 0 && Drain(); }

bool TextFile::Close() {
  if (fd_ < 0) return false;
  bool ok = Drain();
  if (::close(fd_) != 0) {
    // A file system that writes late (NFS) tells a full disk only here.
    if (ok) failure_ = {FileRefusal::Failed, errno};
    ok = false;
  }
  fd_ = -1;
  pending_.clear();
  failed_ = false;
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
