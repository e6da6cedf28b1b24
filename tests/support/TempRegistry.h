// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `path` a folder (its parent must exist) with exactly `mode`, whatever the umask: the
// registry trusts only what sits in folders that no one else may write.
std::filesystem::path MakeFolder(const std::filesystem::path& path, unsigned mode = 0755);

// Sets an environment variable for the scope and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A private component registry for one test: ZORVEL_COMPONENT_REGISTRY points at a temporary
// folder for the scope. The folder (mkdtemp's, 0700) and its entries (0644 unless told) are
// ones the registry trusts.
class TempRegistry {
 public:
  TempRegistry();
  const std::filesystem::path& Folder() const { return dir_.Path(); }
  // Writes "<progId>.component" with these lines as its contents; returns its path.
  std::filesystem::path WriteEntry(const std::string& progId, const std::string& contents,
                                   unsigned mode = 0644);

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace testsupport
