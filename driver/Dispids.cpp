#include "driver/Dispids.h"

#include <algorithm>
#include <array>

namespace driver {

namespace {

#define ZV_MEMBER_ROW(name, id, kinds, type) \
  MemberInfo{id, #name, kinds, static_cast<platform::automation::VarType>(type)},
constexpr std::array kMembers = {ZV_MEMBERS(ZV_MEMBER_ROW)};
#undef ZV_MEMBER_ROW

}  // namespace

std::span<const MemberInfo> Members() { return kMembers; }

const MemberInfo* FindMember(int32_t id) {
  auto it = std::find_if(kMembers.begin(), kMembers.end(),
                         [id](const MemberInfo& m) { return m.dispid == id; });
  return it == kMembers.end() ? nullptr : &*it;
}

}  // namespace driver
