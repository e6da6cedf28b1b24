// SPDX-License-Identifier: MIT
#include "fiskolan/Fiskolan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "fiskolan/Errors.h"
#include "fiskolan/Members.h"
#include "fiskolan/SettingsDialog.h"
#include "fiskolan/transport/Address.h"
#include "fiskolan/transport/Transport.h"
#include "link/CodePage.h"
#include "link/DecimalText.h"

namespace fiskolan {

using platform::automation::Kind;
using platform::automation::Variant;
using platform::automation::VarType;

namespace {

// Device command codes (the device's command set).
enum Command : uint8_t {
  kModeRequest = 16,
  kDeviceOnOff = 17,
  kEnterMode = 29,
  kLeaveMode = 30,
  kPrintLine = 31,
  kCompletePrintout = 32,
  kReceiptSum = 33,
  kBlockVersion = 34,
  kStateRequest = 63,
  kRegisterRead = 145,
};

// Counted in CP866 bytes after conversion; PasswordBytes refuses anything longer.
constexpr size_t kMaxPasswordBytes = 16;
// The print command carries the line's length in a single byte, so 255 is the most it can state.
constexpr size_t kMaxLineBytes = 255;

// Reads fields out of a reply whose length has been checked by the caller.
int Plain(const std::vector<uint8_t>& r, size_t i) { return r[i]; }

// Packed decimal, two digits a byte, most significant byte first: 0x12 0x34 gives 12, then 12 *
// 100 + 34 = 1234. Seven bytes make 14 digits, which is why the sum is kept in 64 bits.
int64_t Bcd(const std::vector<uint8_t>& r, size_t i, size_t n) {
  int64_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v * 100 + (r[i + k] >> 4) * 10 + (r[i + k] & 0x0F);
  return v;
}

// Keeps identifiers as text so that leading zeros survive: 0x00 0x42 gives "0042". A nibble above
// 9 shows as '?' and the length stays 2 * n.
std::string Digits(const std::vector<uint8_t>& r, size_t i, size_t n) {
  std::string out;
  auto digit = [](int nibble) { return nibble <= 9 ? static_cast<char>('0' + nibble) : '?'; };
  for (size_t k = 0; k < n; ++k) {
    out += digit(r[i + k] >> 4);
    out += digit(r[i + k] & 0x0F);
  }
  return out;
}

std::string Text866(const std::vector<uint8_t>& r, size_t i, size_t n) {
  std::string raw;
  for (size_t k = 0; k < n && r[i + k] != 0; ++k) raw += static_cast<char>(r[i + k]);
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  return zvlink::Cp866ToUtf8(raw);
}

// Keeps the low 31 bits, so a wide counter wraps instead of turning negative: 3000000000 gives
// 3000000000 - 2147483648 = 852516352.
int32_t Low31(int64_t v) { return static_cast<int32_t>(v & 0x7FFFFFFF); }

// Reply bytes each register's layout needs.
size_t RegisterReplyBytes(int r) {
  switch (r) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
      return 2 + 7;
    case 6:
    case 7:
    case 8:
    case 9:
    case 16:
      return 2 + 4;
    case 15:
    case 26:
      return 2 + 1;
    case 17:
      return 2 + 6;
    case 18:
      return 2 + 7;
    case 19:
      return 2 + 9;
    case 20:
      return 2 + 15;
    case 21:
    case 25:
      return 2 + 2;
    case 22:
      return 2 + 6;
    case 23:
      return 2 + 9;
    case 24:
      return 2 + 3;
    case 27:
      return 2 + 17;
    case 28:
      return 2 + 10;
    default:
      return 2;
  }
}

}  // namespace

// The codes start at 0 in the class, so the texts are set to match before any call has been made.
Driver::Driver() : errorText_(ErrorTextFor(code::Ok)), paramText_(ParamErrorTextFor(param::Ok)) {}

// The register is held but not connected: link_ stays null until DeviceOn is put. SwitchOn then
// reuses this register if the configured address equals `address`, and otherwise replaces or drops
// it.
Driver::Driver(std::string address, std::unique_ptr<EmulatorSide> side) : Driver() {
  emulator_ = std::move(side);
  emulatorAddress_ = std::move(address);
}

// Drops the link explicitly, because members are destroyed in reverse order and emulator_ would
// otherwise go before link_.
Driver::~Driver() { SwitchOff(); }

