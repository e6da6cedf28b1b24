// SPDX-License-Identifier: MIT
#include "fiskolan/Errors.h"

#include <cerrno>

#include "platform/files/RegularFile.h"

namespace fiskolan {

namespace {

// Turns device result bytes and link failures into the driver's result codes and the Russian texts
// a user reads. A result byte first becomes a driver code, and that code is then looked up in a
// fixed table, with a numbered text as the fallback. Parameter errors have a table of their own.
// Link failures extend the table's no-link text with the place, the cause and a hint on what to
// check.
constexpr int kDeviceNoSuchBlock = 11;
constexpr int kDeviceEndOfData = 218;

struct Entry {
  int32_t code;
  const char* text;
};

// Every result code the driver gives, with its text.
constexpr Entry kErrors[] = {
    {code::Ok, "Ошибок нет"},
    {code::NoLink, "Нет связи с ККМ"},
    {code::BadParameter, "Неверный параметр"},
    {code::NoDisplay, "Окно настроек недоступно: программа работает без экрана"},
    {code::BadSettings, "Ошибка в настройках драйвера"},
    {code::BadReply, "Неверный ответ ККМ"},
    {code::SumTooLarge, "Сумма чека не помещается в результат"},
    {code::NoSuchBlock, "Нет такого блока"},
    {code::DeviceBase - 1, "ККМ: неизвестная команда"},
    {code::DeviceBase - 2, "ККМ: неверная длина команды"},
    {code::DeviceBase - 3, "ККМ: параметр вне диапазона"},
    {code::DeviceBase - 4, "ККМ: команда не разрешена в этом режиме"},
    {code::DeviceBase - 5, "ККМ: неверный пароль"},
    {code::DeviceBase - 6, "ККМ: открыт чек"},
    {code::DeviceBase - 7, "ЭКЛЗ: документ не найден"},
    {code::DeviceBase - 8, "ЭКЛЗ: нет смены или нет данных в диапазоне"},
    {code::DeviceBase - 9, "ЭКЛЗ: отчет не читается"},
    {code::DeviceBase - 10, "ККМ: принтер занят"},
    {code::DeviceBase - 12, "ККМ: нет бумаги"},
    {code::DeviceBase - 13, "ККМ: смена не закрыта"},
    {code::DeviceBase - 14, "ЭКЛЗ: неисправимая ошибка"},
    {code::DeviceBase - 15, "ККМ не фискализирована"},
};

constexpr Entry kParamErrors[] = {
    {param::Ok, "Ошибок в параметрах нет"},
    {param::CommandText, "Текст команды: нужны группы из трех цифр от 000 до 255"},
    {param::CommandLength, "Текст команды пуст или слишком длинен"},
    {param::ModeNumber, "Номер режима: от 0 до 15"},
    {param::RegisterNumber, "Номер регистра: от 0 до 255"},
    {param::RegisterParam, "Параметр регистра: от 0 до 255"},
    {param::BlockNumber, "Номер блока: от 1"},
    {param::LineText, "Строка для печати длиннее 255 символов"},
    {param::Password, "Пароль длиннее 16 символов"},
};

}  // namespace

// End of data counts as success, since it only closes a reading. Result 11 maps to NoSuchBlock,
// which is why kErrors has no DeviceBase - 11 row. Other results are subtracted from the base: 5
// gives DeviceBase - 5, the wrong password text.
int32_t CodeForDeviceResult(int deviceResult) {
  if (deviceResult == 0 || deviceResult == kDeviceEndOfData) return code::Ok;
  if (deviceResult == kDeviceNoSuchBlock) return code::NoSuchBlock;
  return code::DeviceBase - deviceResult;
}

// Returns null for a code without a row, so a caller can tell a known code from a numbered
// fallback. The text is a string literal and is not to be freed.
const char* KnownErrorText(int32_t c) {
  for (const Entry& e : kErrors) {
    if (e.code == c) return e.text;
  }
  return nullptr;
}

std::string ErrorTextFor(int32_t c) {
  if (const char* text = KnownErrorText(c)) return text;
  // This range is what CodeForDeviceResult yields for bytes 1 to 255. Result 200 has no row, so
  // DeviceBase - 200 is turned back into 200 and reads "ККМ: ошибка 200".
  if (c < code::DeviceBase && c >= code::DeviceBase - 255) {
    return "ККМ: ошибка " + std::to_string(code::DeviceBase - c);
  }
  return "Ошибка " + std::to_string(c);
}

const char* KnownParamErrorText(int32_t c) {
  for (const Entry& e : kParamErrors) {
    if (e.code == c) return e.text;
  }
  return nullptr;
}

std::string ParamErrorTextFor(int32_t c) {
  if (const char* text = KnownParamErrorText(c)) return text;
  return "Ошибка параметра " + std::to_string(c);
}

std::string BadSpeedText(int baud) {
  std::string speeds;
  for (int b : transport::SerialTransport::SupportedBauds()) {
    speeds += (speeds.empty() ? "" : ", ") + std::to_string(b);
  }
  return "скорость " + std::to_string(baud) + " не поддерживается; возможные скорости: " + speeds;
}

namespace {

// The system's reasons a link can fail for that have no cause of their own, in words the user
// reads (the trace keeps the system's own): the network's own here, the rest as for files.
std::string LinkSystemReason(int error) {
  switch (error) {
    case ENOMEM:
    case ENOBUFS:
      return "не хватает памяти";
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return "система не поддерживает такие адреса (для [::1] нужен IPv6)";
    case 0:
      return "причина неизвестна";
    default:
      return platform::files::ErrnoText(error);
  }
}

}  // namespace

std::string NoLinkTextFor(const transport::LinkFailure& f) {
  using transport::LinkCause;
  const std::string ms = std::to_string(f.timeoutMs) + " мс";
  std::string why;
  switch (f.cause) {
    case LinkCause::None:
      return ErrorTextFor(code::NoLink);
    case LinkCause::NoDevice:
      why =
          "нет такого устройства; проверьте, что ККМ подключена и включена и что адрес верен "
          "(постоянные имена линий: ls -l /dev/serial/by-id/)";
      break;
    case LinkCause::NotALine:
      why =
          "это не последовательная линия; укажите устройство ККМ, например /dev/ttyUSB0, "
          "/dev/ttyACM0 или имя из /dev/serial/by-id/";
      break;
    case LinkCause::NoAccess:
      why =
          "нет доступа; добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) "
          "и войдите снова";
      break;
    case LinkCause::InUse:
      why = "линия занята другой программой; закройте ее (какой, покажет fuser -v " + f.where +
            ") и повторите";
      break;
    case LinkCause::BadSpeed:
      why = "линия не принимает эту скорость; выберите другую";
      break;
    case LinkCause::Refused:
      why =
          "соединение отвергнуто; проверьте адрес и порт и что ККМ (или kkm-emulator) "
          "запущена и принимает соединения";
      break;
    case LinkCause::Unreachable:
      why = "узел недоступен; проверьте адрес и сеть";
      break;
    case LinkCause::NoName:
      why = f.timeoutMs > 0 ? "имя не найдено за " + ms + "; проверьте адрес и службу имен (DNS)"
                            : "имя не найдено; проверьте адрес";
      break;
    case LinkCause::ConnectTimedOut:
      why = "нет ответа на соединение за " + ms + "; проверьте адрес, сеть и что ККМ включена";
      break;
    case LinkCause::NoReply:
      why = "ККМ не отвечает (" + ms + "); проверьте, что ККМ включена, кабель и скорость линии";
      break;
    case LinkCause::Lost:
      why = "связь прервана; проверьте кабель и ККМ, следующий вызов подключится снова";
      break;
    case LinkCause::Busy:
      why =
          "kkm-emulator занят: к нему уже подключен другой клиент; дождитесь, пока тот "
          "закончит, или закройте его и повторите";
      break;
    case LinkCause::Other:
      why = "сбой связи: " + LinkSystemReason(f.systemError);
      break;
  }
  // A fault the scenario of the in-process register put on the line is named as such: there is
  // no cable to check.
  if (!f.injected.empty()) {
    why = f.cause == LinkCause::NoReply
              ? f.injected + "; целого ответа нет за " + ms + " (все повторы)"
              : f.injected;
  }
  // The in-process register names itself "emulator" in traces; a user reads what it is.
  const std::string where = f.where == "emulator" ? "встроенный эмулятор ККМ" : f.where;
  return ErrorTextFor(code::NoLink) + ": " + (where.empty() ? "" : where + ": ") + why;
}

}  // namespace fiskolan
