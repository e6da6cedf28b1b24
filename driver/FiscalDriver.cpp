// SPDX-License-Identifier: MIT
#include "driver/FiscalDriver.h"

#include "driver/ActiveCall.h"
#include "driver/Dispids.h"
#include "platform/automation/Runtime.h"

namespace driver {

using platform::automation::Kind;
using platform::automation::Variant;

namespace {

std::string MemberName(int32_t dispid) {
  if (const MemberInfo* m = FindMember(dispid)) return m->name;
  return "DISPID " + std::to_string(dispid);
}

}  // namespace

bool FiscalDriver::Create(std::string* error) {
  Release();
  platform::automation::CreateResult created = platform::automation::CreateObject(kProgId);
  refusedEntries_ = std::move(created.refusedEntries);
  if (!created.object) {
    if (error) *error = created.error;
    return false;
  }
  object_ = std::move(created.object);
  library_ = std::move(created.library);
  entryFile_ = std::move(created.entryFile);
  SetActiveLibrary(library_.c_str());
  return true;
}

void FiscalDriver::Attach(platform::automation::DispatchRef object) {
  Release();
  object_ = std::move(object);
}

void FiscalDriver::Release() {
  if (object_) {
    ActiveCallScope active(CallKind::Release, 0);
    object_.Reset();
  }
  SetActiveLibrary("");
  library_.clear();
  entryFile_.clear();
  callFailed_ = false;
  callFailureText_.clear();
}

void FiscalDriver::SetOwner(int32_t windowHandle) { PutI4(dispid::OwnerWindow, windowHandle); }

void FiscalDriver::NoteFailure(int32_t id, const char* kind, int32_t status) {
  callFailed_ = true;
  callFailureText_ =
      "Сбой вызова драйвера: " + MemberName(id) + " (" + kind +
      "): " + (object_ ? platform::automation::StatusText(status) : "объект драйвера не создан");
}

Variant FiscalDriver::Get(int32_t id) {
  Variant out;
  int32_t status = ZV_E_EXCEPTION;
  if (object_) {
    ActiveCallScope active(CallKind::Get, id);
    status = object_.Invoke(id, Kind::Get, Variant(), &out);
  }
  if (status != ZV_OK) {
    NoteFailure(id, "чтение", status);
    out = Variant();
  }
  if (callFailed_) {
    if (id == dispid::ErrorCode) return Variant::FromI4(kCallFailedCode);
    if (id == dispid::ErrorText) return Variant::FromText(callFailureText_);
    if (id != dispid::ParamErrorCode && id != dispid::ParamErrorText) return Variant();
  }
  return out;
}

void FiscalDriver::Put(int32_t id, const Variant& value) {
  int32_t status = ZV_E_EXCEPTION;
  if (object_) {
    ActiveCallScope active(CallKind::Put, id);
    status = object_.Invoke(id, Kind::Put, value, nullptr);
  }
  if (status != ZV_OK) {
    NoteFailure(id, "запись", status);
  } else {
    callFailed_ = false;
  }
}

int32_t FiscalDriver::GetI4(int32_t id) { return Get(id).AsI4(); }
std::string FiscalDriver::GetText(int32_t id) { return Get(id).AsText(); }

bool FiscalDriver::GetBool(int32_t id) { return Get(id).AsBool(); }
void FiscalDriver::PutI4(int32_t id, int32_t value) { Put(id, Variant::FromI4(value)); }
void FiscalDriver::PutText(int32_t id, const std::string& value) {
  Put(id, Variant::FromText(value));
}
void FiscalDriver::PutBool(int32_t id, bool value) { Put(id, Variant::FromBool(value)); }

std::optional<bool> FiscalDriver::GetOptionalBool(int32_t id) {
  if (!object_) return std::nullopt;
  Variant out;
  ActiveCallScope active(CallKind::Get, id);
  if (object_.Invoke(id, Kind::Get, Variant(), &out) != ZV_OK) return std::nullopt;
  if (out.Type() != platform::automation::VarType::Bool &&
      out.Type() != platform::automation::VarType::I4)
    return std::nullopt;
  return out.AsBool();
}

int32_t FiscalDriver::Call(int32_t id) {
  Variant out;
  int32_t status = ZV_E_EXCEPTION;
  if (object_) {
    ActiveCallScope active(CallKind::Method, id);
    status = object_.Invoke(id, Kind::Method, Variant(), &out);
  }
  if (status != ZV_OK) {
    NoteFailure(id, "метод", status);
    return 0;
  }
  callFailed_ = false;
  return out.AsI4();
}

}  // namespace driver
