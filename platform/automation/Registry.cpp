// SPDX-License-Identifier: MIT
#include "platform/automation/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files/KeyValue.h"
#include "platform/files/RegularFile.h"
#include "platform/files/ReplaceFile.h"

#ifndef ZORVEL_SYSTEM_REGISTRY_DIR
// Keeps component registrations as small key=value files, one per ProgID, and judges whether such
// a file may be used. Lookup goes through SearchFolders in order and hands each candidate to
// ReadEntry, which asks IsTrustedPath about the path before it reads and checks the contents.
// Write and Remove work in WritableFolder alone, which is also the first place searched. A
// non-empty environment variable replaces the usual folders for reading and writing alike.
#define ZORVEL_SYSTEM_REGISTRY_DIR "/usr/share/zorvel/components"
#endif

namespace platform::automation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffix = ".component";
constexpr std::size_t kMaxEntryBytes = 16 * 1024;

// A server path must be absolute; whether its file can be trusted is judged when it is loaded.
// `what` names the server in the reason: "библиотеки" or "программы-сервера".
bool CheckServerPath(const std::string& path, const char* what, std::string* error) {
  if (path.empty()) return true;
  if (path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) {
    *error = std::string("путь ") + what + " не абсолютный: " + path;
    return false;
  }
  return true;
}

std::string EntryRefusal(const fs::path& file, const std::string& reason) {
  return "запись реестра компонентов " + file.string() + " отклонена: " + reason;
}

}  // namespace

// Empty when the link cannot be read; SearchFolders then leaves this folder out.
fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

namespace {

std::string OctalMode(mode_t mode) {
  char text[8];
  // The mask drops the file type but keeps the sticky and set-id bits: 040775 prints as 0775,
  // 041777 as 1777.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string KindWord(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "папка";
  if (S_ISLNK(st.st_mode)) return "символическая ссылка";
  return "файл";
}

std::string LookupFailure(int err) {
  switch (err) {
    case ENOENT:
      return "не найден";
    case EACCES:
      return "нет доступа";
    case ENOTDIR:
      return "часть пути не папка";
    case ENAMETOOLONG:
      return "слишком длинное имя";
    default:
      return "ошибка " + std::to_string(err);
  }
}

// Far more than any real setup; a loop of links ends here.
constexpr int kMaxLinks = 40;

}  // namespace

std::string UntrustedReason(const struct stat& st, uid_t user) {
  if (st.st_uid != 0 && st.st_uid != user)
    return "принадлежит другому пользователю, uid " + std::to_string(st.st_uid);
  if (S_ISLNK(st.st_mode)) return {};  // a link cannot be rewritten, only replaced in its folder
  const mode_t others = st.st_mode & (S_IWGRP | S_IWOTH);
  if (others == 0) return {};
  // In a sticky folder the others may add names but never replace or remove ours.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
  std::string reason =
      (st.st_mode & S_IWOTH) ? "писать может любой пользователь" : "писать может группа";
  if (S_ISDIR(st.st_mode)) reason += ", а бита sticky нет";
  return reason + ", права " + OctalMode(st.st_mode);
}

