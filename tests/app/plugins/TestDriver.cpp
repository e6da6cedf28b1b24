// SPDX-License-Identifier: MIT
// A stand-in driver component for start-up and command-line tests, loaded through the
// registry like the real one. It answers the members the shell uses:
//   DriverVersion "8.0", or "8.0@<device>" when FISKOLAN_DEVICE is set at creation;
//   DeviceOn true ends with TESTDRIVER_DEVICEON_CODE (default 0), RefreshStatus with
//   TESTDRIVER_REFRESH_CODE (default 0); every call is appended to TESTDRIVER_LOG, if set,
//   as "<kind> <dispid> <value>".
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/automation/Dispatch.h"
#include "zorvel/component.h"

namespace {

using platform::automation::Kind;
using platform::automation::Variant;

int EnvCode(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

class TestDriver final : public platform::automation::DispatchObject {
 public:
  TestDriver() {
    const char* device = std::getenv("FISKOLAN_DEVICE");
    version_ = device ? std::string("8.0@") + device : "8.0";
  }

 protected:
  int32_t Invoke(int32_t id, Kind kind, const Variant& in, Variant& out) override {
    Log(id, kind, in);
    switch (kind) {
      case Kind::Get:
        switch (id) {
          case 1:
            out = Variant::FromI4(code_);
            break;
          case 2:
            out = Variant::FromText(code_ == 0 ? "Ошибок нет" : "Нет связи");
            break;
          case 3:
            out = Variant::FromText(version_);
            break;
          case 33:
            out = Variant::FromI4(0);
            break;
          case 34:
            out = Variant::FromText("Ошибок в параметрах нет");
            break;
          default:
            out = Variant::FromI4(0);
            break;
        }
        return ZV_OK;
      case Kind::Put:
        if (id == 62) code_ = in.AsBool() ? EnvCode("TESTDRIVER_DEVICEON_CODE") : 0;
        return ZV_OK;
      case Kind::Method:
        code_ = id == 76 ? EnvCode("TESTDRIVER_REFRESH_CODE") : 0;
        out = Variant::FromI4(0);
        return ZV_OK;
    }
    return ZV_E_BAD_KIND;
  }

 private:
  void Log(int32_t id, Kind kind, const Variant& in) {
    const char* path = std::getenv("TESTDRIVER_LOG");
    if (!path) return;
    std::ofstream f(path, std::ios::app);
    f << platform::automation::KindName(kind) << " " << id;
    if (kind == Kind::Put) f << " " << platform::automation::ToString(in);
    f << "\n";
  }

  int32_t code_ = 0;
  std::string version_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t zv_create_object(const char*,
                                                                           zv_dispatch** out) {
  if (!out) return ZV_E_EXCEPTION;
  *out = (new TestDriver)->Abi();
  return ZV_OK;
}
