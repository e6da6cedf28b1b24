// SPDX-License-Identifier: MIT
#include "tools/driver-check/Checks.h"

#include <elf.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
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
    case ZV_EMPTY:
      return "EMPTY";
    case ZV_I4:
      return "I4";
    case ZV_BSTR:
      return "BSTR";
    case ZV_BOOL:
      return "BOOL";
    default:
      return "an unknown type";
  }
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case ZV_GET:
      return "get";
    case ZV_PUT:
      return "put";
    default:
      return "method";
  }
}

std::string StatusName(int32_t status) {
  switch (status) {
    case ZV_OK:
      return "ZV_OK";
    case ZV_E_MEMBER_NOT_FOUND:
      return "ZV_E_MEMBER_NOT_FOUND";
    case ZV_E_BAD_KIND:
      return "ZV_E_BAD_KIND";
    case ZV_E_TYPE_MISMATCH:
      return "ZV_E_TYPE_MISMATCH";
    case ZV_E_EXCEPTION:
      return "ZV_E_EXCEPTION";
    case ZV_E_OUT_OF_MEMORY:
      return "ZV_E_OUT_OF_MEMORY";
    default:
      return "status " + std::to_string(status);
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
        made->vtbl->abi_version == ZV_ABI_VERSION && made->vtbl->add_ref && made->vtbl->release &&
        made->vtbl->invoke && made->vtbl->free_value) {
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

  // Said after the kind in each call's name ("ReadRegister (method, device on)").
  void SetCallSuffix(std::string suffix) { suffix_ = std::move(suffix); }

  Result Invoke(const Member& m, int32_t kind, const zv_value* in = nullptr) {
    r_.calling(std::string(m.name) + " (" + KindName(kind) + suffix_ + ")");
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
  std::string suffix_;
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
    // An I4 member takes a BOOL as well, and a BOOL member an I4: callers send either.
    if (m.type == ZV_I4 || m.type == ZV_BOOL) {
      const int32_t other = m.type == ZV_I4 ? ZV_BOOL : ZV_I4;
      Result q = o.PutI4(m, other, 0);
      if (q.status != ZV_OK)
        r.fail(name + ": put of " + TypeName(other) + " gives " + StatusName(q.status) + "; an " +
               TypeName(m.type) + " member must take " + TypeName(other) + " too");
    }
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

constexpr const char* kNoDeviceNote = "with the device on: not checked (--device none)";

// DeviceOn = true, as the utility switches the device on; false when it did not come on.
bool SwitchOn(Object& o, Reporter& r, const char* forWhat) {
  o.PutI4(M(ZV_DISPID_DeviceOn), ZV_BOOL, 1);
  if (Outcome on = ReadOutcome(o, r, "DeviceOn"); on.code != 0) {
    r.fail("DeviceOn = true gives " + Describe(on) + ": " + forWhat +
           " needs the driver's device to answer (with no register attached: --device none)");
    return false;
  }
  return true;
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
  if (!c.deviceAttached) {
    r.note(kNoDeviceNote);
    return;
  }
  Object o(c, r);
  if (!o) return;
  if (!SwitchOn(o, r, "the round trip")) return;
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

// One call of the utility's, as a report makes it.
struct Step {
  int32_t kind;
  int32_t dispid;
  int32_t type = ZV_EMPTY;  // of a put's value
  int32_t number = 0;
  const char* text = "";
};

Step G(int32_t id) { return {ZV_GET, id}; }
Step C(int32_t id) { return {ZV_METHOD, id}; }
Step PutNumber(int32_t id, int32_t type, int32_t value) { return {ZV_PUT, id, type, value}; }
Step PutText(int32_t id, const char* value) { return {ZV_PUT, id, ZV_BSTR, 0, value}; }

// Every member the utility calls but OpenSettings (which opens a window), in the order a
// report with its device dump calls them: switching on, the owner (put before switching on by
// the window; here after it, so that it too is called with the device on), the status refresh and
// its members, the dump's state, EKLZ, block and register reads, the report mode, a printed line,
// the print wait, leaving the mode, switching off. Nothing here prints more than one line or
// changes what the register holds.
std::vector<Step> ReportCalls() {
  std::vector<Step> steps = {
      PutNumber(ZV_DISPID_DeviceOn, ZV_BOOL, 1),
      PutNumber(ZV_DISPID_OwnerWindow, ZV_I4, 0),
      G(ZV_DISPID_ErrorCode),
      G(ZV_DISPID_DeviceEmulated),
      C(ZV_DISPID_RefreshStatus),
      G(ZV_DISPID_ErrorCode),
      G(ZV_DISPID_ErrorText),
      G(ZV_DISPID_ParamErrorCode),
      G(ZV_DISPID_ParamErrorText),
      PutText(ZV_DISPID_AccessPassword, "30"),
  };
  for (int32_t id :
       {ZV_DISPID_ReceiptState, ZV_DISPID_SubMode, ZV_DISPID_Mode, ZV_DISPID_ReceiptNumber,
        ZV_DISPID_DateDay, ZV_DISPID_DateMonth, ZV_DISPID_DateYear, ZV_DISPID_TimeHour,
        ZV_DISPID_TimeMinute, ZV_DISPID_TimeSecond, ZV_DISPID_Fiscalized, ZV_DISPID_HallNumber,
        ZV_DISPID_CashierNumber, ZV_DISPID_PasswordEntered, ZV_DISPID_DecimalPlaces,
        ZV_DISPID_ShiftNumber})
    steps.push_back(G(id));
  steps.push_back(C(ZV_DISPID_QueryReceiptSum));
  for (int32_t id : {ZV_DISPID_ModelCode, ZV_DISPID_FirmwareVersion, ZV_DISPID_FactoryNumber,
                     ZV_DISPID_PortNumber})
    steps.push_back(G(id));
  for (const char* command : {"063", "069"}) {
    steps.push_back(PutText(ZV_DISPID_CommandText, command));
    steps.push_back(C(ZV_DISPID_ExecuteCommand));
    steps.push_back(G(ZV_DISPID_ReplyText));
  }
  steps.push_back(PutNumber(ZV_DISPID_ExchangeSetting, ZV_I4, 100));
  steps.push_back(PutText(ZV_DISPID_CommandText, "174"));
  steps.push_back(C(ZV_DISPID_ExecuteCommand));
  steps.push_back(G(ZV_DISPID_ReplyText));
  steps.push_back(PutNumber(ZV_DISPID_BlockNumber, ZV_I4, 1));
  steps.push_back(C(ZV_DISPID_ReadBlockVersion));
  for (int32_t id : {ZV_DISPID_BlockVersion, ZV_DISPID_BlockSubversion, ZV_DISPID_BlockBuild,
                     ZV_DISPID_BlockCodePage})
    steps.push_back(G(id));
  // The registers whose members the dump reads: 18 the shift, 19 the document, 24 the tape,
  // 27 the RNM and INN.
  const std::pair<int32_t, std::vector<int32_t>> registers[] = {
      {18, {ZV_DISPID_RegisterValue, ZV_DISPID_ShiftOpen}},
      {19, {ZV_DISPID_Mode, ZV_DISPID_DocumentNumber}},
      {24, {ZV_DISPID_TapeWidthChars, ZV_DISPID_TapeWidthPixels}},
      {27, {ZV_DISPID_TaxpayerNumber, ZV_DISPID_RegistrationNumber, ZV_DISPID_ShiftNumber}},
  };
  for (const auto& [index, read] : registers) {
    steps.push_back(PutNumber(ZV_DISPID_RegisterFirstParam, ZV_I4, 0));
    steps.push_back(PutNumber(ZV_DISPID_RegisterSecondParam, ZV_I4, 0));
    steps.push_back(PutNumber(ZV_DISPID_RegisterIndex, ZV_I4, index));
    steps.push_back(C(ZV_DISPID_ReadRegister));
    steps.push_back(G(ZV_DISPID_ErrorCode));
    for (int32_t id : read) steps.push_back(G(id));
  }
  steps.push_back(PutNumber(ZV_DISPID_Mode, ZV_I4, 6));
  steps.push_back(C(ZV_DISPID_LeaveMode));
  steps.push_back(C(ZV_DISPID_EnterMode));
  steps.push_back(PutText(ZV_DISPID_LineText, "zorvel-driver-check"));
  steps.push_back(C(ZV_DISPID_PrintLine));
  steps.push_back(C(ZV_DISPID_CompletePrintout));
  steps.push_back(C(ZV_DISPID_RefreshMode));
  steps.push_back(G(ZV_DISPID_SubMode));
  steps.push_back(C(ZV_DISPID_LeaveMode));
  steps.push_back(G(ZV_DISPID_DriverVersion));
  steps.push_back(PutNumber(ZV_DISPID_DeviceOn, ZV_BOOL, 0));
  return steps;
}

// The calls of a report on one object, the device switched on first or never; each call must
// come back (the parent's time limit), and come back as a call, whatever ErrorCode then says.
void RunReportCalls(const Component& c, Reporter& r, bool deviceOn) {
  Object o(c, r);
  if (!o) return;
  o.SetCallSuffix(deviceOn ? ", device on" : ", device off");
  for (const Step& step : ReportCalls()) {
    const Member& m = M(step.dispid);
    if (step.kind == ZV_PUT && step.dispid == ZV_DISPID_DeviceOn && step.number == 1) {
      if (deviceOn && !SwitchOn(o, r, "the calls with the device on")) return;
      continue;
    }
    Result res = step.kind == ZV_GET      ? o.Get(m)
                 : step.kind == ZV_METHOD ? o.Call(m)
                 : step.type == ZV_BSTR   ? o.PutText(m, step.text)
                                          : o.PutI4(m, step.type, step.number);
    const bool optional = step.dispid == ZV_DISPID_DeviceEmulated;
    if (res.status != ZV_OK && !(optional && res.status == ZV_E_MEMBER_NOT_FOUND))
      r.fail(MemberLabel(m) + ": " + KindName(step.kind) + " with the device " +
             (deviceOn ? "on" : "off") + " gives " + StatusName(res.status));
  }
}

void CheckReportCalls(const Component& c, Reporter& r) {
  RunReportCalls(c, r, false);
  if (!c.deviceAttached) {
    r.note(kNoDeviceNote);
    return;
  }
  RunReportCalls(c, r, true);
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

// The names a linker adds to every shared object, which no component chooses to export.
bool LinkerMade(const std::string& name) {
  return name == "_init" || name == "_fini" || name == "_edata" || name == "_end" ||
         name == "__bss_start";
}

template <typename Ehdr, typename Shdr, typename Sym>
bool ReadSymbols(const std::string& file, std::vector<std::string>* names, std::string* error) {
  auto fits = [&](uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  if (!fits(0, sizeof(Ehdr))) {
    *error = "too short for an ELF header";
    return false;
  }
  Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (eh.e_shentsize != sizeof(Shdr) || !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Shdr))) {
    *error = "its section headers do not fit in the file";
    return false;
  }
  auto section = [&](size_t i) {
    Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
    return sh;
  };
  bool found = false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Shdr sym = section(i);
    if (sym.sh_type != SHT_DYNSYM) continue;
    found = true;
    if (sym.sh_link >= eh.e_shnum || sym.sh_entsize != sizeof(Sym) ||
        !fits(sym.sh_offset, sym.sh_size)) {
      *error = "its dynamic symbol table does not fit in the file";
      return false;
    }
    const Shdr str = section(sym.sh_link);
    if (!fits(str.sh_offset, str.sh_size)) {
      *error = "its dynamic string table does not fit in the file";
      return false;
    }
    for (uint64_t at = 0; at + sizeof(Sym) <= sym.sh_size; at += sizeof(Sym)) {
      Sym entry;
      std::memcpy(&entry, file.data() + sym.sh_offset + at, sizeof entry);
      const unsigned bind = entry.st_info >> 4;
      const unsigned type = entry.st_info & 0xf;
      const unsigned visibility = entry.st_other & 0x3;
      if (entry.st_shndx == SHN_UNDEF || entry.st_name >= str.sh_size) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
      if (type == STT_SECTION || type == STT_FILE) continue;
      // A version node of a version script: an absolute symbol naming the version.
      if (entry.st_shndx == SHN_ABS && entry.st_value == 0) continue;
      const char* begin = file.data() + str.sh_offset + entry.st_name;
      const std::string name(begin, strnlen(begin, str.sh_size - entry.st_name));
      if (!LinkerMade(name)) names->push_back(name);
    }
  }
  if (!found) {
    *error = "it has no dynamic symbol table";
    return false;
  }
  return true;
}

void CheckExports(const Component& c, Reporter& r) {
  r.calling("reading the library's symbol table");
  std::string why;
  const std::vector<std::string> names = ExportedSymbols(c.library, &why);
  if (!why.empty()) {
    r.fail("the library's symbols cannot be read: " + why);
    return;
  }
  std::vector<std::string> extra;
  for (const std::string& name : names)
    if (name != ZV_CREATE_OBJECT_SYMBOL) extra.push_back(name);
  if (extra.empty()) return;
  std::string list;
  for (size_t i = 0; i < extra.size() && i < 10; ++i) list += (i ? ", " : "") + extra[i];
  if (extra.size() > 10) list += ", ...";
  r.fail("the library exports " + std::to_string(extra.size()) + " symbol" +
         (extra.size() == 1 ? "" : "s") + " besides zv_create_object (" + list +
         "); hide them (-fvisibility=hidden, a version script, --exclude-libs,ALL)");
}

}  // namespace

std::vector<std::string> ExportedSymbols(const std::string& path, std::string* error) {
  std::vector<std::string> names;
  std::string sink;
  if (!error) error = &sink;
  error->clear();
  // Far larger than any driver; the file is read whole.
  constexpr size_t kMaxBytes = 512u << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "it cannot be opened";
    return names;
  }
  std::string file;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    file.append(buffer, static_cast<size_t>(in.gcount()));
    if (file.size() > kMaxBytes) {
      *error = "it is larger than 512 MiB";
      return names;
    }
  }
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    *error = "it is not an ELF file";
    return names;
  }
  const bool ok = file[EI_CLASS] == ELFCLASS64
                      ? ReadSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, &names, error)
                      : ReadSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, &names, error);
  if (!ok) names.clear();
  return names;
}

std::vector<Rule> Rules(int cycles) {
  return {
      {"load", "the library exports zv_create_object, which gives an object of ABI version 1",
       CheckLoad},
      {"exports", "the library exports nothing but zv_create_object", CheckExports, false},
      {"members", "every member answers at its DISPID with its kinds and value type", CheckMembers},
      {"no-device", "with no device every method gives ErrorCode -1 and a non-empty ErrorText",
       CheckNoDevice},
      {"raw-channel",
       "CommandText / ExecuteCommand / ReplyText: \"063\" round trip, no stale reply, agrees "
       "with RefreshStatus",
       CheckRawChannel},
      {"calls",
       "every member a report calls, in its order, device off and on, returns within the time "
       "limit",
       CheckReportCalls},
      {"cycles", "create/release cycles with calls leave nothing allocated",
       [cycles](const Component& c, Reporter& r) { CheckCycles(c, r, cycles); }},
  };
}

}  // namespace drivercheck
