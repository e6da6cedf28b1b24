// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform::files {

// The three ways the program opens its text files: "rt", "wt" and "at".
enum class OpenMode {
  Read,    // an existing file, from its start
  Write,   // created, or emptied, and written from its start
  Append,  // created if missing, written after its end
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
  TextFile(TextFile&& other) noexcept : file_(other.file_), crlf_(std::move(other.crlf_)) {
    other.file_ = nullptr;
  }
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens path (UTF-8, as the file system takes it); false when it cannot be opened, and the
  // file is then closed. Only a regular file is opened: a folder, a FIFO or a device is
  // refused at once, without waiting on it.
  bool Open(const std::string& path, OpenMode mode);
  bool IsOpen() const { return file_ != nullptr; }

  // Writes text, each "\n" as CR LF, with one call into the stream. false when the file is not
  // open or a write failed.
  bool Write(std::string_view text);
  // Hands what was written to the system; false when that failed (a full disk).
  bool Flush();
  // Writes and closes; false when a write or the close failed (or the file was not open).
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  std::string crlf_;  // the text with its line ends translated; kept for its capacity
};

// Whether path names an existing file with the read-only attribute.
bool IsReadOnly(const std::string& path);
// Removes the read-only attribute (gives the owner write permission); false when it could not.
bool ClearReadOnly(const std::string& path);
// Gives the file the read-only attribute (takes every write permission away).
bool SetReadOnly(const std::string& path);

}  // namespace platform::files
