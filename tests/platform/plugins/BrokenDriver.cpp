// SPDX-License-Identifier: MIT
// A driver component for zorvel-driver-check's tests: a small driver that keeps every rule of
// the interface, unless the environment variable BROKEN_DRIVER names the one way it breaks, as
// a real driver might:
//   abi_version, missing_member, wrong_type, no_device_success, empty_error_text, stale_reply,
//   leak, bool_into_i4 (a put of BOOL into an I4 member is refused);
//   crash:MEMBER:on|off, abort:MEMBER:on|off, hang:MEMBER:on|off (any call of MEMBER, while
//   the device is on or off, makes a bad access, aborts, or never returns).
// Built a second time with BROKEN_EXTRA_EXPORT, it exports a symbol besides zv_create_object.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/automation/Dispatch.h"
#include "zorvel/members.h"

namespace {

using platform::automation::Kind;
using platform::automation::Variant;
using platform::automation::VarType;

enum class Break {
  none,
  abi_version,
  missing_member,
  wrong_type,
  no_device_success,
  empty_error_text,
  stale_reply,
  leak,
  bool_into_i4,
  crash,
  abort,
  hang
};

struct Switch {
  Break what = Break::none;
  int32_t member = 0;   // crash and hang: the member's DISPID
  bool whenOn = false;  // crash and hang: while the device is on (else while it is off)
};

const Switch& TheSwitch() {
  static const Switch s = [] {
    Switch out;
    const char* env = std::getenv("BROKEN_DRIVER");
    const std::string text = env ? env : "";
    static const std::map<std::string, Break> names = {
        {"abi_version", Break::abi_version},
        {"missing_member", Break::missing_member},
        {"wrong_type", Break::wrong_type},
        {"no_device_success", Break::no_device_success},
        {"empty_error_text", Break::empty_error_text},
        {"stale_reply", Break::stale_reply},
        {"leak", Break::leak},
        {"bool_into_i4", Break::bool_into_i4}};
    if (auto it = names.find(text); it != names.end()) out.what = it->second;
    const size_t first = text.find(':');
    const size_t second = text.rfind(':');
    if (first == std::string::npos || second == first) return out;
    const std::string how = text.substr(0, first);
    const std::string member = text.substr(first + 1, second - first - 1);
#define BROKEN_FIND(name, id, kinds, type) \
  if (member == #name) out.member = id;
    ZV_MEMBERS(BROKEN_FIND)
#undef BROKEN_FIND
    out.what = how == "crash"   ? Break::crash
               : how == "abort" ? Break::abort
               : how == "hang"  ? Break::hang
                                : Break::none;
    out.whenOn = text.substr(second + 1) == "on";
    return out;
  }();
  return s;
}

bool Breaks(Break b) { return TheSwitch().what == b; }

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
    const Switch& s = TheSwitch();
    if (s.member == id && s.whenOn == on_) {
      if (s.what == Break::crash) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      } else if (s.what == Break::abort) {
        std::abort();
      } else if (s.what == Break::hang) {
        for (int i = 0; i < 3600; ++i) ::sleep(1);  // the checker's time limit ends it first
      }
    }
    if (Breaks(Break::missing_member) && id == ZV_DISPID_ReadBlockVersion)
      return ZV_E_MEMBER_NOT_FOUND;
    auto it = Table().find(id);
    if (it == Table().end()) return ZV_E_MEMBER_NOT_FOUND;
    const Info& m = it->second;
    switch (kind) {
      case Kind::Get:
        if (!(m.kinds & ZV_CAN_GET)) return ZV_E_BAD_KIND;
        if (Breaks(Break::wrong_type) && id == ZV_DISPID_ErrorText) {
          out = Variant::FromI4(0);
        } else if (m.type == ZV_BSTR) {
          out = Variant::FromText(texts_[id]);
        } else if (m.type == ZV_BOOL) {
          out = Variant::FromBool(numbers_[id] != 0);
        } else {
          out = Variant::FromI4(numbers_[id]);
        }
        return ZV_OK;
      case Kind::Put:
        if (!(m.kinds & ZV_CAN_PUT)) return ZV_E_BAD_KIND;
        if ((m.type == ZV_BSTR) != (in.Type() == VarType::Bstr)) return ZV_E_TYPE_MISMATCH;
        if (Breaks(Break::bool_into_i4) && m.type == ZV_I4 && in.Type() == VarType::Bool)
          return ZV_E_TYPE_MISMATCH;
        if (id == ZV_DISPID_DeviceOn) {
          on_ = in.AsBool();
          Result(0);
        } else if (m.type == ZV_BSTR) {
          texts_[id] = in.AsText();
        } else if (id != ZV_DISPID_Mode) {
          numbers_[id] = in.AsI4();
        }
        return ZV_OK;
      case Kind::Method:
        if (!(m.kinds & ZV_CAN_CALL)) return ZV_E_BAD_KIND;
        out = Variant::FromI4(Call(id));
        return ZV_OK;
    }
    return ZV_E_BAD_KIND;
  }

 private:
  int32_t Result(int32_t code) {
    numbers_[ZV_DISPID_ErrorCode] = code;
    texts_[ZV_DISPID_ErrorText] = code == 0 ? "Ошибок нет" : "Нет связи";
    if (Breaks(Break::empty_error_text)) texts_[ZV_DISPID_ErrorText].clear();
    return code;
  }

  int32_t Call(int32_t id) {
    numbers_[ZV_DISPID_ParamErrorCode] = 0;
    if (id == ZV_DISPID_OpenSettings) return Result(0);
    if (!on_) {
      if (id == ZV_DISPID_ExecuteCommand) texts_[ZV_DISPID_ReplyText].clear();
      return Result(Breaks(Break::no_device_success) ? 0 : -1);
    }
    if (id == ZV_DISPID_RefreshStatus) numbers_[ZV_DISPID_Mode] = 1;
    if (id != ZV_DISPID_ExecuteCommand) return Result(0);
    const std::string& command = texts_[ZV_DISPID_CommandText];
    if (command.empty() || command.size() % 3 != 0) {
      if (!Breaks(Break::stale_reply)) texts_[ZV_DISPID_ReplyText].clear();
      numbers_[ZV_DISPID_ParamErrorCode] = 1;
      return Result(-3);
    }
    texts_[ZV_DISPID_ReplyText] = command == "063" ? StateReply() : command.substr(0, 3) + "001";
    return Result(command == "063" ? 0 : -4001);
  }

  bool on_ = false;
  std::map<int32_t, int32_t> numbers_;
  std::map<int32_t, std::string> texts_;
};

void NoRelease(zv_dispatch*) {}

}  // namespace

#ifdef BROKEN_EXTRA_EXPORT
// What a component leaks when it is built without hidden visibility.
extern "C" __attribute__((visibility("default"))) int zv_broken_helper() { return 1; }
#endif

extern "C" __attribute__((visibility("default"))) int32_t zv_create_object(const char*,
                                                                           zv_dispatch** out) {
  if (!out) return ZV_E_EXCEPTION;
  zv_dispatch* object = (new Driver)->Abi();
  if (Breaks(Break::abi_version) || Breaks(Break::leak)) {
    // The same functions under a table of this build's own making.
    static zv_dispatch_vtbl changed = *object->vtbl;
    if (Breaks(Break::abi_version)) changed.abi_version = ZV_ABI_VERSION + 1;
    if (Breaks(Break::leak)) changed.release = NoRelease;
    object->vtbl = &changed;
  }
  *out = object;
  return ZV_OK;
}
