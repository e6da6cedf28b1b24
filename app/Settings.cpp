#include "app/Settings.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace app {

bool KeepSecretsOutOfCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

bool IsValidAccessPassword(const std::string& p) {
  if (p.empty() || p.size() > 8) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return true;
}

std::filesystem::path SettingsFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
  else return {};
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
  struct stat st{};
  if (!file.empty() && ::stat(file.c_str(), &st) == 0) {
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
      s.warning = file.string() + " may be read or written by others; ignored (chmod 600)";
    } else {
      std::ifstream in(file);
      std::string line;
      const std::string key = "default-password=";
      for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (IsValidAccessPassword(v)) {
          s.value = v;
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