int32_t Driver::Invoke(int32_t dispid, Kind kind, const Variant& in, Variant& out) {
  const MemberSpec* m = FindMember(dispid);
  if (!m) return ZV_E_MEMBER_NOT_FOUND;
  switch (kind) {
    case Kind::Get:
      if (!(m->access & kGet)) return ZV_E_BAD_KIND;
      out = GetMember(dispid);
      return ZV_OK;
    case Kind::Put: {
      if (!(m->access & kPut)) return ZV_E_BAD_KIND;
      bool fits = m->type == ValueType::Bstr
                      ? in.Type() == VarType::Bstr
                      : in.Type() == VarType::I4 || in.Type() == VarType::Bool;
      if (!fits) return ZV_E_TYPE_MISMATCH;
      PutMember(dispid, in);
      return ZV_OK;
    }
    case Kind::Method:
      if (!(m->access & kMethod)) return ZV_E_BAD_KIND;
      out = Variant::FromI4(CallMethod(dispid));
      return ZV_OK;
  }
  return ZV_E_BAD_KIND;
}

Variant Driver::GetMember(int32_t dispid) const {
  switch (dispid) {
    case ErrorCode:
      return Variant::FromI4(errorCode_);
    case ErrorText:
      return Variant::FromText(errorText_);
    case DriverVersion:
      return Variant::FromText(kVersion);
    case RegistrationNumber:
      return Variant::FromText(rnm_);
    case TaxpayerNumber:
      return Variant::FromText(inn_);
    case ParamErrorCode:
      return Variant::FromI4(paramCode_);
    case ParamErrorText:
      return Variant::FromText(paramText_);
    case Mode:
      return Variant::FromI4(mode_);
    case DateDay:
      return Variant::FromI4(day_);
    case DateMonth:
      return Variant::FromI4(month_);
    case DateYear:
      return Variant::FromI4(year_);
    case TimeHour:
      return Variant::FromI4(hour_);
    case TimeMinute:
      return Variant::FromI4(minute_);
    case TimeSecond:
      return Variant::FromI4(second_);
    case CashierNumber:
      return Variant::FromI4(cashier_);
    case HallNumber:
      return Variant::FromI4(hall_);
    case FactoryNumber:
      return Variant::FromText(factoryNumber_);
    case Fiscalized:
      return Variant::FromBool(fiscalized_);
    case FirmwareVersion:
      return Variant::FromText(firmwareVersion_);
    case ModelCode:
      return Variant::FromI4(model_);
    case ReceiptNumber:
      return Variant::FromI4(receiptNumber_);
    case ShiftNumber:
      return Variant::FromI4(shiftNumber_);
    case ReceiptState:
      return Variant::FromI4(receiptState_);
    case DecimalPlaces:
      return Variant::FromI4(decimalPlaces_);
    case PasswordEntered:
      return Variant::FromBool(passwordEntered_);
    case BlockVersion:
      return Variant::FromI4(blockVersion_);
    case SubMode:
      return Variant::FromI4(subMode_);
    case BlockSubversion:
      return Variant::FromI4(blockSubversion_);
    case BlockBuild:
      return Variant::FromI4(blockBuild_);
    case BlockCodePage:
      return Variant::FromI4(blockCodePage_);
    case PortNumber:
      return Variant::FromI4(portNumber_);
    case ShiftOpen:
      return Variant::FromBool(shiftOpen_);
    case ReplyText:
      return Variant::FromText(replyText_);
    case RegisterValue:
      return Variant::FromI4(registerValue_);
    case TapeWidthChars:
      return Variant::FromI4(tapeChars_);
    case TapeWidthPixels:
      return Variant::FromI4(tapePixels_);
    case DocumentNumber:
      return Variant::FromI4(documentNumber_);
    // Only the built-in register is known here to be emulated: kkm-emulator behind a serial
    // line or a TCP port looks to the driver like any real register.
    case DeviceEmulated:
      return Variant::FromBool(Connected() && emulator_ && !emulatorAddress_.empty());
    default:
      return {};
  }
}

