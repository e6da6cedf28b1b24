#include "fiskolan/Errors.h"

namespace fiskolan {

namespace {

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

int32_t CodeForDeviceResult(int deviceResult) {
  if (deviceResult == 0 || deviceResult == kDeviceEndOfData) return code::Ok;
  if (deviceResult == kDeviceNoSuchBlock) return code::NoSuchBlock;
  return code::DeviceBase - deviceResult;
}

std::string ErrorTextFor(int32_t c) {
  for (const Entry& e : kErrors) {
    if (e.code == c) return e.text;
  }
  if (c < code::DeviceBase && c >= code::DeviceBase - 255) {
    return "ККМ: ошибка " + std::to_string(code::DeviceBase - c);
  }
  return "Ошибка " + std::to_string(c);
}

std::string ParamErrorTextFor(int32_t c) {
  for (const Entry& e : kParamErrors) {
    if (e.code == c) return e.text;
  }
  return "Ошибка параметра " + std::to_string(c);
}

}  // namespace fiskolan
