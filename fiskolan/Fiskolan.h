// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fiskolan/EmulatorSide.h"
#include "fiskolan/Settings.h"
#include "fiskolan/Trace.h"
#include "fiskolan/transport/Client.h"
#include "platform/automation/Dispatch.h"

namespace fiskolan {

inline constexpr const char* kProgId = "AddIn.Fiskolan";
inline constexpr const char* kClassId = "{5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}";
inline constexpr const char* kVersion = "Fiskolan 1.0.0";

// The cash-register driver object: the member table by DISPID over a link to the device.
class Driver final : public platform::automation::DispatchObject {
 public:
  Driver();
  // A driver that already holds the emulated register `side` for the device address `address`,
  // as one switched on there before would: switching on at that address reaches it. Lets many
  // drivers share one register (the fuzz targets build one driver per input).
  Driver(std::string address, std::unique_ptr<EmulatorSide> side);
  ~Driver() override;

 protected:
  int32_t Invoke(int32_t dispid, platform::automation::Kind kind,
                 const platform::automation::Variant& in,
                 platform::automation::Variant& out) override;

 private:
  using Bytes = std::vector<uint8_t>;

  platform::automation::Variant GetMember(int32_t dispid) const;
  void PutMember(int32_t dispid, const platform::automation::Variant& value);
  int32_t CallMethod(int32_t dispid);

  // Result helpers: every method ends through one of them.
  int32_t Succeed();
  int32_t Fail(int32_t code, const std::string& detail = {});
  int32_t FailParam(int32_t paramCode);

  // One exchange with the device: on success *reply holds the reply and the result is the
  // driver code of the device's result byte. Link failures give NoLink.
  int32_t Exchange(const Bytes& command, Bytes* reply);
  // Exchange, then check that the reply holds at least `bytes` bytes when it succeeded.
  int32_t Command(const Bytes& command, size_t bytes, Bytes* reply);

  bool Connected() const { return link_ != nullptr; }
  int32_t SwitchOn();
  void SwitchOff();
  std::optional<int32_t> Overridden(const char* member);

  int32_t DoRefreshStatus();
  int32_t DoRefreshMode();
  int32_t DoEnterMode();
  int32_t DoLeaveMode();
  int32_t DoPrintLine();
  int32_t DoCompletePrintout();
  int32_t DoQueryReceiptSum();
  int32_t DoReadBlockVersion();
  int32_t DoReadRegister();
  int32_t DoExecuteCommand();
  int32_t DoOpenSettings();
  bool PasswordBytes(Bytes* out);

  Trace trace_;
  std::unique_ptr<transport::LinkClient> link_;
  std::unique_ptr<EmulatorSide> emulator_;
  std::string emulatorAddress_;

  // Results.
  int32_t errorCode_ = 0;
  std::string errorText_;
  int32_t paramCode_ = 0;
  std::string paramText_;

  // Inputs.
  int32_t owner_ = 0;
  int32_t exchangeSetting_ = 0;
  int32_t targetMode_ = 0;
  std::string lineText_;
  std::string password_;
  int32_t regIndex_ = 0, regFirst_ = 0, regSecond_ = 0;
  int32_t blockNumber_ = 0;
  std::string commandText_;

  // Device state, as the last operation that read it left it.
  int32_t mode_ = 0, subMode_ = 0;
  int32_t day_ = 0, month_ = 0, year_ = 0, hour_ = 0, minute_ = 0, second_ = 0;
  int32_t cashier_ = 0, hall_ = 0, model_ = 0, receiptNumber_ = 0, shiftNumber_ = 0;
  int32_t receiptState_ = 0, decimalPlaces_ = 0, portNumber_ = 0;
  bool fiscalized_ = false, passwordEntered_ = false, shiftOpen_ = false;
  std::string factoryNumber_, firmwareVersion_, inn_, rnm_;
  int32_t blockVersion_ = 0, blockSubversion_ = 0, blockBuild_ = 0, blockCodePage_ = 0;
  int32_t registerValue_ = 0, tapeChars_ = 0, tapePixels_ = 0, documentNumber_ = 0;
  std::string replyText_;
};

}  // namespace fiskolan