void Driver::PutMember(int32_t dispid, const Variant& v) {
  switch (dispid) {
    case OwnerWindow:
      owner_ = v.AsI4();
      break;
    case ExchangeSetting:
      exchangeSetting_ = v.AsI4();
      break;
    case Mode:
      targetMode_ = v.AsI4();
      break;
    case LineText:
      lineText_ = v.AsText();
      break;
    case AccessPassword:
      password_ = v.AsText();
      trace_.Line("AccessPassword = (hidden)");
      break;
    case RegisterSecondParam:
      regSecond_ = v.AsI4();
      break;
    case RegisterFirstParam:
      regFirst_ = v.AsI4();
      break;
    case RegisterIndex:
      regIndex_ = v.AsI4();
      break;
    case BlockNumber:
      blockNumber_ = v.AsI4();
      break;
    case CommandText:
      commandText_ = v.AsText();
      break;
    case DeviceOn:
      paramCode_ = param::Ok;
      paramText_ = ParamErrorTextFor(param::Ok);
      if (v.AsBool()) {
        SwitchOn();
      } else {
        SwitchOff();
        Succeed();
      }
      break;
    default:
      break;
  }
}

namespace {
const std::string& ParamOkText() {
  static const std::string& ok = *new std::string(ParamErrorTextFor(param::Ok));
  return ok;
}
}  // namespace

int32_t Driver::CallMethod(int32_t dispid) {
  paramCode_ = param::Ok;
  paramText_ = ParamOkText();  // into its own buffer: this runs for every call
  if (dispid == OpenSettings) return DoOpenSettings();
  if (!Connected()) {
    if (dispid == ExecuteCommand) replyText_.clear();
    return Fail(code::NoLink, "no device connected (DeviceOn is false)");
  }
  if (const MemberSpec* m = FindMember(dispid)) {
    if (auto forced = Overridden(m->name)) {
      if (dispid == ExecuteCommand) replyText_.clear();
      return *forced == code::Ok ? Succeed() : Fail(*forced, "result chosen by the scenario");
    }
  }
  switch (dispid) {
    case PrintLine:
      return DoPrintLine();
    case EnterMode:
      return DoEnterMode();
    case RefreshStatus:
      return DoRefreshStatus();
    case QueryReceiptSum:
      return DoQueryReceiptSum();
    case CompletePrintout:
      return DoCompletePrintout();
    case RefreshMode:
      return DoRefreshMode();
    case LeaveMode:
      return DoLeaveMode();
    case ExecuteCommand:
      return DoExecuteCommand();
    case ReadRegister:
      return DoReadRegister();
    case ReadBlockVersion:
      return DoReadBlockVersion();
    default:
      return Succeed();
  }
}

namespace {
// Into the text's own buffer where the table has the text: this runs after every call, nearly
// always with success, whose text is kept at hand.
void SetErrorText(std::string& text, int32_t c) {
  static const std::string& ok = *new std::string(ErrorTextFor(code::Ok));
  if (c == code::Ok)
    text = ok;
  else if (const char* known = KnownErrorText(c))
    text.assign(known);
  else
    text = ErrorTextFor(c);
}
}  // namespace

int32_t Driver::Succeed() {
  errorCode_ = code::Ok;
  SetErrorText(errorText_, code::Ok);
  return errorCode_;
}

int32_t Driver::Fail(int32_t c, const std::string& detail) {
  errorCode_ = c;
  SetErrorText(errorText_, c);
  if (c == code::BadSettings && !detail.empty()) errorText_ += ": " + detail;
  if (trace_.Enabled())
    trace_.Line("! (" + std::to_string(c) + ") " + errorText_ +
                (detail.empty() ? "" : " [" + detail + "]"));
  return errorCode_;
}

// Sets both levels: ErrorCode becomes BadParameter and ParamErrorCode names the parameter. The Do
// methods call it before sending, so a refused parameter never reaches the device.
int32_t Driver::FailParam(int32_t p) {
  paramCode_ = p;
  paramText_ = ParamErrorTextFor(p);
  return Fail(code::BadParameter, paramText_);
}

std::optional<int32_t> Driver::Overridden(const char* member) {
  // Overrides belong to the emulated register; with a serial or TCP link there are none.
  if (!emulator_ || !link_ || emulatorAddress_.empty()) return std::nullopt;
  for (MemberOverride& o : emulator_->MemberOverrides()) {
    if (o.member != member) continue;
    // A positive `times` limits an entry; zero or less means no limit. With an entry of times 2
    // followed by another for the same member, calls one and two take the first code and call
    // three the second.
    if (o.times > 0 && o.used >= o.times) continue;
    ++o.used;
    return o.code;
  }
  return std::nullopt;
}

