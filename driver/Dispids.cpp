// SPDX-License-Identifier: MIT
#include "driver/Dispids.h"

#include <algorithm>
#include <array>

namespace driver {

namespace {

// Turns one entry of the member list into a table row, with #name storing the member's name as
// text. The last value is false here and true in the optional table's rows.
#define ZV_MEMBER_ROW(name, id, kinds, type) \
  MemberInfo{id, #name, kinds, static_cast<platform::automation::VarType>(type), false},
// The array's size is deduced from the list, so a new list entry needs no change here.
constexpr std::array kMembers = {ZV_MEMBERS(ZV_MEMBER_ROW)};
#undef ZV_MEMBER_ROW
#define ZV_OPTIONAL_ROW(name, id, kinds, type) \
  MemberInfo{id, #name, kinds, static_cast<platform::automation::VarType>(type), true},
constexpr std::array kOptionalMembers = {ZV_OPTIONAL_MEMBERS(ZV_OPTIONAL_ROW)};
#undef ZV_OPTIONAL_ROW

}  // namespace

std::span<const MemberInfo> Members() { return kMembers; }
std::span<const MemberInfo> OptionalMembers() { return kOptionalMembers; }

// Searches the required table first, so its row wins if an id is in both. An id in neither gives
// nullptr, which callers must check; other results point into static tables and stay valid.
const MemberInfo* FindMember(int32_t id) {
  auto has = [id](const MemberInfo& m) { return m.dispid == id; };
  if (auto it = std::find_if(kMembers.begin(), kMembers.end(), has); it != kMembers.end())
    return &*it;
  auto it = std::find_if(kOptionalMembers.begin(), kOptionalMembers.end(), has);
  return it == kOptionalMembers.end() ? nullptr : &*it;
}

}  // namespace driver
