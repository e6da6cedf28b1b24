// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

namespace fiskolan {

// The members this driver offers, by dispatch identifier.
enum Member : int32_t {
  // The numbers are set by hand and have gaps (3 is followed by 10), so an identifier is not a
  // position in a table. A caller may keep a dispatch identifier instead of looking the name up
  // again, so renumbering a member would make such a caller reach another one.
  ErrorCode = 1,
  ErrorText = 2,
  DriverVersion = 3,
  OwnerWindow = 10,
  RegistrationNumber = 19,
  OpenSettings = 20,
  TaxpayerNumber = 23,
  ExchangeSetting = 30,
  ParamErrorCode = 33,
  ParamErrorText = 34,
  Mode = 35,
  LineText = 36,
  DateDay = 37,
  DateMonth = 38,
  DateYear = 39,
  TimeHour = 40,
  TimeMinute = 41,
  TimeSecond = 42,
  AccessPassword = 43,
  RegisterSecondParam = 50,
  CashierNumber = 51,
  HallNumber = 52,
  FactoryNumber = 53,
  Fiscalized = 54,
  FirmwareVersion = 55,
  ModelCode = 56,
  ReceiptNumber = 57,
  ShiftNumber = 58,
  ReceiptState = 59,
  DecimalPlaces = 60,
  PasswordEntered = 61,
  DeviceOn = 62,
  PrintLine = 70,
  EnterMode = 71,
  RefreshStatus = 76,
  QueryReceiptSum = 90,
  CompletePrintout = 102,
  BlockVersion = 104,
  SubMode = 109,
  BlockSubversion = 115,
  BlockBuild = 116,
  BlockCodePage = 121,
  RefreshMode = 137,
  PortNumber = 159,
  ShiftOpen = 161,
  LeaveMode = 168,
  CommandText = 169,
  ReplyText = 170,
  ExecuteCommand = 171,
  RegisterValue = 193,
  RegisterFirstParam = 201,
  TapeWidthChars = 209,
  TapeWidthPixels = 229,
  RegisterIndex = 230,
  ReadRegister = 231,
  BlockNumber = 232,
  ReadBlockVersion = 233,
  DocumentNumber = 234,
  // Optional in the interface: a driver may leave it out.
  DeviceEmulated = 1000,
};

enum class ValueType { I4, Bstr, Bool };
// One bit each, so rights combine with a bitwise or: a property that can be read and written has
// kGet | kPut = 3. The enum is unscoped, which lets the result go into an unsigned without a cast.
enum Access : unsigned { kGet = 1u, kPut = 2u, kMethod = 4u };

// The name is a bare pointer that the struct does not own, so its text must outlive each copy of
// the entry.
struct MemberSpec {
  int32_t dispid;
  const char* name;
  unsigned access;  // Access bits
  ValueType type;   // of the property; I4 for methods (their returned value)
};

std::span<const MemberSpec> MemberTable();
const MemberSpec* FindMember(int32_t dispid);
const MemberSpec* FindMemberByName(const char* name);

}  // namespace fiskolan
