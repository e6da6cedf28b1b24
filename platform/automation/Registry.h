#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::automation {

// One registered class: what a ProgID names and where its server lives.
struct ComponentEntry {
  std::string progId;
  std::string classId;       // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::string inprocServer;  // absolute path of a component library, or empty
  std::string localServer;   // absolute path of a program serving the class, or empty
  std::filesystem::path sourceFile;  // where the entry was read from
};

// The component registry: one file per ProgID, "<ProgID>.component", holding "key=value" lines
// (progid, clsid, inproc, localserver; "#" starts a comment). Looked up in these folders:
//  - only $ZORVEL_COMPONENT_REGISTRY when that variable is set (tests, a private setup);
//  - otherwise the per-user folder $XDG_DATA_HOME/zorvel/components (~/.local/share/...),
//    then <program folder>/../share/zorvel/components (an installed or a build tree),
//    then the system folder under the install prefix.
// Entries that are world-writable or name a relative or unsafe library are refused.
class ComponentRegistry {
 public:
  static constexpr const char* kEnvVar = "ZORVEL_COMPONENT_REGISTRY";

  static std::vector<std::filesystem::path> SearchFolders();
  // Where registrations of this user go: the test folder when set, else the per-user one.
  static std::filesystem::path WritableFolder();

  static bool IsValidProgId(const std::string& progId);
  static bool IsValidClassId(const std::string& classId);

  // Finds the first entry for progId. On failure the result is empty and *error says why.
  static std::optional<ComponentEntry> Lookup(const std::string& progId, std::string* error);

  // Reads and checks one entry file.
  static std::optional<ComponentEntry> ReadEntry(const std::filesystem::path& file,
                                                 std::string* error);

  // Writes (or replaces) the entry in WritableFolder(), atomically.
  static bool Write(const ComponentEntry& entry, std::string* error);
  static bool Remove(const std::string& progId, std::string* error);
};

// The folder the running program was started from (empty if it cannot be told).
std::filesystem::path ProgramFolder();

}  // namespace platform::automation
