// SPDX-License-Identifier: MIT
// Driver components for zorvel-driver-check's tests: a small driver that keeps every rule of
// the interface, built once as it is and once for each rule with BROKEN_RULE naming the one
// it breaks, the way a real driver might.
#include <cstring>
#include <map>
#include <string>

#include "platform/automation/Dispatch.h"
#include "zorvel/members.h"

#ifndef BROKEN_RULE
// With no rule given, the tests on kBreak for a rule are false and the driver behaves throughout.
#define BROKEN_RULE none
#endif

namespace {

using platform::automation::Kind;
using platform::automation::Variant;
using platform::automation::VarType;

enum class Break {
  none, abi_version, missing_member, wrong_type, no_device_success, empty_error_text, crash,
  stale_reply, leak
};
#define BROKEN_ENUM_(x) Break::x
#define BROKEN_ENUM(x) BROKEN_ENUM_(x)
// A BROKEN_RULE that is no enumerator of Break stops the build here, so a misspelt rule cannot
// pass for the driver that keeps them all.
constexpr Break kBreak = BROKEN_ENUM(BROKEN_RULE);

// What Invoke checks before it touches a value: kinds is a mask of ZV_CAN_ bits, type the ZV_ type
// that picks texts_ or numbers_.
struct Info {
  unsigned kinds;
  int32_t type;
};

// Made from ZV_MEMBERS on first use, so an id outside that list ends in ZV_E_MEMBER_NOT_FOUND.
const std::map<int32_t, Info>& Table() {
#define BROKEN_ROW(name, id, kinds, type) {id, Info{kinds, type}},
  static const std::map<int32_t, Info> table = {ZV_MEMBERS(BROKEN_ROW)};
#undef BROKEN_ROW
  return table;
}

// The reply of "063": marker, success, then the state with mode 1 at byte 2.
std::string StateReply() {
  // Three groups of three digits are here already; the loop adds 40 zero groups, giving 43 bytes
  // or 129 characters.
  std::string reply = "063000001";
  while (reply.size() < 43 * 3) reply += "000";
  return reply;
}

class Driver final : public platform::automation::DispatchObject {
 protected:
  int32_t Invoke(int32_t id, Kind kind, const Variant& in, Variant& out) override {
    // Asked before the table, so the member seems absent whatever its row says.
    if (kBreak == Break::missing_member && id == ZV_DISPID_ReadBlockVersion)
      return ZV_E_MEMBER_NOT_FOUND;
    auto it = Table().find(id);
    if (it == Table().end()) return ZV_E_MEMBER_NOT_FOUND;
    const Info& m = it->second;
    switch (kind) {
      case Kind::Get:
        if (!(m.kinds & ZV_CAN_GET)) return ZV_E_BAD_KIND;
        if (kBreak == Break::wrong_type && id == ZV_DISPID_ErrorText) {
          out = Variant::FromI4(0);
        } else if (m.type == ZV_BSTR) {
          // operator[] creates a missing entry, so a text read before it was ever set is empty and
          // a number is 0.
          out = Variant::FromText(texts_[id]);
        } else if (m.type == ZV_BOOL) {
          out = Variant::FromBool(numbers_[id] != 0);
        } else {
          out = Variant::FromI4(numbers_[id]);
        }
        return ZV_OK;
      case Kind::Put:
        if (!(m.kinds & ZV_CAN_PUT)) return ZV_E_BAD_KIND;
        // Refuses a value when exactly one side is text; other types are not told apart and go
        // through AsI4 or AsBool.
        if ((m.type == ZV_BSTR) != (in.Type() == VarType::Bstr)) return ZV_E_TYPE_MISMATCH;
        if (id == ZV_DISPID_DeviceOn) {
          on_ = in.AsBool();
          Result(0);
        } else if (m.type == ZV_BSTR) {
          texts_[id] = in.AsText();
        } else if (id != ZV_DISPID_Mode) {
          // Putting Mode succeeds but stores nothing: it changes only when RefreshStatus runs with
          // the device on.
          numbers_[id] = in.AsI4();
        }
        return ZV_OK;
      case Kind::Method:
        if (!(m.kinds & ZV_CAN_CALL)) return ZV_E_BAD_KIND;
        // A failed command still returns ZV_OK; its code travels in out and in ErrorCode.
        out = Variant::FromI4(Call(id));
        return ZV_OK;
    }
    return ZV_E_BAD_KIND;
  }

 private:
  // Sets code and text together so they cannot disagree; each nonzero code gets the same text.
  int32_t Result(int32_t code) {
    numbers_[ZV_DISPID_ErrorCode] = code;
    texts_[ZV_DISPID_ErrorText] = code == 0 ? "Ошибок нет" : "Нет связи";
    if (kBreak == Break::empty_error_text) texts_[ZV_DISPID_ErrorText].clear();
    return code;
  }

  int32_t Call(int32_t id) {
    numbers_[ZV_DISPID_ParamErrorCode] = 0;
    // Stands before the test of on_, so settings open with the device off.
    if (id == ZV_DISPID_OpenSettings) return Result(0);
    if (kBreak == Break::crash && id == ZV_DISPID_PrintLine) {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    }
    if (!on_) {
      // A command that never ran must not leave the previous answer to be read as its own.
      if (id == ZV_DISPID_ExecuteCommand) texts_[ZV_DISPID_ReplyText].clear();
      return Result(kBreak == Break::no_device_success ? 0 : -1);
    }
    if (id == ZV_DISPID_RefreshStatus) numbers_[ZV_DISPID_Mode] = 1;
    if (id != ZV_DISPID_ExecuteCommand) return Result(0);
    const std::string& command = texts_[ZV_DISPID_CommandText];
    // A command is whole three-digit groups: "063" is one byte, while "06" gives -3 and
    // ParamErrorCode 1.
    if (command.empty() || command.size() % 3 != 0) {
      if (kBreak != Break::stale_reply) texts_[ZV_DISPID_ReplyText].clear();
      numbers_[ZV_DISPID_ParamErrorCode] = 1;
      return Result(-3);
    }
    // Other commands get their first group back with 001 behind it: "171018" gives "171001" and
    // the result -4001.
    texts_[ZV_DISPID_ReplyText] = command == "063" ? StateReply() : command.substr(0, 3) + "001";
    return Result(command == "063" ? 0 : -4001);
  }

  bool on_ = false;
  std::map<int32_t, int32_t> numbers_;
  std::map<int32_t, std::string> texts_;
};

[[maybe_unused]] void NoRelease(zv_dispatch*) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t zv_create_object(const char*,
                                                                           zv_dispatch** out) {
  if (!out) return ZV_E_EXCEPTION;
  zv_dispatch* object = (new Driver)->Abi();
  // The copy is static because the object keeps pointing at it after this function returns; the
  // class's own table stays unchanged.
  if constexpr (kBreak == Break::abi_version || kBreak == Break::leak) {
    // The same functions under a table of this build's own making.
    static zv_dispatch_vtbl changed = *object->vtbl;
    if (kBreak == Break::abi_version) changed.abi_version = ZV_ABI_VERSION + 1;
    if (kBreak == Break::leak) changed.release = NoRelease;
    object->vtbl = &changed;
  }
  *out = object;
  return ZV_OK;
}
