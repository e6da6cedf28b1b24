// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "platform/files/RegularFile.h"

namespace platform::files {

// The three ways the program opens its text files: "rt", "wt" and "at".
enum class OpenMode {
  Read,    // an existing file, from its start
  Write,   // created, or emptied, and written from its start
  Append,  // created if missing, written after its end
  Create,  // created, and refused when anything (a file, a link) has the name already
};

// A file opened in text mode as the program's files are on their home platform: every "\n"
// written becomes CR LF; bytes are otherwise written as given (the caller converts the code
// page). A file with the read-only attribute (on Linux: no write permission bit at all) cannot
// be opened for writing or appending, even by a user whom the system would let write it, so
// the attribute means the same for everyone.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile() { Close(); }
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens path (UTF-8, as the file system takes it); false when it cannot be opened, and the
  // file is then closed. Only a regular file is opened: a folder, a FIFO or a device is
  // refused at once, without waiting on it.
  bool Open(const std::string& path, OpenMode mode);
  bool IsOpen() const { return fd_ >= 0; }

  // Writes text, each "\n" as CR LF, into the stream's buffer, which goes to the system when it
  // holds a block's worth (kBlockBytes) and at Flush and Close. false when the file is not open
  // or a write to the system failed.
  bool Write(std::string_view text);
  // Hands what was written to the system; false when that failed (a full disk), now or at an
  // earlier write: a failure stays until the file is closed. What the system did not take is
  // kept and offered again at the next Flush or Close.
  bool Flush();
  // Writes and closes; false when a write or the close failed (or the file was not open).
  bool Close();

  // Why the last failed Open, write or Close failed; kept across Close and later successes,
  // so that a run can say at its end why its file lacks lines, until ClearFailure.
  const FileFailure& LastFailure() const { return failure_; }
  void SetFailure(FileFailure failure) { failure_ = failure; }
  void ClearFailure() { failure_ = {}; }

  static constexpr std::size_t kBlockBytes = 4096;

 private:
  bool Drain();

  int fd_ = -1;
  std::string pending_;  // written, not yet handed to the system
  bool failed_ = false;  // a write to the system failed since the file was opened
  FileFailure failure_;
};

// Whether path names an existing file with the read-only attribute.
bool IsReadOnly(const std::string& path);
// Removes the read-only attribute (gives the owner write permission); false when it could not.
bool ClearReadOnly(const std::string& path);
// Gives the file the read-only attribute (takes every write permission away).
bool SetReadOnly(const std::string& path);

}  // namespace platform::files