// True when everything the lookup of this path passes through is accepted, links and their targets
// included. The names still to visit wait in a queue, while `current` holds the resolved folder
// reached so far and never contains a link. A name that cannot be looked up fails the whole path,
// with the reason in *why.
bool IsTrustedPath(const fs::path& file, std::string* why) {
  std::string sink;
  if (!why) why = &sink;
  std::error_code ec;
  fs::path start = file.is_absolute() ? file : fs::absolute(file, ec);
  if (ec || start.empty()) {
    *why = "путь " + file.string() + ": " + LookupFailure(ec ? ec.value() : ENOENT);
    return false;
  }
  const uid_t user = ::geteuid();
  auto check = [&](const fs::path& path, const struct stat& st) {
    std::string reason = UntrustedReason(st, user);
    if (reason.empty()) return true;
    *why = KindWord(st) + " " + path.string() + ": " + reason;
    return false;
  };
  // Walk the path as the system resolves it, one name at a time, so that every folder the
  // lookup passes through is judged, and a link's target is walked from its own start.
  struct stat st {};
  // The root is not among the names of the relative path, so it is judged on its own.
  if (::lstat("/", &st) != 0) {
    *why = "путь /: " + LookupFailure(errno);
    return false;
  }
  if (!check("/", st)) return false;
  const fs::path below = start.relative_path();
  std::deque<fs::path> names(below.begin(), below.end());
  fs::path current = "/";
  int links = 0;
  while (!names.empty()) {
    fs::path name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Cutting off the last name is correct only because `current` is free of links. The parent
      // of / is / itself, so surplus .. names stay at the root.
      current = current.parent_path();  // every folder above `current` was judged on the way
      continue;
    }
    fs::path next = current / name;
    // lstat, not stat: the link itself has to be judged before its target is followed.
    if (::lstat(next.c_str(), &st) != 0) {
      *why = "путь " + next.string() + ": " + LookupFailure(errno);
      return false;
    }
    if (!check(next, st)) return false;
    if (S_ISLNK(st.st_mode)) {
      fs::path target = fs::read_symlink(next, ec);
      // Counted over the whole walk, not per chain: the 40th link is still followed, the 41st ends
      // it.
      if (ec || ++links > kMaxLinks) {
        *why = "символическая ссылка " + next.string() + ": " +
               (ec ? LookupFailure(ec.value()) : std::string("слишком много ссылок подряд"));
        return false;
      }
      // A relative target goes on from `current`, which is still the folder holding the link. For
      // /a/l/f with l pointing to ../b, the queue becomes .., b, f and the walk ends at /b/f.
      if (target.is_absolute()) current = "/";
      const fs::path rest = target.relative_path();
      names.insert(names.begin(), rest.begin(), rest.end());
      continue;
    }
    // Since .. is handled without a lookup, /a/file/../b would otherwise be walked as /a/b,
    // although the system refuses it.
    if (!names.empty() && !S_ISDIR(st.st_mode)) {
      *why = "путь " + next.string() + ": " + LookupFailure(ENOTDIR);
      return false;
    }
    current = next;
  }
  return true;
}

// The order is the precedence, as Lookup returns the first usable entry. The first element is an
// empty path when no user folder can be determined, and Lookup skips it.
std::vector<fs::path> ComponentRegistry::SearchFolders() {
  std::vector<fs::path> folders;
  if (const char* env = std::getenv(kEnvVar); env && *env) {
    folders.emplace_back(env);
    return folders;
  }
  folders.push_back(WritableFolder());
  if (fs::path program = ProgramFolder(); !program.empty()) {
    // A program in /usr/bin gives /usr/share/zorvel/components. Without normalising, the .. would
    // stay in the path and the comparison below would miss that it equals the default system
    // folder.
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
  // A relative XDG_DATA_HOME is ignored and HOME is tried instead; with neither usable the result
  // is empty, which Write reports as an error.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "zorvel" / "components";
}

// A ProgID becomes a file name, so the allowed characters leave out the slash and keep it inside
// the folder; refusing a leading dot rules out hidden names.
bool ComponentRegistry::IsValidProgId(const std::string& progId) {
  if (progId.empty() || progId.size() > 128 || progId.front() == '.') return false;
  for (char c : progId) {
    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
      return false;
  }
  return true;
}

bool ComponentRegistry::IsValidClassId(const std::string& id) {
  // {8-4-4-4-12} hexadecimal digits
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  // 38 is 32 digits, 4 hyphens and 2 braces; the fixed size also keeps every index below in range.
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  std::size_t pos = 1;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < groups[g]; ++i, ++pos) {
      if (!std::isxdigit(static_cast<unsigned char>(id[pos]))) return false;
    }
    // The hyphens fall at 9, 14, 19 and 24, and the last group leaves pos at 37, on the closing
    // brace.
    if (g < 4 && id[pos++] != '-') return false;
  }
  return pos == 37;
}

