// SPDX-License-Identifier: MIT
#include "tests/support/TempRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

// Gives a test its own folder and environment settings and undoes both at scope end. TempRegistry
// joins the two: it points the registry variable at a fresh folder, into which WriteEntry puts
// component files.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zorvel-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write permission first, so that tests that made things read-only clean up too.
  // Links are left alone: chmod would change their targets, which may lie outside.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // A folder gets its mode back before the increment descends into it, so one made unreadable
    // can still be entered.
    if (it->is_symlink()) continue;
    ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
  }
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

fs::path MakeFolder(const fs::path& path, unsigned mode) {
  // The umask can take bits from mkdir's mode, so the chmod below sets the final one; a folder
  // that already exists gets it too.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("mkdir failed: " + path.string());
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// dir_ must stay declared before env_: its path is needed here, and on destruction the variable is
// restored before the folder goes.
TempRegistry::TempRegistry() : env_("ZORVEL_COMPONENT_REGISTRY", dir_.Path().string()) {}

fs::path TempRegistry::WriteEntry(const std::string& progId, const std::string& contents,
                                  unsigned mode) {
  fs::path file = dir_.Path() / (progId + ".component");
  // The temporary stream closes at the end of this statement, so even a read-only mode can be
  // applied afterwards.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(file.c_str(), mode);
  return file;
}

}  // namespace testsupport
