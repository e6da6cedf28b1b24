// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/automation/Variant.h"
#include "zorvel/component.h"

namespace platform::automation {

enum class Kind : int32_t { Get = ZV_GET, Put = ZV_PUT, Method = ZV_METHOD };

const char* KindName(Kind kind);
std::string StatusText(int32_t status);  // text for a zv_status

// A counted reference to an object behind the C boundary; the one way a program calls one.
class DispatchRef {
 public:
  DispatchRef() = default;
  // Takes over one reference that the caller already holds.
  static DispatchRef Adopt(zv_dispatch* object);
  DispatchRef(const DispatchRef& other);
  DispatchRef& operator=(const DispatchRef& other);
  DispatchRef(DispatchRef&& other) noexcept;
  DispatchRef& operator=(DispatchRef&& other) noexcept;
  ~DispatchRef();

  explicit operator bool() const { return object_ != nullptr; }
  zv_dispatch* Get() const { return object_; }
  void Reset();

  // One call. On ZV_OK *out (when given) receives the result of a get or a method.
  int32_t Invoke(int32_t dispid, Kind kind, const Variant& in, Variant* out) const;

 private:
  zv_dispatch* object_ = nullptr;
};

// Base for objects a program or a component implements in C++ and hands out through the C
// boundary. The object lives as long as the boundary holds references to it (starts with one).
class DispatchObject {
 public:
  DispatchObject();
  virtual ~DispatchObject();
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // The boundary face of this object. Each call to NewRef adds a reference.
  zv_dispatch* Abi() { return &face_.base; }
  DispatchRef NewRef();

  // Releases the reference the object was born with.
  void ReleaseInitial();

 protected:
  // Returns a zv_status. Exceptions escaping it become ZV_E_EXCEPTION.
  virtual int32_t Invoke(int32_t dispid, Kind kind, const Variant& in, Variant& out) = 0;

 private:
  struct Face {
    zv_dispatch base;
    DispatchObject* owner;
  };
  static DispatchObject* From(zv_dispatch* self);
  static void AddRefThunk(zv_dispatch* self);
  static void ReleaseThunk(zv_dispatch* self);
  static int32_t InvokeThunk(zv_dispatch* self, int32_t dispid, int32_t kind, const zv_value* in,
                             zv_value* out);
  static void FreeValueThunk(zv_dispatch* self, zv_value* value);
  static const zv_dispatch_vtbl kVtbl;

  Face face_;
  std::atomic<int> refs_{1};
};

}  // namespace platform::automation
