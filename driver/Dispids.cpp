#include "driver/Dispids.h"

#include <algorithm>
#include <array>

namespace driver {

namespace {

using platform::automation::VarType;
constexpr VarType I4 = VarType::I4;
constexpr VarType BSTR = VarType::Bstr;
constexpr VarType BOOL = VarType::Bool;

#define M(name, kinds, type) MemberInfo{dispid::name, #name, kinds, type}

constexpr std::array kMembers = {
    M(ErrorCode, kGet, I4),
    M(ErrorText, kGet, BSTR),
    M(DriverVersion, kGet, BSTR),
    M(OwnerWindow, kPut, I4),
    M(RegistrationNumber, kGet, BSTR),
    M(OpenSettings, kMethod, I4),
    M(TaxpayerNumber, kGet, BSTR),
    M(ExchangeSetting, kPut, I4),
    M(ParamErrorCode, kGet, I4),
    M(ParamErrorText, kGet, BSTR),
    M(Mode, kGet | kPut, I4),
    M(LineText, kPut, BSTR),
    M(DateDay, kGet, I4),
    M(DateMonth, kGet, I4),
    M(DateYear, kGet, I4),
    M(TimeHour, kGet, I4),
    M(TimeMinute, kGet, I4),
    M(TimeSecond, kGet, I4),
    M(AccessPassword, kPut, BSTR),
    M(RegisterSecondParam, kPut, I4),
    M(CashierNumber, kGet, I4),
    M(HallNumber, kGet, I4),
    M(FactoryNumber, kGet, BSTR),
    M(Fiscalized, kGet, BOOL),
    M(FirmwareVersion, kGet, BSTR),
    M(ModelCode, kGet, I4),
    M(ReceiptNumber, kGet, I4),
    M(ShiftNumber, kGet, I4),
    M(ReceiptState, kGet, I4),
    M(DecimalPlaces, kGet, I4),
    M(PasswordEntered, kGet, BOOL),
    M(DeviceOn, kPut, BOOL),
    M(PrintLine, kMethod, I4),
    M(EnterMode, kMethod, I4),
    M(RefreshStatus, kMethod, I4),
    M(QueryReceiptSum, kMethod, I4),
    M(CompletePrintout, kMethod, I4),
    M(BlockVersion, kGet, I4),
    M(SubMode, kGet, I4),
    M(BlockSubversion, kGet, I4),
    M(BlockBuild, kGet, I4),
    M(BlockCodePage, kGet, I4),
    M(RefreshMode, kMethod, I4),
    M(PortNumber, kGet, I4),
    M(ShiftOpen, kGet, BOOL),
    M(LeaveMode, kMethod, I4),
    M(CommandText, kPut, BSTR),
    M(ReplyText, kGet, BSTR),
    M(ExecuteCommand, kMethod, I4),
    M(RegisterValue, kGet, I4),
    M(RegisterFirstParam, kPut, I4),
    M(TapeWidthChars, kGet, I4),
    M(TapeWidthPixels, kGet, I4),
    M(RegisterIndex, kPut, I4),
    M(ReadRegister, kMethod, I4),
    M(BlockNumber, kPut, I4),
    M(ReadBlockVersion, kMethod, I4),
    M(DocumentNumber, kGet, I4),
};

#undef M

}  // namespace

std::span<const MemberInfo> Members() { return kMembers; }

const MemberInfo* FindMember(int32_t id) {
  auto it = std::find_if(kMembers.begin(), kMembers.end(),
                         [id](const MemberInfo& m) { return m.dispid == id; });
  return it == kMembers.end() ? nullptr : &*it;
}

}  // namespace driver
