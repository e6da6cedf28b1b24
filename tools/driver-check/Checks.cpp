// SPDX-License-Identifier: MIT
#include "tools/driver-check/Checks.h"

#include <malloc.h>

#include <cstring>
#include <optional>
#include <string>

#include "zorvel/members.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRIVERCHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRIVERCHECK_ASAN 1
#endif
#endif
#ifdef DRIVERCHECK_ASAN
#include <sanitizer/lsan_interface.h>
// From the sanitizer runtime; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace drivercheck {

namespace {

struct Member {
  const char* name;
  int32_t dispid;
  unsigned kinds;
  int32_t type;
};

#define DRIVERCHECK_ROW(name, id, kinds, type) Member{#name, id, kinds, type},
constexpr Member kMembers[] = {ZV_MEMBERS(DRIVERCHECK_ROW)};
// A driver may leave these out; one that has them must offer them as the table says.
constexpr Member kOptionalMembers[] = {ZV_OPTIONAL_MEMBERS(DRIVERCHECK_ROW)};
#undef DRIVERCHECK_ROW

const char* TypeName(int32_t type) {
  switch (type) {
    case ZV_EMPTY: return "EMPTY";
    case ZV_I4: return "I4";
    case ZV_BSTR: return "BSTR";
    case ZV_BOOL: return "BOOL";
    default: return "an unknown type";
  }
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case ZV_GET: return "get";
    case ZV_PUT: return "put";
    default: return "method";
  }
}

std::string StatusName(int32_t status) {
  switch (status) {
    case ZV_OK: return "ZV_OK";
    case ZV_E_MEMBER_NOT_FOUND: return "ZV_E_MEMBER_NOT_FOUND";
    case ZV_E_BAD_KIND: return "ZV_E_BAD_KIND";
    case ZV_E_TYPE_MISMATCH: return "ZV_E_TYPE_MISMATCH";
    case ZV_E_EXCEPTION: return "ZV_E_EXCEPTION";
    case ZV_E_OUT_OF_MEMORY: return "ZV_E_OUT_OF_MEMORY";
    default: return "status " + std::to_string(status);
  }
}

// The value a call gave, copied out of the component's memory.
struct Result {
  int32_t status = ZV_E_EXCEPTION;
  int32_t type = ZV_EMPTY;
  int32_t i4 = 0;
  std::string text;
  bool textBroken = false;  // a BSTR without text, or whose length is not its text's
};

