// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

using Bytes = std::vector<uint8_t>;

// Appends value as n packed-BCD bytes, most significant first. Digits that do not fit are
// dropped from the top, so a field never grows past its n bytes.
void PutBcd(Bytes& out, uint64_t value, int n);
// Appends a digit string as n BCD bytes, padded with leading zeros (extra digits dropped from
// the front). Characters that are not digits count as 0.
void PutDigits(Bytes& out, std::string_view digits, int n);
// Appends value as n plain bytes, most significant first.
void PutPlain(Bytes& out, uint64_t value, int n);

// A packed-BCD byte's value, or none when a half is above 9.
std::optional<int> BcdValue(uint8_t byte);

// The digits of value, left-padded with zeros to width.
std::string ZeroPadded(uint64_t value, int width);

}  // namespace emulator

namespace emulator {
// A digit string of exactly width digits: left-padded with '0', extra digits dropped from the
// front (the way a BCD field of that width holds it).
std::string PadDigits(std::string_view digits, std::size_t width);
}  // namespace emulator