int32_t Driver::Exchange(const Bytes& command, Bytes* reply) {
  // The trace's text is built only when there is a trace: this runs for every exchange.
  if (trace_.Enabled()) trace_.Line("> " + Trace::MaskedCommand(command));
  transport::ExchangeResult r = link_->Exchange(command);
  if (r.status != transport::ExchangeStatus::Ok) {
    reply->clear();
    Fail(code::NoLink, r.detail);
    errorText_ = NoLinkTextFor(r.failure);  // the cause and what to do, for the user
    return errorCode_;
  }
  if (trace_.Enabled()) trace_.Line("< " + zvlink::DecimalText(r.reply));
  *reply = std::move(r.reply);
  if (reply->size() < 2)
    return Fail(code::BadReply, "reply of " + std::to_string(reply->size()) + " bytes");
  int32_t c = CodeForDeviceResult((*reply)[1]);
  return c == code::Ok ? Succeed() : Fail(c);
}

int32_t Driver::Command(const Bytes& command, size_t bytes, Bytes* reply) {
  int32_t c = Exchange(command, reply);
  if (c != code::Ok) return c;
  // Checked after success only, since a refusal may be shorter than the full layout. This check is
  // what lets the callers read fields at fixed offsets.
  if (reply->size() < bytes) {
    return Fail(code::BadReply, "reply of " + std::to_string(reply->size()) + " bytes, " +
                                    std::to_string(bytes) + " expected");
  }
  return c;
}

int32_t Driver::SwitchOn() {
  SwitchOff();
  std::string warnings;
  Settings settings = Settings::Load(&warnings);
  if (!warnings.empty()) trace_.Line("settings: " + warnings);
  std::string address = settings.EffectiveAddress();
  std::string why;
  auto parsed = transport::ParseDeviceAddress(address, &why);
  if (!parsed) return Fail(code::BadSettings, why);

  std::unique_ptr<transport::Transport> transport;
  switch (parsed->kind) {
    case transport::DeviceAddress::Kind::Emulator:
      if (!emulator_ || emulatorAddress_ != address) {
        emulator_.reset();
        emulatorAddress_.clear();
        try {
          emulator_ = std::make_unique<EmulatorSide>(parsed->path);
        } catch (const std::exception& e) {
          return Fail(code::BadSettings, e.what());
        }
        emulatorAddress_ = address;
      }
      transport = emulator_->NewTransport();
      break;
    case transport::DeviceAddress::Kind::Serial: {
      int baud = parsed->baud ? parsed->baud : settings.baud;
      if (!transport::SerialTransport::IsSupportedBaud(baud))
        return Fail(code::BadSettings, BadSpeedText(baud));
      transport = std::make_unique<transport::SerialTransport>(parsed->path, baud);
      break;
    }
    case transport::DeviceAddress::Kind::Tcp:
      transport = std::make_unique<transport::TcpTransport>(parsed->host, parsed->port);
      break;
  }
  if (parsed->kind != transport::DeviceAddress::Kind::Emulator) {
    emulator_.reset();
    emulatorAddress_.clear();
  }
  trace_.Line("device on: " + transport->Describe());
  link_ = std::make_unique<transport::LinkClient>(std::move(transport), settings.LinkOptions());
  if (auto forced = Overridden("DeviceOn"); forced && *forced != code::Ok) {
    return Fail(*forced, "result chosen by the scenario");
  }
  Bytes reply;
  int32_t c = Command({kDeviceOnOff, 1}, 3, &reply);
  if (c == code::Ok) model_ = Plain(reply, 2);
  return c;
}

void Driver::SwitchOff() {
  if (link_ && link_->IsOpen()) {
    // Traced as every exchange is, its reply or failure included; its result is not looked at
    // (the put of DeviceOn, or the next switching on, gives the result).
    Bytes reply;
    Exchange(Bytes{kDeviceOnOff, 0}, &reply);
    trace_.Line("device off");
  }
  link_.reset();
}

