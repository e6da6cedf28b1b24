// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::dialogs {

// The order of a sorted list: case-insensitive, Cyrillic in alphabetical order with "ё" after
// "е", other characters by code point; equal keys keep their order of insertion.
bool CollateLess(std::string_view a, std::string_view b);

// Where a sorted list puts a new item: after every item that does not sort after it.
size_t SortedInsertIndex(const std::vector<std::string>& items, std::string_view item);

}  // namespace platform::dialogs
