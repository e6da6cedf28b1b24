// SPDX-License-Identifier: MIT
#include "fiskolan/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fiskolan/Errors.h"
#include "fiskolan/transport/Address.h"
#include "fiskolan/transport/Transport.h"
#include "platform/files/KeyValue.h"
#include "platform/files/RegularFile.h"
#include "platform/files/ReplaceFile.h"

namespace fiskolan {

namespace fs = std::filesystem;

namespace {

// 16384 bytes; Load gives the same limit to the reader and to the text that explains a refusal, so
// the two cannot disagree.
constexpr size_t kMaxFileBytes = 16 * 1024;

// Takes the whole text as one decimal number or fails and leaves *out as it was. from_chars skips
// no blanks and takes no plus sign.
bool ToInt(const std::string& text, int* out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text or a number too large for int sets ec; "9600x" parses but stops before the x,
  // which the comparison of end catches.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *out = value;
  return true;
}

}  // namespace

std::string Settings::EffectiveAddress() const {
  // A variable that is set but empty counts as not set. Its value is returned as it stands:
  // Validate looks at the saved address only.
  if (const char* env = std::getenv(kDeviceEnvVar); env && *env) return env;
  return address;
}

bool Settings::Validate(std::string* error) const {
  // Named as the settings window names them.
  std::string why;
  auto parsed = transport::ParseDeviceAddress(address, &why);
  if (!parsed) {
    *error = "Адрес устройства: " + why;
    return false;
  }
  // The speed of the settings, and the one a serial address gives in their place.
  const int speed = parsed->baud ? parsed->baud : baud;
  const bool serial = parsed->kind == transport::DeviceAddress::Kind::Serial;
  const int unsupported = !transport::SerialTransport::IsSupportedBaud(baud)              ? baud
                          : serial && !transport::SerialTransport::IsSupportedBaud(speed) ? speed
                                                                                          : 0;
  if (unsupported) {
    *error = "Скорость порта: " + BadSpeedText(unsupported);
    return false;
  }
  if (timeoutMs < 50 || timeoutMs > 60000) {
    *error = "Время ожидания ответа: от 50 до 60000 мс";
    return false;
  }
  if (byteTimeoutMs < 1 || byteTimeoutMs > 10000) {
    *error = "Пауза между байтами: от 1 до 10000 мс";
    return false;
  }
  if (retries < 0 || retries > 10) {
    *error = "Повторов при сбое: от 0 до 10";
    return false;
  }
  return true;
}

fs::path Settings::File() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    return {};
  }
  return base / "fiskolan" / "fiskolan.conf";
}

Settings Settings::Load(std::string* warnings) {
  Settings s;
  fs::path file = File();
  if (file.empty()) return s;
  // No file is the defaults; anything but a small regular file is said and then ignored.
  platform::files::FileRead read = platform::files::ReadRegularFile(file.string(), kMaxFileBytes);
  if (read.refusal == platform::files::FileRefusal::Missing) return s;
  if (!read.Ok()) {
    if (warnings) {
      *warnings += file.string() + ": " + platform::files::RefusalText(read, kMaxFileBytes) +
                   "; взяты настройки по умолчанию\n";
    }
    return s;
  }
  for (const platform::files::KeyValueLine& kv : platform::files::KeyValueLines(read.text)) {
    const std::string& key = kv.key;
    const std::string& value = kv.value;
    const int lineNo = kv.lineNo;
    Settings trial = s;
    bool known = true, number = true;
    if (key == "address")
      trial.address = value;
    else if (key == "baud")
      number = ToInt(value, &trial.baud);
    else if (key == "timeout_ms")
      number = ToInt(value, &trial.timeoutMs);
    else if (key == "byte_timeout_ms")
      number = ToInt(value, &trial.byteTimeoutMs);
    else if (key == "retries")
      number = ToInt(value, &trial.retries);
    else
      known = false;
    std::string why;
    if (!known)
      why = "неизвестная настройка";
    else if (!number)
      why = "нужно целое число";
    else if (!trial.Validate(&why)) {
    } else {
      s = trial;
      continue;
    }
    // The key as the file has it, so that the line is found.
    if (warnings)
      *warnings += file.string() + ":" + std::to_string(lineNo) + ": " + key + ": " + why +
                   "; строка пропущена\n";
  }
  return s;
}

bool Settings::Save(std::string* error) const {
  if (!Validate(error)) return false;
  fs::path file = File();
  if (file.empty()) {
    *error = "некуда сохранить настройки: не заданы ни XDG_CONFIG_HOME, ни HOME";
    return false;
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    *error = "папка " + file.parent_path().string() + " не создана: " +
             platform::files::RefusalText(platform::files::FileRefusal::Failed, ec.value());
    return false;
  }
  std::ostringstream text;
  text << "# Settings of the cash-register driver\n"
       << "address=" << address << "\n"
       << "baud=" << baud << "\n"
       << "timeout_ms=" << timeoutMs << "\n"
       << "byte_timeout_ms=" << byteTimeoutMs << "\n"
       << "retries=" << retries << "\n";
  return platform::files::ReplaceFile(file, text.str(), 0644, error);
}

}  // namespace fiskolan
