#include "platform/automation/Registry.h"

#include "platform/files/ReplaceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef ZORVEL_SYSTEM_REGISTRY_DIR
#define ZORVEL_SYSTEM_REGISTRY_DIR "/usr/share/zorvel/components"
#endif

namespace platform::automation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffix = ".component";
constexpr std::size_t kMaxEntryBytes = 16 * 1024;

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool WorldWritable(const struct stat& st) { return (st.st_mode & S_IWOTH) != 0; }

// A server path must be absolute and, when it names a file, not writable by everybody.
bool CheckServerPath(const std::string& path, const char* what, std::string* error) {
  if (path.empty()) return true;
  if (path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) {
    *error = std::string(what) + " path is not absolute: " + path;
    return false;
  }
  return true;
}

}  // namespace

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::vector<fs::path> ComponentRegistry::SearchFolders() {
  std::vector<fs::path> folders;
  if (const char* env = std::getenv(kEnvVar); env && *env) {
    folders.emplace_back(env);
    return folders;
  }
  folders.push_back(WritableFolder());
  if (fs::path program = ProgramFolder(); !program.empty()) {
    folders.push_back((program / ".." / "share" / "zorvel" / "components").lexically_normal());
  }
  fs::path system(ZORVEL_SYSTEM_REGISTRY_DIR);
  bool seen = false;
  for (const auto& f : folders) seen = seen || f == system;
  if (!seen) folders.push_back(system);
  return folders;
}

fs::path ComponentRegistry::WritableFolder() {
  if (const char* env = std::getenv(kEnvVar); env && *env) return fs::path(env);
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "zorvel" / "components";
}

bool ComponentRegistry::IsValidProgId(const std::string& progId) {
  if (progId.empty() || progId.size() > 128 || progId.front() == '.') return false;
  for (char c : progId) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
      return false;
  }
  return true;
}

bool ComponentRegistry::IsValidClassId(const std::string& id) {
  // {8-4-4-4-12} hexadecimal digits
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  std::size_t pos = 1;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < groups[g]; ++i, ++pos) {
      if (!std::isxdigit(static_cast<unsigned char>(id[pos]))) return false;
    }
    if (g < 4 && id[pos++] != '-') return false;
  }
  return pos == 37;
}

std::optional<ComponentEntry> ComponentRegistry::ReadEntry(const fs::path& file,
                                                           std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "registry entry not found: " + file.string();
    return std::nullopt;
  }
  if (WorldWritable(st)) {
    *error = "registry entry is writable by every user, refused: " + file.string();
    return std::nullopt;
  }
  if (st.st_size > static_cast<off_t>(kMaxEntryBytes)) {
    *error = "registry entry is too large: " + file.string();
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "registry entry cannot be read: " + file.string();
    return std::nullopt;
  }
  ComponentEntry entry;
  entry.sourceFile = file;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line) && lineNo < 1000) {
    ++lineNo;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) {
      *error = file.string() + ":" + std::to_string(lineNo) + ": expected key=value";
      return std::nullopt;
    }
    std::string key = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    if (key == "progid") entry.progId = value;
    else if (key == "clsid") entry.classId = value;
    else if (key == "inproc") entry.inprocServer = value;
    else if (key == "localserver") entry.localServer = value;
    // unknown keys are left for newer writers
  }
  if (!IsValidProgId(entry.progId)) {
    *error = file.string() + ": missing or invalid progid";
    return std::nullopt;
  }
  if (!IsValidClassId(entry.classId)) {
    *error = file.string() + ": missing or invalid clsid";
    return std::nullopt;
  }
  if (entry.inprocServer.empty() && entry.localServer.empty()) {
    *error = file.string() + ": names no server";
    return std::nullopt;
  }
  if (!CheckServerPath(entry.inprocServer, "library", error) ||
      !CheckServerPath(entry.localServer, "server", error)) {
    *error = file.string() + ": " + *error;
    return std::nullopt;
  }
  return entry;
}

std::optional<ComponentEntry> ComponentRegistry::Lookup(const std::string& progId,
                                                        std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  if (!IsValidProgId(progId)) {
    *error = "invalid ProgID: " + progId;
    return std::nullopt;
  }
  std::string firstRefusal;
  for (const fs::path& folder : SearchFolders()) {
    if (folder.empty()) continue;
    fs::path file = folder / (progId + kSuffix);
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    std::string why;
    if (auto entry = ReadEntry(file, &why)) {
      if (entry->progId != progId) {
        why = file.string() + ": entry is for " + entry->progId;
      } else {
        return entry;
      }
    }
    // A refused entry does not hide the reason; a later folder may still hold a good one.
    if (firstRefusal.empty()) firstRefusal = why;
  }
  *error = firstRefusal.empty() ? "class not registered: " + progId : firstRefusal;
  return std::nullopt;
}

bool ComponentRegistry::Write(const ComponentEntry& entry, std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  if (!IsValidProgId(entry.progId) || !IsValidClassId(entry.classId)) {
    *error = "invalid ProgID or class identifier";
    return false;
  }
  std::string why;
  if (!CheckServerPath(entry.inprocServer, "library", &why) ||
      !CheckServerPath(entry.localServer, "server", &why) ||
      entry.inprocServer.find('\n') != std::string::npos ||
      entry.localServer.find('\n') != std::string::npos) {
    *error = why.empty() ? "server path holds a line break" : why;
    return false;
  }
  fs::path folder = WritableFolder();
  if (folder.empty()) {
    *error = "no folder for the user's registry (HOME is not set)";
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  std::ostringstream text;
  text << "# written by the program that serves this class\n";
  text << "progid=" << entry.progId << "\n";
  text << "clsid=" << entry.classId << "\n";
  if (!entry.inprocServer.empty()) text << "inproc=" << entry.inprocServer << "\n";
  if (!entry.localServer.empty()) text << "localserver=" << entry.localServer << "\n";

  return platform::files::ReplaceFile(folder / (entry.progId + kSuffix), text.str(), 0644, error);
}

bool ComponentRegistry::Remove(const std::string& progId, std::string* error) {
  if (!IsValidProgId(progId)) {
    if (error) *error = "invalid ProgID";
    return false;
  }
  std::error_code ec;
  fs::remove(WritableFolder() / (progId + kSuffix), ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

}  // namespace platform::automation
