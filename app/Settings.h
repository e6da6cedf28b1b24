// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

namespace app {

// The access password the main window's field starts with. It is looked up in this order:
//  1. the environment variable ZORVEL_DEFAULT_PASSWORD;
//  2. the line "default-password=NN" in $XDG_CONFIG_HOME/zorvel/zorvel.conf
//     (~/.config/zorvel/zorvel.conf), which is ignored unless only its owner may read it;
//  3. the built-in default, "30".
// A value that is not 1 to 8 decimal digits is ignored, with a warning. The program never
// writes the password anywhere.
inline constexpr const char* kPasswordEnvVar = "ZORVEL_DEFAULT_PASSWORD";
inline constexpr const char* kBuiltInPassword = "30";

struct PasswordSetting {
  std::string value;
  std::string source;   // "environment", the settings file's path, or "built-in"
  std::string warning;  // why a value found was not used (never the value itself)
};

PasswordSetting DefaultAccessPassword();
std::filesystem::path SettingsFilePath();

// 1 to 8 decimal digits: what the password field can hold.
bool IsValidAccessPassword(const std::string& password);

// Keeps the access password out of core dumps: both programs hold it from start to end, so
// the process is made not dumpable (no core file, no other process of the user may read its
// memory) and its core file limit is 0. false when the system refused.
bool KeepSecretsOutOfCoreDumps();

}  // namespace app
