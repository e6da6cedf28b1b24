// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

// How the rounds are computed: with the processor's SHA instructions where it has them (verify
// hashes every file of an archive, and they do it about six times as fast), or always with the
// portable code, which the tests hold the instructions to.
enum class Sha256Rounds { Best, Portable };

// SHA-256 (FIPS 180-4), fed in pieces. A copy keeps the state, so the digest of what was fed
// so far can be had while feeding goes on (the archive's files only grow).
class Sha256 {
 public:
  explicit Sha256(Sha256Rounds rounds = Sha256Rounds::Best);
  void Update(const void* data, std::size_t size);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  // The digest of everything fed; the object itself is left as it was.
  std::array<uint8_t, 32> Digest() const;
  // The digest as 64 lower-case hex digits.
  std::string Hex() const;
  uint64_t Bytes() const { return length_; }

 private:
  using Blocks = void (*)(std::array<uint32_t, 8>& state, const uint8_t* data, std::size_t count);
  Blocks blocks_;
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// The hex digest of text.
std::string Sha256Hex(std::string_view text);

}  // namespace archive
