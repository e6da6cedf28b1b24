// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "platform/automation/Variant.h"
#include "zorvel/members.h"

namespace driver {

// The members of the cash-register driver that this program uses, by dispatch identifier:
// the installed interface's table (zorvel/members.h), so that the utility and the drivers
// built against the kit cannot disagree.
namespace dispid {
#define ZV_DISPID_CONSTANT(name, id, kinds, type) inline constexpr int32_t name = id;
ZV_MEMBERS(ZV_DISPID_CONSTANT)
ZV_OPTIONAL_MEMBERS(ZV_DISPID_CONSTANT)
#undef ZV_DISPID_CONSTANT
}  // namespace dispid

// Which kinds of call a member takes.
enum MemberKinds : unsigned { kGet = ZV_CAN_GET, kPut = ZV_CAN_PUT, kMethod = ZV_CAN_CALL };

struct MemberInfo {
  int32_t dispid;
  const char* name;
  unsigned kinds;                      // MemberKinds
  platform::automation::VarType type;  // of the value; I4 for methods (their returned value)
  bool optional = false;               // a driver may leave it out (ZV_OPTIONAL_MEMBERS)
};

// The members every driver offers, in order of DISPID.
std::span<const MemberInfo> Members();
// The members a driver may leave out, in order of DISPID.
std::span<const MemberInfo> OptionalMembers();
// Either kind; nullptr when in neither table.
const MemberInfo* FindMember(int32_t dispid);

}  // namespace driver