int32_t Driver::DoRefreshStatus() {
  Bytes r;
  // The last field read is eight bytes from offset 35, hence 43. Nothing is stored unless the
  // whole reply is there, so the fields change together.
  int32_t c = Command({kStateRequest}, 43, &r);
  if (c != code::Ok) return c;
  mode_ = Plain(r, 2);
  subMode_ = Plain(r, 3);
  cashier_ = Plain(r, 4);
  hall_ = Plain(r, 5);
  // Byte 6 holds flags: bit 0 is fiscalized and bit 1 is password entered, so 0x03 sets both.
  fiscalized_ = (r[6] & 0x01) != 0;
  passwordEntered_ = (r[6] & 0x02) != 0;
  day_ = static_cast<int32_t>(Bcd(r, 7, 1));
  month_ = static_cast<int32_t>(Bcd(r, 8, 1));
  // The device sends two digits of the year: 0x24 gives 2000 + 24 = 2024.
  year_ = 2000 + static_cast<int32_t>(Bcd(r, 9, 1));
  hour_ = static_cast<int32_t>(Bcd(r, 10, 1));
  minute_ = static_cast<int32_t>(Bcd(r, 11, 1));
  second_ = static_cast<int32_t>(Bcd(r, 12, 1));
  receiptNumber_ = static_cast<int32_t>(Bcd(r, 13, 2));
  receiptState_ = Plain(r, 15);
  decimalPlaces_ = Plain(r, 16);
  shiftNumber_ = static_cast<int32_t>(Bcd(r, 17, 2));
  model_ = Plain(r, 19);
  portNumber_ = Plain(r, 28);
  factoryNumber_ = Digits(r, 29, 6);
  firmwareVersion_ = Text866(r, 35, 8);
  return c;
}

int32_t Driver::DoRefreshMode() {
  Bytes r;
  int32_t c = Command({kModeRequest}, 4, &r);
  if (c != code::Ok) return c;
  mode_ = Plain(r, 2);
  subMode_ = Plain(r, 3);
  return c;
}

bool Driver::PasswordBytes(Bytes* out) {
  std::string cp866 = zvlink::Utf8ToCp866(password_);
  if (cp866.size() > kMaxPasswordBytes) return false;
  out->push_back(static_cast<uint8_t>(cp866.size()));
  out->insert(out->end(), cp866.begin(), cp866.end());
  return true;
}

int32_t Driver::DoEnterMode() {
  if (targetMode_ < 0 || targetMode_ > 15) return FailParam(param::ModeNumber);
  Bytes command{kEnterMode, static_cast<uint8_t>(targetMode_)};
  if (!PasswordBytes(&command)) return FailParam(param::Password);
  Bytes r;
  int32_t c = Exchange(command, &r);
  if (c == code::Ok) {
    // The reply carries no mode that is read here, so the state is taken from the request, with
    // submode 0. RefreshMode asks the device itself.
    mode_ = targetMode_;
    subMode_ = 0;
    passwordEntered_ = true;
  }
  return c;
}

int32_t Driver::DoLeaveMode() {
  Bytes command{kLeaveMode};
  if (!PasswordBytes(&command)) return FailParam(param::Password);
  Bytes r;
  int32_t c = Exchange(command, &r);
  if (c == code::Ok) {
    mode_ = 0;
    subMode_ = 0;
    passwordEntered_ = false;
  }
  return c;
}

int32_t Driver::DoPrintLine() {
  std::string cp866 = zvlink::Utf8ToCp866(lineText_);
  if (cp866.size() > kMaxLineBytes) return FailParam(param::LineText);
  Bytes command{kPrintLine, static_cast<uint8_t>(cp866.size())};
  command.insert(command.end(), cp866.begin(), cp866.end());
  Bytes r;
  return Exchange(command, &r);
}

int32_t Driver::DoCompletePrintout() {
  Bytes r;
  return Exchange({kCompletePrintout}, &r);
}

