// SPDX-License-Identifier: MIT
// What the fuzz targets share: the check that stops the fuzzer, a private folder per process,
// the decimal-byte form of bytes, and splitting an input into parts.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// "017001" for {17, 1}.
inline std::string Decimal(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  char group[4];
  for (uint8_t b : bytes) {
    std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(b));
    out += group;
  }
  return out;
}
inline std::string Decimal(std::string_view bytes) {
  return Decimal(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The parts of text between separators, the first `most` of them (an input with no separator
// is one part; what follows the part `most` is left out).
inline std::vector<std::string> Split(std::string_view text, char separator, std::size_t most) {
  std::vector<std::string> parts;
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
template <typename Run>
void RunInput(Run&& run) {
  static const bool twice = std::getenv("ZORVEL_FUZZ_TWICE") != nullptr;
  const std::string first = run();
  if (twice) Check(run() == first);
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + '\n';
  return out;
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fuzzsupport
