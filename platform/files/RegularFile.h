// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace platform::files {

// Why a path could not be opened or read as a file.
enum class FileRefusal {
  None,
  Missing,   // no such file (or a part of the path is missing)
  NoFolder,  // the file was to be created in a folder that does not exist
  Folder,
  Fifo,
  Device,  // a character or block device
  Socket,
  OtherKind,  // anything else that is not a regular file
  TooLarge,   // larger than the bound the caller gave
  ReadOnly,   // has the read-only attribute, and the caller would write it
  Symlink,    // a symbolic link, opened with O_NOFOLLOW
  Failed,     // the system refused to open or read it (permissions, I/O)
};

// None for a regular file, otherwise the kind of thing that is no regular file.
FileRefusal KindOf(const struct stat& st);

// Whether a file with the read-only attribute (no write permission bit at all) may be opened
// for writing by a user whom the system would let write it.
enum class ReadOnlyFiles { Allowed, Refused };

// Opens path as a regular file and nothing else. The open never blocks: a FIFO would wait for
// a writer (or a reader) for ever and a device may never end, so anything that is not a regular
// file is refused before it is read or written. flags are open(2)'s access flags with O_CREAT,
// O_TRUNC or O_APPEND as wanted; O_NONBLOCK, O_NOCTTY and O_CLOEXEC are added, and the
// descriptor that comes back blocks as usual. Returns -1 with *refusal (and *error, the errno)
// set when path is refused. *info, when given, receives what fstat says of the open file.
// readOnly Refused refuses a read-only file (ReadOnly) from the same look that tells its kind.
int OpenRegularFile(const std::string& path, int flags, unsigned mode, FileRefusal* refusal,
                    int* error = nullptr, struct stat* info = nullptr,
                    ReadOnlyFiles readOnly = ReadOnlyFiles::Allowed);

// What ReadRegularFile gives.
struct FileRead {
  FileRefusal refusal = FileRefusal::None;
  int error = 0;        // the errno, for Failed
  std::string text;     // the whole file when refusal is None
  struct stat info {};  // what fstat said of it, when it was opened
  bool Ok() const { return refusal == FileRefusal::None; }
};

// Reads a whole regular file of at most maxBytes bytes; a larger one is refused whole, and no
// more than maxBytes + 1 bytes are read whatever the file claims to hold.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes);

// The reason in words a user reads (Russian), e.g. "это канал (FIFO), а не обычный файл";
// for TooLarge it names maxBytes, for Failed the system's reason (ErrnoText).
std::string RefusalText(FileRefusal refusal, int error = 0, std::size_t maxBytes = 0);

// What the system said of a file, in Russian, as a user reads it after the file's name
// ("нет места на диске"): strerror speaks English in the C locale, and the program speaks
// Russian whatever the locale. An errno without a text of its own is given by its number.
std::string ErrnoText(int error);

// Why the last open, write or close of a file failed: a refusal of its kind, or the errno.
struct FileFailure {
  FileRefusal refusal = FileRefusal::None;
  int error = 0;
  bool Failed() const { return refusal != FileRefusal::None; }
  std::string Text() const { return RefusalText(refusal, error); }
};
inline std::string RefusalText(const FileRead& read, std::size_t maxBytes) {
  return RefusalText(read.refusal, read.error, maxBytes);
}

}  // namespace platform::files
