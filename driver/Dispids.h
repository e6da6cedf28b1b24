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
#undef ZV_DISPID_CONSTANT
}  // namespace dispid

// Which kinds of call a member takes.
enum MemberKinds : unsigned { kGet = ZV_CAN_GET, kPut = ZV_CAN_PUT, kMethod = ZV_CAN_CALL };

struct MemberInfo {
  int32_t dispid;
  const char* name;
  unsigned kinds;                       // MemberKinds
  platform::automation::VarType type;  // of the value; I4 for methods (their returned value)
};

// Every member above, in order of DISPID.
std::span<const MemberInfo> Members();
const MemberInfo* FindMember(int32_t dispid);  // nullptr when not in the table

}  // namespace driver