std::optional<ComponentEntry> ComponentRegistry::ReadEntry(const fs::path& file,
                                                           std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    *error = "запись реестра компонентов " + file.string() + " не найдена";
    return std::nullopt;
  }
  if (std::string why; !IsTrustedPath(file, &why)) {
    *error = EntryRefusal(file, why);
    return std::nullopt;
  }
  // Read without waiting and within a bound: an entry that is a FIFO, a device or a folder is
  // refused as such instead of holding or flooding the program that looks a class up.
  platform::files::FileRead read = platform::files::ReadRegularFile(file.string(), kMaxEntryBytes);
  if (!read.Ok()) {
    *error = "запись реестра компонентов " + file.string() +
             " не прочитана: " + platform::files::RefusalText(read, kMaxEntryBytes);
    return std::nullopt;
  }
  ComponentEntry entry;
  entry.sourceFile = file;
  for (const platform::files::KeyValueLine& kv : platform::files::KeyValueLines(read.text)) {
    if (!kv.hasEquals) {
      *error =
          EntryRefusal(file, "строка " + std::to_string(kv.lineNo) + " не вида «ключ=значение»");
      return std::nullopt;
    }
    if (kv.key == "progid")
      entry.progId = kv.value;
    else if (kv.key == "clsid")
      entry.classId = kv.value;
    else if (kv.key == "inproc")
      entry.inprocServer = kv.value;
    else if (kv.key == "localserver")
      entry.localServer = kv.value;
    // unknown keys are left for newer writers
  }
  if (!IsValidProgId(entry.progId)) {
    *error =
        EntryRefusal(file, entry.progId.empty() ? std::string("нет строки progid=")
                                                : "недопустимый ProgID «" + entry.progId + "»");
    return std::nullopt;
  }
  if (!IsValidClassId(entry.classId)) {
    *error = EntryRefusal(
        file,
        (entry.classId.empty() ? std::string("нет строки clsid=")
                               : "недопустимый идентификатор класса «" + entry.classId + "»") +
            " (нужен вид {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, шестнадцатеричные цифры)");
    return std::nullopt;
  }
  if (entry.inprocServer.empty() && entry.localServer.empty()) {
    *error = EntryRefusal(file, "не названа ни библиотека (inproc=), ни программа (localserver=)");
    return std::nullopt;
  }
  if (!CheckServerPath(entry.inprocServer, "библиотеки", error) ||
      !CheckServerPath(entry.localServer, "программы-сервера", error)) {
    *error = EntryRefusal(file, *error);
    return std::nullopt;
  }
  return entry;
}

std::optional<ComponentEntry> ComponentRegistry::Lookup(const std::string& progId,
                                                        std::string* error,
                                                        std::vector<std::string>* refused) {
  std::string sink;
  if (!error) error = &sink;
  if (!IsValidProgId(progId)) {
    *error = "недопустимый ProgID «" + progId + "»";
    return std::nullopt;
  }
  std::string firstRefusal;
  std::string searched;
  for (const fs::path& folder : SearchFolders()) {
    if (folder.empty()) continue;
    searched += (searched.empty() ? "" : ", ") + folder.string();
    fs::path file = folder / (progId + kSuffix);
    std::error_code ec;
    // A link to nothing is an entry all the same, refused as such rather than passed over.
    if (!fs::exists(fs::symlink_status(file, ec)) || ec) continue;
    std::string why;
    if (auto entry = ReadEntry(file, &why)) {
      if (entry->progId != progId) {
        why = EntryRefusal(file,
                           "запись для ProgID «" + entry->progId + "», а не для «" + progId + "»");
      } else {
        return entry;
      }
    }
    // A refused entry is never passed over in silence: a later folder's entry would serve
    // another driver than the one the user registered.
    if (refused) refused->push_back(why);
    if (firstRefusal.empty()) firstRefusal = why;
  }
  *error = firstRefusal.empty() ? "класс " + progId + " не зарегистрирован (нет записи " + progId +
                                      kSuffix + " ни в одной из папок: " + searched + ")"
                                : firstRefusal;
  return std::nullopt;
}

bool ComponentRegistry::Write(const ComponentEntry& entry, std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  if (!IsValidProgId(entry.progId) || !IsValidClassId(entry.classId)) {
    *error = "недопустимый ProgID или идентификатор класса";
    return false;
  }
  std::string why;
  if (!CheckServerPath(entry.inprocServer, "библиотеки", &why) ||
      !CheckServerPath(entry.localServer, "программы-сервера", &why) ||
      entry.inprocServer.find('\n') != std::string::npos ||
      entry.localServer.find('\n') != std::string::npos) {
    *error = why.empty() ? "путь сервера содержит перевод строки" : why;
    return false;
  }
  fs::path folder = WritableFolder();
  if (folder.empty()) {
    *error = "нет папки для реестра пользователя (не задана переменная HOME)";
    return false;
  }
  // Folders made here must pass IsTrustedPath under any umask, so none is left group-writable.
  fs::path made;
  for (const fs::path& name : folder) {
    made /= name;
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) {
      *error =
          "не удалось создать папку " + made.string() + ": " + platform::files::ErrnoText(errno);
      return false;
    }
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
    if (error) *error = "недопустимый ProgID «" + progId + "»";
    return false;
  }
  std::error_code ec;
  fs::remove(WritableFolder() / (progId + kSuffix), ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

}  // namespace platform::automation
