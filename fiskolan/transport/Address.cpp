// SPDX-License-Identifier: MIT
#include "fiskolan/transport/Address.h"

#include <charconv>

namespace fiskolan::transport {

namespace {

bool ParseNumber(const std::string& text, int low, int high, int* out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string DeviceAddress::ToString() const {
  switch (kind) {
    case Kind::Emulator:
      return path.empty() ? "emulator" : "emulator:" + path;
    case Kind::Serial:
      return "serial:" + path + (baud ? "?baud=" + std::to_string(baud) : "");
    case Kind::Tcp: {
      bool v6 = host.find(':') != std::string::npos;
      return "tcp://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
  }
  return {};
}

std::optional<DeviceAddress> ParseDeviceAddress(const std::string& text, std::string* error) {
  DeviceAddress a;
  if (HasControl(text)) {
    *error = "в адресе устройства есть управляющий символ";
    return std::nullopt;
  }
  if (text == "emulator") return a;
  if (text.rfind("emulator:", 0) == 0) {
    a.path = text.substr(9);
    if (a.path.empty()) {
      *error = "emulator: после двоеточия не указан файл сценария (emulator:ФАЙЛ.json)";
      return std::nullopt;
    }
    return a;
  }
  if (text.rfind("serial:", 0) == 0) {
    a.kind = DeviceAddress::Kind::Serial;
    std::string rest = text.substr(7);
    if (auto q = rest.find('?'); q != std::string::npos) {
      std::string query = rest.substr(q + 1);
      rest.resize(q);
      if (query.rfind("baud=", 0) != 0 || !ParseNumber(query.substr(5), 1, 4000000, &a.baud)) {
        *error = "serial: после «?» ожидается baud=СКОРОСТЬ, задано «?" + query + "»";
        return std::nullopt;
      }
    }
    if (rest.empty() || rest[0] != '/') {
      *error = "serial: нужен полный путь к устройству, например serial:/dev/ttyUSB0";
      return std::nullopt;
    }
    a.path = rest;
    return a;
  }
  if (text.rfind("tcp://", 0) == 0) {
    a.kind = DeviceAddress::Kind::Tcp;
    std::string rest = text.substr(6);
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
      auto close = rest.find(']');
      if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
        *error = "tcp: ожидается tcp://[АДРЕС]:ПОРТ";
        return std::nullopt;
      }
      a.host = rest.substr(1, close - 1);
      port = rest.substr(close + 2);
    } else {
      auto colon = rest.rfind(':');
      if (colon == std::string::npos) {
        *error = "tcp: ожидается tcp://УЗЕЛ:ПОРТ";
        return std::nullopt;
      }
      a.host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (a.host.empty() || !ParseNumber(port, 1, 65535, &a.port)) {
      *error = "tcp: нужны узел и порт от 1 до 65535";
      return std::nullopt;
    }
    return a;
  }
  *error = "неизвестный адрес устройства «" + text +
           "» (возможны emulator, emulator:ФАЙЛ.json, serial:ПУТЬ, tcp://УЗЕЛ:ПОРТ)";
  return std::nullopt;
}

}  // namespace fiskolan::transport
