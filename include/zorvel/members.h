// SPDX-License-Identifier: MIT
/* zorvel/members.h: the member table of a cash-register driver component ("AddIn.Fiskolan").
 *
 * Every member the utility uses, by DISPID, with the kinds of call it takes and the type of
 * its value (for a method, the type of what it returns). The driver interface page
 * (<prefix>/share/doc/zorvel/driver-interface.md.gz) says what the utility expects of each.
 *
 * ZV_MEMBERS(X) calls X(name, dispid, kinds, type) once for each member every driver offers,
 * in order of DISPID, so that a program can build its own table, switch or enumeration from
 * the one list:
 *
 *   #define ROW(name, id, kinds, type) case id: ...
 *   switch (dispid) { ZV_MEMBERS(ROW) }
 *
 * ZV_OPTIONAL_MEMBERS(X) lists, in the same form, the members a driver may leave out. A driver
 * without one answers its DISPID with ZV_E_MEMBER_NOT_FOUND, as for any DISPID it does not
 * know, and the utility goes on as it would without the member.
 */
#ifndef ZORVEL_MEMBERS_H
#define ZORVEL_MEMBERS_H

#include <stddef.h>
#include <stdint.h>

#include "zorvel/component.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which kinds of call a member takes, as bits. */
enum zv_member_kinds { ZV_CAN_GET = 1, ZV_CAN_PUT = 2, ZV_CAN_CALL = 4 };

