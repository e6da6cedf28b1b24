// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvlink {

// A command or a reply as the driver's members carry it: three decimal digits per byte
// ("145015000000" is 145, 15, 0, 0).
std::string DecimalText(std::span<const uint8_t> bytes);
// None for text that is not whole groups of three digits from 000 to 255.
std::optional<std::vector<uint8_t>> ParseDecimalText(std::string_view text);

}  // namespace zvlink
