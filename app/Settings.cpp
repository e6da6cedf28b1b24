// SPDX-License-Identifier: MIT
#include "app/Settings.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/files/KeyValue.h"
#include "platform/files/RegularFile.h"

namespace app {

namespace {
// The settings file holds a line or two; anything larger is not it.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024;
}  // namespace

// The leak checker of the sanitizer builds stops the program's threads through /proc at exit,
// which a process that is not dumpable does not allow: there only the core file is refused.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZV_LEAK_CHECKED 1
#endif
#endif

bool KeepSecretsOutOfCoreDumps() {
  struct rlimit none {};
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
#ifdef ZV_LEAK_CHECKED
  return noCore;
#else
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && noCore;
#endif
}

bool IsValidAccessPassword(const std::string& p) {
  if (p.empty() || p.size() > 8) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return true;
}

std::filesystem::path SettingsFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".config";
  else
    return {};
  return base / "zorvel" / "zorvel.conf";
}

PasswordSetting DefaultAccessPassword() {
  PasswordSetting s;
  if (const char* env = std::getenv(kPasswordEnvVar); env && *env) {
    if (IsValidAccessPassword(env)) {
      s.value = env;
      s.source = "environment";
      return s;
    }
    s.warning = std::string(kPasswordEnvVar) + " is not 1 to 8 digits; ignored";
  }
  std::filesystem::path file = SettingsFilePath();
  // Only a small regular file: a FIFO would hold the start for ever, a device never end.
  platform::files::FileRead read;
  read.refusal = platform::files::FileRefusal::Missing;
  if (!file.empty()) read = platform::files::ReadRegularFile(file.string(), kMaxSettingsBytes);
  if (read.refusal != platform::files::FileRefusal::Missing) {
    if (!read.Ok()) {
      s.warning = file.string() + ": " + platform::files::RefusalText(read, kMaxSettingsBytes) +
                  "; ignored";
    } else if (read.info.st_mode & (S_IRWXG | S_IRWXO)) {
      s.warning = file.string() + " may be read or written by others; ignored (chmod 600)";
    } else {
      for (const platform::files::KeyValueLine& kv : platform::files::KeyValueLines(read.text)) {
        if (kv.key != "default-password" || !kv.hasEquals) continue;
        if (IsValidAccessPassword(kv.value)) {
          s.value = kv.value;
          s.source = file.string();
          return s;
        }
        s.warning = file.string() + ": default-password is not 1 to 8 digits; ignored";
      }
    }
  }
  s.value = kBuiltInPassword;
  s.source = "built-in";
  return s;
}

}  // namespace app
