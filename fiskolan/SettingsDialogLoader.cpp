// SPDX-License-Identifier: MIT
// The settings window lives in a module of its own, libfiskolan-settings.so beside this
// library, loaded only when a window asks for it: the driver itself links no window toolkit,
// so a machine without one can use it, and programs that never show the window start faster.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fiskolan/Errors.h"
#include "fiskolan/SettingsDialog.h"

namespace fiskolan {

namespace {

constexpr const char* kModuleName = "libfiskolan-settings.so";
constexpr const char* kEntryPoint = "fiskolan_show_settings";
using ShowFunction = int32_t (*)(int32_t ownerWindow, char* detail, std::size_t detailSize);

// The module's path: the folder this library was loaded from.
std::filesystem::path ModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ShowSettingsDialog), &info) == 0 || !info.dli_fname)
    return {};
  return std::filesystem::path(info.dli_fname).parent_path() / kModuleName;
}

}  // namespace

int32_t ShowSettingsDialog(int32_t ownerWindow, std::string* detail) {
  static ShowFunction show = nullptr;  // loaded once and kept: a toolkit is not unloaded
  if (!show) {
    const std::filesystem::path path = ModulePath();
    struct stat st {};
    // Loaded from the library's own folder only, and only when no one else may change it.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *detail = "окно настроек не установлено (" + path.string() + ")";
      return code::NoDisplay;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_uid != 0 && st.st_uid != ::getuid())) {
      *detail =
          "окно настроек не загружено: " + path.string() + " может изменить другой пользователь";
      return code::NoDisplay;
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = ::dlerror();
      *detail = "окно настроек не загружено: " + std::string(why ? why : path.string());
      return code::NoDisplay;
    }
    show = reinterpret_cast<ShowFunction>(::dlsym(module, kEntryPoint));
    if (!show) {
      *detail = "окно настроек не загружено: в " + path.string() + " нет " + kEntryPoint;
      return code::NoDisplay;
    }
  }
  char text[512] = {};
  const int32_t c = show(ownerWindow, text, sizeof text);
  text[sizeof text - 1] = '\0';
  *detail = text;
  return c;
}

}  // namespace fiskolan
