#pragma once

#include <cstdint>
#include <span>

#include "platform/automation/Variant.h"

namespace driver {

// The members of the cash-register driver that this program uses, by dispatch identifier.
namespace dispid {
inline constexpr int32_t ErrorCode = 1;
inline constexpr int32_t ErrorText = 2;
inline constexpr int32_t DriverVersion = 3;
inline constexpr int32_t OwnerWindow = 10;
inline constexpr int32_t RegistrationNumber = 19;
inline constexpr int32_t OpenSettings = 20;
inline constexpr int32_t TaxpayerNumber = 23;
inline constexpr int32_t ExchangeSetting = 30;
inline constexpr int32_t ParamErrorCode = 33;
inline constexpr int32_t ParamErrorText = 34;
inline constexpr int32_t Mode = 35;
inline constexpr int32_t LineText = 36;
inline constexpr int32_t DateDay = 37;
inline constexpr int32_t DateMonth = 38;
inline constexpr int32_t DateYear = 39;
inline constexpr int32_t TimeHour = 40;
inline constexpr int32_t TimeMinute = 41;
inline constexpr int32_t TimeSecond = 42;
inline constexpr int32_t AccessPassword = 43;
inline constexpr int32_t RegisterSecondParam = 50;
inline constexpr int32_t CashierNumber = 51;
inline constexpr int32_t HallNumber = 52;
inline constexpr int32_t FactoryNumber = 53;
inline constexpr int32_t Fiscalized = 54;
inline constexpr int32_t FirmwareVersion = 55;
inline constexpr int32_t ModelCode = 56;
inline constexpr int32_t ReceiptNumber = 57;
inline constexpr int32_t ShiftNumber = 58;
inline constexpr int32_t ReceiptState = 59;
inline constexpr int32_t DecimalPlaces = 60;
inline constexpr int32_t PasswordEntered = 61;
inline constexpr int32_t DeviceOn = 62;
inline constexpr int32_t PrintLine = 70;
inline constexpr int32_t EnterMode = 71;
inline constexpr int32_t RefreshStatus = 76;
inline constexpr int32_t QueryReceiptSum = 90;
inline constexpr int32_t CompletePrintout = 102;
inline constexpr int32_t BlockVersion = 104;
inline constexpr int32_t SubMode = 109;
inline constexpr int32_t BlockSubversion = 115;
inline constexpr int32_t BlockBuild = 116;
inline constexpr int32_t BlockCodePage = 121;
inline constexpr int32_t RefreshMode = 137;
inline constexpr int32_t PortNumber = 159;
inline constexpr int32_t ShiftOpen = 161;
inline constexpr int32_t LeaveMode = 168;
inline constexpr int32_t CommandText = 169;
inline constexpr int32_t ReplyText = 170;
inline constexpr int32_t ExecuteCommand = 171;
inline constexpr int32_t RegisterValue = 193;
inline constexpr int32_t RegisterFirstParam = 201;
inline constexpr int32_t TapeWidthChars = 209;
inline constexpr int32_t TapeWidthPixels = 229;
inline constexpr int32_t RegisterIndex = 230;
inline constexpr int32_t ReadRegister = 231;
inline constexpr int32_t BlockNumber = 232;
inline constexpr int32_t ReadBlockVersion = 233;
inline constexpr int32_t DocumentNumber = 234;
}  // namespace dispid

// Which kinds of call a member takes.
enum MemberKinds : unsigned { kGet = 1u, kPut = 2u, kMethod = 4u };

struct MemberInfo {
  int32_t dispid;
  const char* name;
  unsigned kinds;                       // MemberKinds
  platform::automation::VarType type;  // of the value; I4 for methods (their returned value)
};

// Every member above, in order of DISPID.
std::span<const MemberInfo> Members();
const MemberInfo* FindMember(int32_t dispid);  // nullptr when not in the table

}  // namespace driver
