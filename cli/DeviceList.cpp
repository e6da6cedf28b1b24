// SPDX-License-Identifier: MIT
#include "cli/DeviceList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "app/Settings.h"

namespace cli {

namespace {

// A word of a bad line as the message repeats it: control characters as "?", at most 60
// characters.
std::string Shown(std::string_view word) {
  std::string out;
  std::size_t chars = 0;
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80 && chars++ == 60) return out + "…";
    out += u < 0x20 || u == 0x7F ? '?' : c;
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of a line up to its comment.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') break;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The addresses the driver takes; what follows the scheme the driver itself checks.
bool HasKnownScheme(std::string_view address) {
  return address == "emulator" || address.starts_with("emulator:") ||
         (address.starts_with("serial:") && address.size() > 7) ||
         (address.starts_with("tcp://") && address.size() > 6);
}

bool HasControl(std::string_view word) {
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<ListedDevice>> ParseDeviceList(std::string_view text,
                                                         const std::string& source,
                                                         std::string* error) {
  std::vector<ListedDevice> devices;
  std::set<std::string, std::less<>> names, addresses;
  int number = 0;
  auto bad = [&](const std::string& why) {
    *error = source + ": строка " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  if (text.find('\0') != std::string_view::npos) {
    *error =
        source + ": это не список ККМ (байт NUL в строке " +
        std::to_string(1 + std::count(text.begin(),
                                      text.begin() + static_cast<std::ptrdiff_t>(text.find('\0')),
                                      '\n')) +
        ")";
    return std::nullopt;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    ++number;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    for (std::string_view w : words)
      if (HasControl(w)) return bad("управляющий символ в «" + Shown(w) + "»");
    if (words.size() == 1)
      return bad("у ККМ «" + Shown(words[0]) +
                 "» нет адреса; строка: ИМЯ АДРЕС [ПАРОЛЬ], например: касса-1 serial:/dev/ttyUSB0");
    if (words.size() > 3)
      return bad("лишнее «" + Shown(words[3]) + "»; строка: ИМЯ АДРЕС [ПАРОЛЬ]");
    ListedDevice d;
    d.name = words[0];
    d.address = words[1];
    d.line = number;
    if (!HasKnownScheme(d.address))
      return bad("«" + Shown(d.address) +
                 "» — не адрес устройства; адрес: emulator, emulator:ФАЙЛ.json, serial:ПУТЬ или "
                 "tcp://АДРЕС:ПОРТ");
    if (words.size() == 3) {
      if (!app::IsValidAccessPassword(std::string(words[2])))
        return bad("пароль ККМ «" + Shown(d.name) + "» — от 1 до 8 цифр");
      d.password = std::string(words[2]);
    }
    if (!names.insert(d.name).second) return bad("имя «" + Shown(d.name) + "» уже было выше");
    if (d.address != "emulator" && !d.address.starts_with("emulator:") &&
        !addresses.insert(d.address).second)
      return bad("адрес " + Shown(d.address) +
                 " уже был выше: две копии программы на одной ККМ смешали бы ее ответы");
    if (devices.size() == kMaxListedDevices)
      return bad("больше " + std::to_string(kMaxListedDevices) + " ККМ в одном списке");
    devices.push_back(std::move(d));
  }
  if (devices.empty()) {
    *error = source + ": в списке нет ни одной ККМ";
    return std::nullopt;
  }
  return devices;
}

std::optional<std::vector<ListedDevice>> LoadDeviceList(const std::string& path,
                                                        std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = path + ": " + (errno == ENOENT ? std::string("файл не найден") : std::strerror(errno));
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": это папка, а не файл";
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": это не обычный файл";
    return std::nullopt;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxDeviceListBytes) {
    *error = path + ": файл больше предела в " + std::to_string(kMaxDeviceListBytes) + " байт";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": файл не открыт: " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    *error = path + ": файл не прочитан";
    return std::nullopt;
  }
  if (text.size() > kMaxDeviceListBytes) text.resize(kMaxDeviceListBytes);
  return ParseDeviceList(text, path, error);
}

}  // namespace cli
