// SPDX-License-Identifier: MIT
// A small component library for the registry tests: member 1 is an I4 property, member 2 a
// text property, member 3 a method returning 42.
#include <string>

#include "platform/automation/Dispatch.h"
#include "zorvel/component.h"

namespace {

using platform::automation::Kind;
using platform::automation::Variant;

class Echo final : public platform::automation::DispatchObject {
 protected:
  int32_t Invoke(int32_t id, Kind kind, const Variant& in, Variant& out) override {
    switch (id) {
      case 1:
        if (kind == Kind::Put)
          number_ = in.AsI4();
        else if (kind == Kind::Get)
          out = Variant::FromI4(number_);
        else
          return ZV_E_BAD_KIND;
        return ZV_OK;
      case 2:
        if (kind == Kind::Put)
          text_ = in.AsText();
        else if (kind == Kind::Get)
          out = Variant::FromText(text_);
        else
          return ZV_E_BAD_KIND;
        return ZV_OK;
      case 3:
        if (kind != Kind::Method) return ZV_E_BAD_KIND;
        out = Variant::FromI4(42);
        return ZV_OK;
      default:
        return ZV_E_MEMBER_NOT_FOUND;
    }
  }

 private:
  // Read before any Put, the properties give 0 and an empty text.
  int32_t number_ = 0;
  std::string text_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t zv_create_object(const char*,
                                                                           zv_dispatch** out) {
  // Tested before the object is made, so a null out creates nothing.
  if (!out) return ZV_E_EXCEPTION;
  *out = (new Echo)->Abi();
  return ZV_OK;
}
