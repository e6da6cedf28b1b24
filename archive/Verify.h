// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <vector>
namespace archive {
inline constexpr int kVerifyUnreadable = 4;
struct VerifyOptions { std::string dir, kindsFile; };
struct VerifyReport { std::string unreadable; bool AllHold() const { return false; } };
VerifyReport VerifyArchive(const VerifyOptions&);
std::string VerifyJson(const VerifyReport&);
std::string VerifyText(const VerifyReport&);
}