int32_t Driver::DoQueryReceiptSum() {
  Bytes r;
  // This method returns the sum and not a code, so a failure gives 0 just as an empty sum does;
  // ErrorCode tells them apart.
  if (Command({kReceiptSum}, 7, &r) != code::Ok) return 0;
  int64_t sum = Bcd(r, 2, 5);
  // Five packed bytes reach 9999999999, above the 32-bit maximum of 2147483647. A larger sum is
  // reported as SumTooLarge and returned as that maximum.
  if (sum > std::numeric_limits<int32_t>::max()) {
    Fail(code::SumTooLarge, std::to_string(sum));
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(sum);
}

int32_t Driver::DoReadBlockVersion() {
  if (blockNumber_ < 1) return FailParam(param::BlockNumber);
  // A block number the command cannot carry lies past the last block.
  if (blockNumber_ > 255) return Fail(code::NoSuchBlock);
  Bytes r;
  int32_t c = Command({kBlockVersion, static_cast<uint8_t>(blockNumber_)}, 8, &r);
  if (c != code::Ok) return c;
  blockVersion_ = Plain(r, 2);
  blockSubversion_ = Plain(r, 3);
  // Two bytes, high one first: 1 and 44 give 1 * 256 + 44 = 300.
  blockBuild_ = Plain(r, 4) * 256 + Plain(r, 5);
  blockCodePage_ = Plain(r, 6) * 256 + Plain(r, 7);
  return c;
}

int32_t Driver::DoReadRegister() {
  if (regIndex_ < 0 || regIndex_ > 255) return FailParam(param::RegisterNumber);
  if (regFirst_ < 0 || regFirst_ > 255 || regSecond_ < 0 || regSecond_ > 255) {
    return FailParam(param::RegisterParam);
  }
  const int reg = regIndex_;
  Bytes r;
  int32_t c = Command({kRegisterRead, static_cast<uint8_t>(reg), static_cast<uint8_t>(regFirst_),
                       static_cast<uint8_t>(regSecond_)},
                      RegisterReplyBytes(reg), &r);
  if (c != code::Ok) return c;
  auto bcd = [&](size_t i, size_t n) { return static_cast<int32_t>(Bcd(r, i, n)); };
  switch (reg) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
      registerValue_ = Low31(Bcd(r, 2, 7));
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 16:
      registerValue_ = bcd(2, 4);
      break;
    case 15:
    case 26:
      registerValue_ = bcd(2, 1);
      break;
    case 17:
      day_ = bcd(2, 1), month_ = bcd(3, 1), year_ = 2000 + bcd(4, 1);
      hour_ = bcd(5, 1), minute_ = bcd(6, 1), second_ = bcd(7, 1);
      break;
    case 18:
      shiftOpen_ = Plain(r, 2) != 0;
      day_ = bcd(3, 1), month_ = bcd(4, 1), year_ = 2000 + bcd(5, 1);
      hour_ = bcd(6, 1), minute_ = bcd(7, 1), second_ = bcd(8, 1);
      break;
    case 19:
      mode_ = Plain(r, 2), subMode_ = Plain(r, 3), receiptState_ = Plain(r, 4);
      receiptNumber_ = bcd(5, 2);
      documentNumber_ = bcd(7, 4);
      break;
    case 20:
      registerValue_ = Low31(Bcd(r, 2, 5));
      break;
    case 21:
      shiftNumber_ = bcd(2, 2);
      break;
    case 22:
      factoryNumber_ = Digits(r, 2, 6);
      break;
    case 23:
      model_ = Plain(r, 2);
      firmwareVersion_ = Text866(r, 3, 8);
      break;
    case 24:
      tapeChars_ = Plain(r, 2);
      tapePixels_ = bcd(3, 2);
      break;
    case 25:
      registerValue_ = bcd(2, 2);
      break;
    case 27:
      inn_ = Digits(r, 2, 6);
      rnm_ = Digits(r, 8, 6);
      shiftNumber_ = bcd(14, 2);
      day_ = bcd(16, 1), month_ = bcd(17, 1), year_ = 2000 + bcd(18, 1);
      break;
    case 28:
      factoryNumber_ = Digits(r, 2, 5);
      day_ = bcd(7, 1), month_ = bcd(8, 1), year_ = 2000 + bcd(9, 1);
      shiftNumber_ = bcd(10, 2);
      break;
    default:
      break;  // a register this driver has no members for: the device's answer is all
  }
  return c;
}

int32_t Driver::DoExecuteCommand() {
  replyText_.clear();
  if (commandText_.empty() || commandText_.size() > zvlink::kMaxPayload * 3) {
    return FailParam(param::CommandLength);
  }
  std::optional<Bytes> command = zvlink::ParseDecimalText(commandText_);
  if (!command) return FailParam(param::CommandText);
  Bytes r;
  int32_t c = Exchange(*command, &r);
  if (c != code::NoLink) replyText_ = zvlink::DecimalText(r);
  return c;
}

int32_t Driver::DoOpenSettings() {
  std::string detail;
  int32_t c = ShowSettingsDialog(owner_, &detail);
  return c == code::Ok ? Succeed() : Fail(c, detail);
}

}  // namespace fiskolan
