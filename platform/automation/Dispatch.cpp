// SPDX-License-Identifier: MIT
#include "platform/automation/Dispatch.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::automation {

// Carries calls across a C function table in both directions. DispatchRef is the calling side: it
// owns one counted reference and passes Variants through as zv_value. DispatchObject is the
// implementing side: its static thunks find the C++ owner from the boundary pointer, count
// references and turn results and exceptions into status codes. Result text is allocated by the
// called object, so it goes back through that object's free_value.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Get:
      return "get";
    case Kind::Put:
      return "put";
    case Kind::Method:
      return "method";
  }
  return "?";
}

std::string StatusText(int32_t status) {
  switch (status) {
    case ZV_OK:
      return "успешно";
    case ZV_E_MEMBER_NOT_FOUND:
      return "нет такого свойства или метода";
    case ZV_E_BAD_KIND:
      return "недопустимый вид вызова";
    case ZV_E_TYPE_MISMATCH:
      return "недопустимый тип значения";
    case ZV_E_OUT_OF_MEMORY:
      return "недостаточно памяти";
    default:
      return "объект драйвера сообщил об ошибке";
  }
}

DispatchRef DispatchRef::Adopt(zv_dispatch* object) {
  DispatchRef ref;
  ref.object_ = object;
  return ref;
}

DispatchRef::DispatchRef(const DispatchRef& other) : object_(other.object_) {
  if (object_) object_->vtbl->add_ref(object_);
}

DispatchRef& DispatchRef::operator=(const DispatchRef& other) {
  if (this != &other) {
    // The copy takes its reference before its destructor drops the old one, so the count of the
    // new object cannot reach zero in between.
    DispatchRef copy(other);
    std::swap(object_, copy.object_);
  }
  return *this;
}

DispatchRef::DispatchRef(DispatchRef&& other) noexcept : object_(other.object_) {
  other.object_ = nullptr;
}

DispatchRef& DispatchRef::operator=(DispatchRef&& other) noexcept {
  if (this != &other) {
    Reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

DispatchRef::~DispatchRef() { Reset(); }

void DispatchRef::Reset() {
  if (object_) {
    zv_dispatch* object = object_;
    // Cleared before the release, which may run a destructor that reaches this reference again.
    object_ = nullptr;
    object->vtbl->release(object);
  }
}

int32_t DispatchRef::Invoke(int32_t dispid, Kind kind, const Variant& in, Variant* out) const {
  if (!object_) return ZV_E_EXCEPTION;
  zv_value inValue = in.View();
  zv_value outValue{};
  int32_t status =
      object_->vtbl->invoke(object_, dispid, static_cast<int32_t>(kind), &inValue, &outValue);
  // The result is read before free_value gives its text back; the value is freed after a failed
  // call as well, and when the caller wanted no result.
  if (status == ZV_OK && out) *out = Variant::FromAbi(outValue);
  object_->vtbl->free_value(object_, &outValue);
  return status;
}

const zv_dispatch_vtbl DispatchObject::kVtbl = {
    ZV_ABI_VERSION, &DispatchObject::AddRefThunk, &DispatchObject::ReleaseThunk,
    &DispatchObject::InvokeThunk, &DispatchObject::FreeValueThunk};

DispatchObject::DispatchObject() {
  face_.base.vtbl = &kVtbl;
  face_.owner = this;
}

DispatchObject::~DispatchObject() = default;

DispatchRef DispatchObject::NewRef() {
  AddRefThunk(Abi());
  return DispatchRef::Adopt(Abi());
}

void DispatchObject::ReleaseInitial() { ReleaseThunk(Abi()); }

DispatchObject* DispatchObject::From(zv_dispatch* self) {
  // face_.base is the first member of Face, so the boundary pointer is the Face's address.
  return reinterpret_cast<Face*>(self)->owner;
}

void DispatchObject::AddRefThunk(zv_dispatch* self) {
  // Relaxed is enough, as whoever adds a reference already holds one and the increment publishes
  // nothing.
  From(self)->refs_.fetch_add(1, std::memory_order_relaxed);
}

void DispatchObject::ReleaseThunk(zv_dispatch* self) {
  DispatchObject* owner = From(self);
  // The previous count is returned, so 1 means this was the last reference. acq_rel lets the
  // deleting thread see what the others wrote before their releases.
  if (owner->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete owner;
}

int32_t DispatchObject::InvokeThunk(zv_dispatch* self, int32_t dispid, int32_t kind,
                                    const zv_value* in, zv_value* out) {
  if (!out) return ZV_E_EXCEPTION;
  *out = zv_value{};
  // Checked while still a plain number, so the cast below yields only named kinds.
  if (kind != ZV_GET && kind != ZV_PUT && kind != ZV_METHOD) return ZV_E_BAD_KIND;
  // A C caller cannot handle a C++ exception, so each one ends here as a status.
  try {
    Variant input = in ? Variant::FromAbi(*in) : Variant();
    Variant result;
    int32_t status = From(self)->Invoke(dispid, static_cast<Kind>(kind), input, result);
    if (status != ZV_OK) return status;
    out->type = static_cast<int32_t>(result.Type());
    if (result.Type() == VarType::Bstr) {
      const zv_value text = result.View();
      // Pairs with the free in FreeValueThunk. The extra byte holds a terminator that length
      // leaves out: 3 bytes of text take 4.
      char* copy = static_cast<char*>(std::malloc(text.length + 1));
      if (!copy) {
        *out = zv_value{};
        return ZV_E_OUT_OF_MEMORY;
      }
      if (text.length) std::memcpy(copy, text.text, text.length);
      copy[text.length] = '\0';
      out->text = copy;
      out->length = text.length;
    } else {
      out->i4 = result.AsI4();
    }
    return ZV_OK;
  } catch (const std::bad_alloc&) {
    return ZV_E_OUT_OF_MEMORY;
  } catch (...) {
    return ZV_E_EXCEPTION;
  }
}

void DispatchObject::FreeValueThunk(zv_dispatch*, zv_value* value) {
  if (!value) return;
  // text is null for a numeric result, which free accepts; clearing the value afterwards makes a
  // second call harmless.
  std::free(value->text);
  *value = zv_value{};
}

}  // namespace platform::automation
