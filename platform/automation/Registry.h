// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::automation {

// One registered class: what a ProgID names and where its server lives.
struct ComponentEntry {
  std::string progId;
  std::string classId;               // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::string inprocServer;          // absolute path of a component library, or empty
  std::string localServer;           // absolute path of a program serving the class, or empty
  std::filesystem::path sourceFile;  // where the entry was read from
};

// The component registry: one file per ProgID, "<ProgID>.component", holding "key=value" lines
// (progid, clsid, inproc, localserver; "#" starts a comment). Looked up in these folders:
//  - only $ZORVEL_COMPONENT_REGISTRY when that variable is set (tests, a private setup);
//  - otherwise the per-user folder $XDG_DATA_HOME/zorvel/components (~/.local/share/...),
//    then <program folder>/../share/zorvel/components (an installed or a build tree),
//    then the system folder under the install prefix.
// Entries and libraries that another user could change (IsTrustedPath below) and entries that
// name a relative library are refused.
class ComponentRegistry {
 public:
  static constexpr const char* kEnvVar = "ZORVEL_COMPONENT_REGISTRY";

  static std::vector<std::filesystem::path> SearchFolders();
  // Where registrations of this user go: the test folder when set, else the per-user one.
  static std::filesystem::path WritableFolder();

  static bool IsValidProgId(const std::string& progId);
  static bool IsValidClassId(const std::string& classId);

  // Finds the first good entry for progId. On failure the result is empty and *error says why.
  // Each entry refused on the way (whether or not a later folder's entry was then taken) is
  // added to *refused as a message naming the file and the reason.
  static std::optional<ComponentEntry> Lookup(const std::string& progId, std::string* error,
                                              std::vector<std::string>* refused = nullptr);

  // Reads and checks one entry file.
  static std::optional<ComponentEntry> ReadEntry(const std::filesystem::path& file,
                                                 std::string* error);

  // Writes (or replaces) the entry in WritableFolder(), atomically.
  static bool Write(const ComponentEntry& entry, std::string* error);
  static bool Remove(const std::string& progId, std::string* error);
};

// The folder the running program was started from (empty if it cannot be told).
std::filesystem::path ProgramFolder();

// Whether what the registry reads or loads cannot be changed by another user, as ssh judges its
// keys: the file, every folder above it and every symbolic link on the way are owned by root or
// this user, and nobody else may write them (a folder that others may write is accepted only
// with the sticky bit, as /tmp). Links are followed and the target's folders count as well.
// On refusal *why names the path at fault and the reason, in Russian (the command line shows it).
bool IsTrustedPath(const std::filesystem::path& file, std::string* why);

// The rule for one step of that walk, on its stat data: empty when it may be trusted, else the
// reason. `user` is the user the program runs as.
std::string UntrustedReason(const struct stat& st, uid_t user);

}  // namespace platform::automation
