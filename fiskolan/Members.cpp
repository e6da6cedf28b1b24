// SPDX-License-Identifier: MIT
#include "fiskolan/Members.h"

#include <algorithm>
#include <cstring>

namespace fiskolan {

namespace {
constexpr MemberSpec kMembers[] = {
    {ErrorCode, "ErrorCode", kGet, ValueType::I4},
    {ErrorText, "ErrorText", kGet, ValueType::Bstr},
    {DriverVersion, "DriverVersion", kGet, ValueType::Bstr},
    {OwnerWindow, "OwnerWindow", kPut, ValueType::I4},
    {RegistrationNumber, "RegistrationNumber", kGet, ValueType::Bstr},
    {OpenSettings, "OpenSettings", kMethod, ValueType::I4},
    {TaxpayerNumber, "TaxpayerNumber", kGet, ValueType::Bstr},
    {ExchangeSetting, "ExchangeSetting", kPut, ValueType::I4},
    {ParamErrorCode, "ParamErrorCode", kGet, ValueType::I4},
    {ParamErrorText, "ParamErrorText", kGet, ValueType::Bstr},
    {Mode, "Mode", kGet | kPut, ValueType::I4},
    {LineText, "LineText", kPut, ValueType::Bstr},
    {DateDay, "DateDay", kGet, ValueType::I4},
    {DateMonth, "DateMonth", kGet, ValueType::I4},
    {DateYear, "DateYear", kGet, ValueType::I4},
    {TimeHour, "TimeHour", kGet, ValueType::I4},
    {TimeMinute, "TimeMinute", kGet, ValueType::I4},
    {TimeSecond, "TimeSecond", kGet, ValueType::I4},
    {AccessPassword, "AccessPassword", kPut, ValueType::Bstr},
    {RegisterSecondParam, "RegisterSecondParam", kPut, ValueType::I4},
    {CashierNumber, "CashierNumber", kGet, ValueType::I4},
    {HallNumber, "HallNumber", kGet, ValueType::I4},
    {FactoryNumber, "FactoryNumber", kGet, ValueType::Bstr},
    {Fiscalized, "Fiscalized", kGet, ValueType::Bool},
    {FirmwareVersion, "FirmwareVersion", kGet, ValueType::Bstr},
    {ModelCode, "ModelCode", kGet, ValueType::I4},
    {ReceiptNumber, "ReceiptNumber", kGet, ValueType::I4},
    {ShiftNumber, "ShiftNumber", kGet, ValueType::I4},
    {ReceiptState, "ReceiptState", kGet, ValueType::I4},
    {DecimalPlaces, "DecimalPlaces", kGet, ValueType::I4},
    {PasswordEntered, "PasswordEntered", kGet, ValueType::Bool},
    {DeviceOn, "DeviceOn", kPut, ValueType::Bool},
    {PrintLine, "PrintLine", kMethod, ValueType::I4},
    {EnterMode, "EnterMode", kMethod, ValueType::I4},
    {RefreshStatus, "RefreshStatus", kMethod, ValueType::I4},
    {QueryReceiptSum, "QueryReceiptSum", kMethod, ValueType::I4},
    {CompletePrintout, "CompletePrintout", kMethod, ValueType::I4},
    {BlockVersion, "BlockVersion", kGet, ValueType::I4},
    {SubMode, "SubMode", kGet, ValueType::I4},
    {BlockSubversion, "BlockSubversion", kGet, ValueType::I4},
    {BlockBuild, "BlockBuild", kGet, ValueType::I4},
    {BlockCodePage, "BlockCodePage", kGet, ValueType::I4},
    {RefreshMode, "RefreshMode", kMethod, ValueType::I4},
    {PortNumber, "PortNumber", kGet, ValueType::I4},
    {ShiftOpen, "ShiftOpen", kGet, ValueType::Bool},
    {LeaveMode, "LeaveMode", kMethod, ValueType::I4},
    {CommandText, "CommandText", kPut, ValueType::Bstr},
    {ReplyText, "ReplyText", kGet, ValueType::Bstr},
    {ExecuteCommand, "ExecuteCommand", kMethod, ValueType::I4},
    {RegisterValue, "RegisterValue", kGet, ValueType::I4},
    {RegisterFirstParam, "RegisterFirstParam", kPut, ValueType::I4},
    {TapeWidthChars, "TapeWidthChars", kGet, ValueType::I4},
    {TapeWidthPixels, "TapeWidthPixels", kGet, ValueType::I4},
    {RegisterIndex, "RegisterIndex", kPut, ValueType::I4},
    {ReadRegister, "ReadRegister", kMethod, ValueType::I4},
    {BlockNumber, "BlockNumber", kPut, ValueType::I4},
    {ReadBlockVersion, "ReadBlockVersion", kMethod, ValueType::I4},
    {DocumentNumber, "DocumentNumber", kGet, ValueType::I4},
    {DeviceEmulated, "DeviceEmulated", kGet, ValueType::Bool},
};
// FindMember searches the table by halves.
static_assert(std::is_sorted(std::begin(kMembers), std::end(kMembers),
                             [](const MemberSpec& a, const MemberSpec& b) {
                               return a.dispid < b.dispid;
                             }));
}  // namespace

// A view of the table itself, not a copy.
std::span<const MemberSpec> MemberTable() { return kMembers; }

const MemberSpec* FindMember(int32_t dispid) {
  auto it = std::lower_bound(std::begin(kMembers), std::end(kMembers), dispid,
                             [](const MemberSpec& m, int32_t id) { return m.dispid < id; });
  return it != std::end(kMembers) && it->dispid == dispid ? &*it : nullptr;
}

// Walks the rows in order and compares exactly, including letter case. The name must be a valid
// zero-terminated string, as strcmp does not accept null.
const MemberSpec* FindMemberByName(const char* name) {
  for (const MemberSpec& m : kMembers) {
    if (std::strcmp(m.name, name) == 0) return &m;
  }
  return nullptr;
}

}  // namespace fiskolan
