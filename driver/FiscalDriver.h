// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/Dispatch.h"

namespace driver {

// The program's one client of the cash-register driver component. Every member is reached by
// its DISPID (driver/Dispids.h); texts are UTF-8 on both sides.
//
// A call that fails as a call (the object raises instead of setting ErrorCode) is treated as a
// lost link: until the next put or method call succeeds, ErrorCode reads -1 and ErrorText
// says which member failed and how, and every other get yields 0, "" or false rather than a
// stale value. Every request therefore stops where it would stop for a lost link.
class FiscalDriver {
 public:
  static constexpr const char* kProgId = "AddIn.Fiskolan";
  static constexpr int32_t kCallFailedCode = -1;

  FiscalDriver() = default;
  FiscalDriver(const FiscalDriver&) = delete;
  FiscalDriver& operator=(const FiscalDriver&) = delete;
  ~FiscalDriver() { Release(); }

  // Creates the driver object from the registry. On failure the client stays empty and
  // *error (when given) says why.
  bool Create(std::string* error = nullptr);
  // Uses an object made elsewhere (a test's fake driver, a component created by hand).
  void Attach(platform::automation::DispatchRef object);
  // Gives up the object; releasing an empty client does nothing.
  void Release();
  bool IsCreated() const { return static_cast<bool>(object_); }
  // The component library Create loaded and the registry entry that named it; empty for an
  // attached object or a class served in this process.
  const std::string& Library() const { return library_; }
  const std::string& EntryFile() const { return entryFile_; }
  // The registry entries of the last Create that were refused on the way, each a message with
  // the file and the reason (the driver, if any, then came from a later folder's entry).
  const std::vector<std::string>& RefusedEntries() const { return refusedEntries_; }

  // Puts the owner window's handle into OwnerWindow.
  void SetOwner(int32_t windowHandle);

  int32_t GetI4(int32_t dispid);
  std::string GetText(int32_t dispid);
  bool GetBool(int32_t dispid);  // any non-zero value reads as true
  void PutI4(int32_t dispid, int32_t value);
  void PutText(int32_t dispid, const std::string& value);
  void PutBool(int32_t dispid, bool value);
  // Calls a method; returns its value (0 when the call failed).
  int32_t Call(int32_t dispid);

  // Gets a member a driver may leave out (ZV_OPTIONAL_MEMBERS). nullopt when the object does
  // not have it or the get fails in any other way, or gives no BOOL or I4. Unlike every call
  // above, a failure here is no lost link: ErrorCode, ErrorText and CallFailed stay as they were.
  std::optional<bool> GetOptionalBool(int32_t dispid);

  // Whether a call has raised since the last successful put or method call.
  bool CallFailed() const { return callFailed_; }
  const std::string& CallFailureText() const { return callFailureText_; }

 private:
  platform::automation::Variant Get(int32_t dispid);
  void Put(int32_t dispid, const platform::automation::Variant& value);
  void NoteFailure(int32_t dispid, const char* kind, int32_t status);

  platform::automation::DispatchRef object_;
  std::string library_;
  std::string entryFile_;
  std::vector<std::string> refusedEntries_;
  bool callFailed_ = false;
  std::string callFailureText_;
};

}  // namespace driver
