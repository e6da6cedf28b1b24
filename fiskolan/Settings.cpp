// SPDX-License-Identifier: MIT
#include "fiskolan/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fiskolan/link/Address.h"
#include "fiskolan/link/Transport.h"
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

// Stops at the first bad value, so *error names one setting at a time. The pointer is written
// without a test and must not be null.
bool Settings::Validate(std::string* error) const {
  std::string why;
  auto parsed = link::ParseDeviceAddress(address, &why);
  if (!parsed) {
    *error = "address: " + why;
    return false;
  }
  // A speed inside the address wins over the separate setting: serial:/dev/ttyS0?baud=9600 with
  // baud 115200 gives 9600, while without the query the result is 115200.
  int speed = parsed->baud ? parsed->baud : baud;
  if (!link::SerialTransport::IsSupportedBaud(baud) ||
      (parsed->kind == link::DeviceAddress::Kind::Serial &&
       !link::SerialTransport::IsSupportedBaud(speed))) {
    *error = "baud: " + std::to_string(speed) + " is not a speed this system has (" +
             std::to_string(link::SerialTransport::SupportedBauds().front()) + " to " +
             std::to_string(link::SerialTransport::SupportedBauds().back()) + ", not every one between)";
    return false;
  }
  // This range and the two below are repeated as spin box limits in SettingsDialog; change them
  // together, or the window will offer values that cannot be saved.
  if (timeoutMs < 50 || timeoutMs > 60000) {
    *error = "timeout_ms: must lie in 50 to 60000";
    return false;
  }
  if (byteTimeoutMs < 1 || byteTimeoutMs > 10000) {
    *error = "byte_timeout_ms: must lie in 1 to 10000";
    return false;
  }
  if (retries < 0 || retries > 10) {
    *error = "retries: must lie in 0 to 10";
    return false;
  }
  return true;
}

fs::path Settings::File() {
  fs::path base;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, since it would make the file
  // depend on the current folder. With HOME=/home/u the result is
  // /home/u/.config/fiskolan/fiskolan.conf.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    // An empty path means there is no place for the file: Load then returns the defaults and Save
    // fails.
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
                   "; defaults used\n";
    }
    return s;
  }
  for (const platform::files::KeyValueLine& kv : platform::files::KeyValueLines(read.text)) {
    const std::string& key = kv.key;
    const std::string& value = kv.value;
    const int lineNo = kv.lineNo;
    // Each line is tried on a copy that already holds the lines accepted so far, and the copy is
    // checked whole. With retries=99 the copy is dropped and s keeps 2; if a key comes twice, the
    // last valid line wins.
    Settings trial = s;
    bool known = true, number = true;
    if (key == "address") trial.address = value;
    else if (key == "baud") number = ToInt(value, &trial.baud);
    else if (key == "timeout_ms") number = ToInt(value, &trial.timeoutMs);
    else if (key == "byte_timeout_ms") number = ToInt(value, &trial.byteTimeoutMs);
    else if (key == "retries") number = ToInt(value, &trial.retries);
    else known = false;
    std::string why;
    // The order matters: Validate runs only when the key is known and its number was read, and it
    // fills why itself when it refuses.
    if (!known) why = "unknown setting \"" + key + "\"";
    else if (!number) why = key + ": not a number";
    else if (!trial.Validate(&why)) {}
    else {
      s = trial;
      continue;
    }
    if (warnings) *warnings += file.string() + ":" + std::to_string(lineNo) + ": " + why + "\n";
  }
  return s;
}

bool Settings::Save(std::string* error) const {
  // Checked before the disk is touched, so bad values leave the old file alone. The check also
  // refuses control characters in the address, so a line break cannot split its line in two.
  if (!Validate(error)) return false;
  fs::path file = File();
  if (file.empty()) {
    *error = "no folder for the settings (neither XDG_CONFIG_HOME nor HOME is set)";
    return false;
  }
  std::error_code ec;
  // A folder that already exists is not an error here; ec is set only when the path could not be
  // made.
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    *error = file.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::ostringstream text;
  // The keys must stay the same as those Load compares with, or a saved value comes back as an
  // unknown setting.
  text << "# Settings of the cash-register driver\n"
       << "address=" << address << "\n"
       << "baud=" << baud << "\n"
       << "timeout_ms=" << timeoutMs << "\n"
       << "byte_timeout_ms=" << byteTimeoutMs << "\n"
       << "retries=" << retries << "\n";
  return platform::files::ReplaceFile(file, text.str(), 0644, error);
}

}  // namespace fiskolan
