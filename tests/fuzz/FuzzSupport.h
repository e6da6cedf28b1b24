// SPDX-License-Identifier: MIT
// What the fuzz targets share: the check that stops the fuzzer, a private folder per process,
// the decimal-byte form of bytes, and splitting an input into parts.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/CodePages.h"

namespace fuzzsupport {

// A property that does not hold stops the fuzzer with the input as its artifact.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// A folder of this process's own, made at first use and removed when the process ends. It is
// kept in memory (/dev/shm) where there is one: a target that writes a file per input spent
// more time in the disk's journal than in the code under test.
inline const std::filesystem::path& ProcessFolder(const char* name) {
  static std::filesystem::path folder;
  if (folder.empty()) {
    std::error_code ec;
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(memory, ec) && ::access(memory.c_str(), W_OK) == 0
            ? memory
            : std::filesystem::temp_directory_path();
    folder = base / ("zorvel-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  return folder;
}

// "017001" for {17, 1}. Digits by arithmetic: a formatted print per byte was a quarter of the
// emulator target's time.
inline std::string Decimal(std::span<const uint8_t> bytes) {
  std::string out(bytes.size() * 3, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[3 * i] = static_cast<char>('0' + bytes[i] / 100);
    out[3 * i + 1] = static_cast<char>('0' + bytes[i] / 10 % 10);
    out[3 * i + 2] = static_cast<char>('0' + bytes[i] % 10);
  }
  return out;
}
inline std::string Decimal(std::string_view bytes) {
  return Decimal(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The parts of text between separators, the first `most` of them (an input with no separator
// is one part; what follows the part `most` is left out); as views into text with Part =
// std::string_view.
template <typename Part = std::string>
std::vector<Part> Split(std::string_view text, char separator, std::size_t most) {
  std::vector<Part> parts;
  for (std::size_t at = 0; parts.size() < most;) {
    const std::size_t end = text.find(separator, at);
    parts.emplace_back(
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return parts;
}

// With ZORVEL_FUZZ_TWICE set (the seed tests set it), a target runs each input twice and stops
// when the second run comes out otherwise than the first: what an input does must not depend
// on what was left in the objects the run reuses. `run` gives what the input came to.
// A target whose outcome costs something to build (a file's bytes, the messages' texts) builds
// it only when Twice() says it will be compared.
inline bool Twice() {
  static const bool twice = std::getenv("ZORVEL_FUZZ_TWICE") != nullptr;
  return twice;
}
template <typename Run>
void RunInput(Run&& run) {
  const std::string first = run();
  if (Twice()) Check(run() == first);
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + '\n';
  return out;
}

// True when bytes are code page 1251 text, i.e. come back unchanged from UTF-8 and back. The
// code page maps byte by byte with no state, so that holds for a text exactly when it holds for
// each of its bytes: the converter is asked once per byte value, not twice per file and input.
inline bool IsCp1251Text(std::string_view bytes) {
  static const std::string kLost = [] {  // the byte values that do not come back
    std::string lost;
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      if (platform::text::Utf8ToCp1251(platform::text::Cp1251ToUtf8(one)) != one) lost += one;
    }
    return lost;
  }();
  for (char c : kLost) {
    if (std::memchr(bytes.data(), c, bytes.size()) != nullptr) return false;
  }
  return true;
}

// A file's bytes ("" when it cannot be read), and a file made to hold bytes, by plain system
// calls: the streams' per-character reading cost more than the dump that wrote the file.
// `found` (when given) says whether the file was there to be read.
inline std::string ReadAll(const std::filesystem::path& path, bool* found = nullptr) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (found) *found = fd >= 0;
  if (fd < 0) return bytes;
  char buffer[16384];
  // Bounded: a report file of the targets is far below this.
  for (int reads = 0; reads < 4096; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}
inline void WriteAll(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0);
  Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}
// A file that the last input left starting with `start` is cut back to it, one system call in
// place of three; any other (or none) is written afresh.
inline void CutBackTo(const std::filesystem::path& path, std::string_view start,
                      bool leftStartingSo) {
  if (leftStartingSo && ::truncate(path.c_str(), static_cast<off_t>(start.size())) == 0) return;
  WriteAll(path, start);
}

}  // namespace fuzzsupport