#define ZV_MEMBERS(X)                            \
  X(ErrorCode, 1, ZV_CAN_GET, ZV_I4)             \
  X(ErrorText, 2, ZV_CAN_GET, ZV_BSTR)           \
  X(DriverVersion, 3, ZV_CAN_GET, ZV_BSTR)       \
  X(OwnerWindow, 10, ZV_CAN_PUT, ZV_I4)          \
  X(RegistrationNumber, 19, ZV_CAN_GET, ZV_BSTR) \
  X(OpenSettings, 20, ZV_CAN_CALL, ZV_I4)        \
  X(TaxpayerNumber, 23, ZV_CAN_GET, ZV_BSTR)     \
  X(ExchangeSetting, 30, ZV_CAN_PUT, ZV_I4)      \
  X(ParamErrorCode, 33, ZV_CAN_GET, ZV_I4)       \
  X(ParamErrorText, 34, ZV_CAN_GET, ZV_BSTR)     \
  X(Mode, 35, ZV_CAN_GET | ZV_CAN_PUT, ZV_I4)    \
  X(LineText, 36, ZV_CAN_PUT, ZV_BSTR)           \
  X(DateDay, 37, ZV_CAN_GET, ZV_I4)              \
  X(DateMonth, 38, ZV_CAN_GET, ZV_I4)            \
  X(DateYear, 39, ZV_CAN_GET, ZV_I4)             \
  X(TimeHour, 40, ZV_CAN_GET, ZV_I4)             \
  X(TimeMinute, 41, ZV_CAN_GET, ZV_I4)           \
  X(TimeSecond, 42, ZV_CAN_GET, ZV_I4)           \
  X(AccessPassword, 43, ZV_CAN_PUT, ZV_BSTR)     \
  X(RegisterSecondParam, 50, ZV_CAN_PUT, ZV_I4)  \
  X(CashierNumber, 51, ZV_CAN_GET, ZV_I4)        \
  X(HallNumber, 52, ZV_CAN_GET, ZV_I4)           \
  X(FactoryNumber, 53, ZV_CAN_GET, ZV_BSTR)      \
  X(Fiscalized, 54, ZV_CAN_GET, ZV_BOOL)         \
  X(FirmwareVersion, 55, ZV_CAN_GET, ZV_BSTR)    \
  X(ModelCode, 56, ZV_CAN_GET, ZV_I4)            \
  X(ReceiptNumber, 57, ZV_CAN_GET, ZV_I4)        \
  X(ShiftNumber, 58, ZV_CAN_GET, ZV_I4)          \
  X(ReceiptState, 59, ZV_CAN_GET, ZV_I4)         \
  X(DecimalPlaces, 60, ZV_CAN_GET, ZV_I4)        \
  X(PasswordEntered, 61, ZV_CAN_GET, ZV_BOOL)    \
  X(DeviceOn, 62, ZV_CAN_PUT, ZV_BOOL)           \
  X(PrintLine, 70, ZV_CAN_CALL, ZV_I4)           \
  X(EnterMode, 71, ZV_CAN_CALL, ZV_I4)           \
  X(RefreshStatus, 76, ZV_CAN_CALL, ZV_I4)       \
  X(QueryReceiptSum, 90, ZV_CAN_CALL, ZV_I4)     \
  X(CompletePrintout, 102, ZV_CAN_CALL, ZV_I4)   \
  X(BlockVersion, 104, ZV_CAN_GET, ZV_I4)        \
  X(SubMode, 109, ZV_CAN_GET, ZV_I4)             \
  X(BlockSubversion, 115, ZV_CAN_GET, ZV_I4)     \
  X(BlockBuild, 116, ZV_CAN_GET, ZV_I4)          \
  X(BlockCodePage, 121, ZV_CAN_GET, ZV_I4)       \
  X(RefreshMode, 137, ZV_CAN_CALL, ZV_I4)        \
  X(PortNumber, 159, ZV_CAN_GET, ZV_I4)          \
  X(ShiftOpen, 161, ZV_CAN_GET, ZV_BOOL)         \
  X(LeaveMode, 168, ZV_CAN_CALL, ZV_I4)          \
  X(CommandText, 169, ZV_CAN_PUT, ZV_BSTR)       \
  X(ReplyText, 170, ZV_CAN_GET, ZV_BSTR)         \
  X(ExecuteCommand, 171, ZV_CAN_CALL, ZV_I4)     \
  X(RegisterValue, 193, ZV_CAN_GET, ZV_I4)       \
  X(RegisterFirstParam, 201, ZV_CAN_PUT, ZV_I4)  \
  X(TapeWidthChars, 209, ZV_CAN_GET, ZV_I4)      \
  X(TapeWidthPixels, 229, ZV_CAN_GET, ZV_I4)     \
  X(RegisterIndex, 230, ZV_CAN_PUT, ZV_I4)       \
  X(ReadRegister, 231, ZV_CAN_CALL, ZV_I4)       \
  X(BlockNumber, 232, ZV_CAN_PUT, ZV_I4)         \
  X(ReadBlockVersion, 233, ZV_CAN_CALL, ZV_I4)   \
  X(DocumentNumber, 234, ZV_CAN_GET, ZV_I4)

/* Numbered apart from the members above, so that an optional member never takes a number a
 * driver may already use for one of its own. DeviceEmulated: true while the device switched
 * on is one the driver itself emulates (not a real register). */
#define ZV_OPTIONAL_MEMBERS(X) X(DeviceEmulated, 1000, ZV_CAN_GET, ZV_BOOL)

/* ZV_DISPID_ErrorCode, ZV_DISPID_ErrorText, ..., ZV_DISPID_DeviceEmulated */
#define ZV_DISPID_ENUMERATOR_(name, id, kinds, type) ZV_DISPID_##name = id,
enum zv_dispid { ZV_MEMBERS(ZV_DISPID_ENUMERATOR_) ZV_OPTIONAL_MEMBERS(ZV_DISPID_ENUMERATOR_) };
#undef ZV_DISPID_ENUMERATOR_

/* The result codes the utility gives a meaning of its own; every other code is the driver's. */
#define ZV_RESULT_OK 0
#define ZV_RESULT_NO_LINK (-1)          /* no device connected, or the link to it failed */
#define ZV_RESULT_NO_SUCH_BLOCK (-3902) /* ReadBlockVersion past the last block */

#ifdef __cplusplus
}
#endif

#endif