// One object, reached only through the C boundary, as the utility reaches a driver.
class Object {
 public:
  Object(const Component& c, Reporter& r) : r_(r) {
    r_.calling("zv_create_object");
    zv_dispatch* made = nullptr;
    if (c.create(c.classId.c_str(), &made) == ZV_OK && made && made->vtbl &&
        made->vtbl->abi_version == ZV_ABI_VERSION && made->vtbl->add_ref &&
        made->vtbl->release && made->vtbl->invoke && made->vtbl->free_value) {
      object_ = made;
    } else {
      r_.fail("zv_create_object gave no usable object (the rule \"load\" says why)");
    }
  }
  ~Object() {
    if (!object_) return;
    r_.calling("release");
    object_->vtbl->release(object_);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  explicit operator bool() const { return object_ != nullptr; }
  zv_dispatch* Raw() const { return object_; }

  Result Invoke(const Member& m, int32_t kind, const zv_value* in = nullptr) {
    r_.calling(std::string(m.name) + " (" + KindName(kind) + ")");
    zv_value none{};
    zv_value out{};
    Result res;
    res.status = object_->vtbl->invoke(object_, m.dispid, kind, in ? in : &none, &out);
    if (res.status == ZV_OK) {
      res.type = out.type;
      res.i4 = out.i4;
      if (out.type == ZV_BSTR) {
        if (!out.text || std::strlen(out.text) != out.length) res.textBroken = true;
        if (out.text) res.text.assign(out.text, std::strlen(out.text));
      }
    }
    object_->vtbl->free_value(object_, &out);
    return res;
  }
  Result Get(const Member& m) { return Invoke(m, ZV_GET); }
  Result Call(const Member& m) { return Invoke(m, ZV_METHOD); }
  Result PutI4(const Member& m, int32_t type, int32_t value) {
    zv_value in{};
    in.type = type;
    in.i4 = value;
    return Invoke(m, ZV_PUT, &in);
  }
  Result PutText(const Member& m, const std::string& value) {
    zv_value in{};
    in.type = ZV_BSTR;
    in.text = const_cast<char*>(value.c_str());
    in.length = value.size();
    return Invoke(m, ZV_PUT, &in);
  }

 private:
  Reporter& r_;
  zv_dispatch* object_ = nullptr;
};

const Member& M(int32_t dispid) {
  for (const Member& m : kMembers)
    if (m.dispid == dispid) return m;
  for (const Member& m : kOptionalMembers)
    if (m.dispid == dispid) return m;
  return kMembers[0];  // every caller names a member of the tables
}

// "PrintLine: ErrorCode 0, ErrorText ..." : the two result members right after a call.
struct Outcome {
  int32_t code;
  std::string text;
};

Outcome ReadOutcome(Object& o, Reporter& r, const char* after) {
  Result code = o.Get(M(ZV_DISPID_ErrorCode));
  Result text = o.Get(M(ZV_DISPID_ErrorText));
  if (code.status != ZV_OK || text.status != ZV_OK) {
    r.fail(std::string("after ") + after + ": ErrorCode or ErrorText cannot be read");
  }
  return {code.i4, text.text};
}

std::string Describe(const Outcome& o) {
  return "ErrorCode " + std::to_string(o.code) + " (\"" + o.text + "\")";
}

void CheckLoad(const Component& c, Reporter& r) {
  r.calling("zv_create_object");
  zv_dispatch* made = nullptr;
  const int32_t status = c.create(c.classId.c_str(), &made);
  if (status != ZV_OK || !made) {
    r.fail("zv_create_object(\"" + c.classId + "\") gave " + StatusName(status) +
           (made ? "" : " and no object"));
    return;
  }
  if (!made->vtbl) {
    r.fail("the object has no function table");
    return;
  }
  const zv_dispatch_vtbl* v = made->vtbl;
  if (v->abi_version != ZV_ABI_VERSION)
    r.fail("abi_version is " + std::to_string(v->abi_version) + ", not " +
           std::to_string(ZV_ABI_VERSION));
  if (!v->add_ref || !v->release || !v->invoke || !v->free_value)
    r.fail("the function table lacks add_ref, release, invoke or free_value");
  if (v->release) {
    r.calling("release");
    v->release(made);
  }
}

std::string MemberLabel(const Member& m) {
  return std::string(m.name) + " (DISPID " + std::to_string(m.dispid) + ")";
}

// One member answers at its DISPID with its kinds and its type.
void CheckMember(Object& o, Reporter& r, const Member& m) {
  const std::string name = MemberLabel(m);
  if (m.kinds & ZV_CAN_GET) {
    Result g = o.Get(m);
    if (g.status != ZV_OK) {
      r.fail(name + ": get gives " + StatusName(g.status));
    } else if (g.type != m.type) {
      r.fail(name + ": get gives " + TypeName(g.type) + ", the table says " + TypeName(m.type));
    } else if (g.textBroken) {
      r.fail(name + ": get gives a BSTR without text or with a length that is not its text's");
    }
  }
  if (m.kinds & ZV_CAN_PUT) {
    // Values that start nothing: DeviceOn false, empty texts, zeros.
    Result p = m.type == ZV_BSTR ? o.PutText(m, "") : o.PutI4(m, m.type, 0);
    if (p.status != ZV_OK)
      r.fail(name + ": put of " + TypeName(m.type) + " gives " + StatusName(p.status));
  }
  if (!(m.kinds & ZV_CAN_CALL)) return;
  if (m.dispid == ZV_DISPID_OpenSettings) {
    // Calling it would open the settings window; asking for it the wrong way shows it is there.
    Result probe = o.Get(m);
    if (probe.status == ZV_E_MEMBER_NOT_FOUND) r.fail(name + ": no such member");
    return;
  }
  Result call = o.Call(m);
  if (call.status != ZV_OK) {
    r.fail(name + ": method call gives " + StatusName(call.status));
  } else if (call.type != ZV_I4) {
    r.fail(name + ": method returns " + TypeName(call.type) + ", not I4");
  }
}

void CheckMembers(const Component& c, Reporter& r) {
  Object o(c, r);
  if (!o) return;
  for (const Member& m : kMembers) CheckMember(o, r, m);
  for (const Member& m : kOptionalMembers) {
    // A get answers "no such member" only when the member is not there: a member without a
    // get says ZV_E_BAD_KIND.
    if (o.Get(m).status == ZV_E_MEMBER_NOT_FOUND) {
      r.note(MemberLabel(m) + ": optional, absent");
      continue;
    }
    r.note(MemberLabel(m) + ": optional, present");
    CheckMember(o, r, m);
  }
}

void CheckNoDevice(const Component& c, Reporter& r) {
  for (const Member& m : kMembers) {
    if (!(m.kinds & ZV_CAN_CALL) || m.dispid == ZV_DISPID_OpenSettings) continue;
    // A fresh object for each, so that no earlier call's result stands in for this one's.
    Object o(c, r);
    if (!o) return;
    Result call = o.Call(m);
    if (call.status != ZV_OK) {
      r.fail(std::string(m.name) + ": method call gives " + StatusName(call.status) +
             ", not ZV_OK with ErrorCode -1");
      continue;
    }
    Outcome out = ReadOutcome(o, r, m.name);
    if (out.code != ZV_RESULT_NO_LINK)
      r.fail(std::string(m.name) + " with no device: " + Describe(out) + ", not -1");
    else if (out.text.empty())
      r.fail(std::string(m.name) + " with no device: ErrorCode -1 with an empty ErrorText");
  }
  // With nothing switched on, nothing is emulated (a driver without the member passes).
  Object o(c, r);
  if (!o) return;
  Result emulated = o.Get(M(ZV_DISPID_DeviceEmulated));
  if (emulated.status == ZV_OK && emulated.type == ZV_BOOL && emulated.i4 != 0)
    r.fail("DeviceEmulated with no device: true, not false");
}

// Decimal-byte text ("063000") to bytes; nothing when it is not groups of three digits 0-255.
std::optional<std::string> Bytes(const std::string& text) {
  if (text.empty() || text.size() % 3 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 3) {
    int v = 0;
    for (size_t k = 0; k < 3; ++k) {
      const char ch = text[i + k];
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + (ch - '0');
    }
    if (v > 255) return std::nullopt;
    bytes += static_cast<char>(v);
  }
  return bytes;
}

void CheckRawChannel(const Component& c, Reporter& r) {
  const Member& commandText = M(ZV_DISPID_CommandText);
  const Member& execute = M(ZV_DISPID_ExecuteCommand);
  const Member& replyText = M(ZV_DISPID_ReplyText);
  {
    Object o(c, r);
    if (!o) return;
    o.PutText(commandText, "063");
    o.Call(execute);
    Outcome out = ReadOutcome(o, r, "ExecuteCommand");
    if (out.code != ZV_RESULT_NO_LINK)
      r.fail("ExecuteCommand with no device: " + Describe(out) + ", not -1");
    if (std::string reply = o.Get(replyText).text; !reply.empty())
      r.fail("ExecuteCommand with no device leaves ReplyText \"" + reply + "\", not empty");
  }
  Object o(c, r);
  if (!o) return;
  o.PutI4(M(ZV_DISPID_DeviceOn), ZV_BOOL, 1);
  if (Outcome on = ReadOutcome(o, r, "DeviceOn"); on.code != 0) {
    r.fail("DeviceOn = true gives " + Describe(on) +
           ": the round trip needs the driver's device to answer");
    return;
  }
  o.PutText(commandText, "063");
  const Result executed = o.Call(execute);
  const Outcome out = ReadOutcome(o, r, "ExecuteCommand");
  const std::string reply = o.Get(replyText).text;
  const std::optional<std::string> bytes = Bytes(reply);
  if (out.code != 0 || executed.i4 != 0) {
    r.fail("ExecuteCommand of \"063\" returns " + std::to_string(executed.i4) + " with " +
           Describe(out) + ", not 0");
  } else if (!bytes || bytes->size() < 3) {
    r.fail("ReplyText after \"063\" is \"" + reply +
           "\", not three or more groups of three digits 000 to 255");
  } else if (static_cast<uint8_t>((*bytes)[0]) != 63 || (*bytes)[1] != 0) {
    r.fail("ReplyText after \"063\" is \"" + reply.substr(0, 6) +
           "...\": byte 0 must be the command (063), byte 1 the result (000)");
  } else {
    // The typed member is built on the same command, so both must give the same mode.
    o.Call(M(ZV_DISPID_RefreshStatus));
    const Outcome refreshed = ReadOutcome(o, r, "RefreshStatus");
    const int32_t mode = o.Get(M(ZV_DISPID_Mode)).i4;
    if (refreshed.code != 0)
      r.fail("RefreshStatus after \"063\" gives " + Describe(refreshed) + ", not 0");
    else if (mode != static_cast<uint8_t>((*bytes)[2]))
      r.fail("Mode after RefreshStatus is " + std::to_string(mode) + ", byte 2 of \"063\" is " +
             std::to_string(static_cast<uint8_t>((*bytes)[2])));
  }
  // A command text that is not decimal bytes is a parameter error, and leaves no old reply.
  o.PutText(commandText, "06");
  o.Call(execute);
  const Outcome refused = ReadOutcome(o, r, "ExecuteCommand");
  const int32_t param = o.Get(M(ZV_DISPID_ParamErrorCode)).i4;
  const std::string stale = o.Get(replyText).text;
  if (refused.code == 0 || param == 0)
    r.fail("ExecuteCommand of \"06\" gives " + Describe(refused) + " and ParamErrorCode " +
           std::to_string(param) + ": both must be non-zero");
  if (!stale.empty())
    r.fail("ExecuteCommand of \"06\" leaves ReplyText \"" + stale + "\", not empty");
  o.PutI4(M(ZV_DISPID_DeviceOn), ZV_BOOL, 0);
}

// Bytes the process holds allocated now.
size_t HeapInUse() {
#ifdef DRIVERCHECK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

void Cycle(const Component& c, Reporter& r) {
  Object o(c, r);
  if (!o) return;
  zv_dispatch* raw = o.Raw();
  raw->vtbl->add_ref(raw);  // a second reference, given back before the object's own
  raw->vtbl->release(raw);
  o.Get(M(ZV_DISPID_ErrorText));
  o.PutText(M(ZV_DISPID_CommandText), "063");
  o.Call(M(ZV_DISPID_ExecuteCommand));
  o.Get(M(ZV_DISPID_ReplyText));
  o.Get(M(ZV_DISPID_DriverVersion));
}

void CheckCycles(const Component& c, Reporter& r, int cycles) {
  // First uses may fill caches that live for the run; they are not what is measured.
  for (int i = 0; i < 20; ++i) Cycle(c, r);
  const size_t before = HeapInUse();
  for (int i = 0; i < cycles; ++i) Cycle(c, r);
  const size_t after = HeapInUse();
  // Anything a cycle leaves behind is at least a small allocation, 16 bytes or more each time.
  const size_t allowed = static_cast<size_t>(cycles) * 16;
  if (after > before + allowed)
    r.fail(std::to_string(cycles) + " cycles left " + std::to_string(after - before) +
           " bytes allocated (at most " + std::to_string(allowed) + " may stay)");
#ifdef DRIVERCHECK_ASAN
  if (__lsan_do_recoverable_leak_check() != 0)
    r.fail("LeakSanitizer found memory that nothing points to any more (its report is above)");
#endif
}

}  // namespace

std::vector<Rule> Rules(int cycles) {
  return {
      {"load", "the library exports zv_create_object, which gives an object of ABI version 1",
       CheckLoad},
      {"members", "every member answers at its DISPID with its kinds and value type",
       CheckMembers},
      {"no-device", "with no device every method gives ErrorCode -1 and a non-empty ErrorText",
       CheckNoDevice},
      {"raw-channel",
       "CommandText / ExecuteCommand / ReplyText: \"063\" round trip, no stale reply, agrees "
       "with RefreshStatus",
       CheckRawChannel},
      {"cycles", "create/release cycles with calls leave nothing allocated",
       [cycles](const Component& c, Reporter& r) { CheckCycles(c, r, cycles); }},
  };
}

}  // namespace drivercheck
