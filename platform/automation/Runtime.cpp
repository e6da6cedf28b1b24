// SPDX-License-Identifier: MIT
#include "platform/automation/Runtime.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace platform::automation {

namespace fs = std::filesystem;

namespace {

// Keeps one process-wide table of running class factories and loaded component libraries, and
// creates objects from it. CreateObject needs an earlier successful Initialize, then tries a
// running factory by ProgID, the registry entry, a running factory by the entry's class id, and
// last the entry's library. ClassFactoryRegistration adds and removes the factories and keeps a
// marker file beside each. One mutex guards the shared state, and it is released before a factory
// or a component's create function runs.
struct RunningClass {
  std::string progId;
  ClassFactory factory;
};

// Hold mutex for every access to the other fields. A class id has at most one running factory, and
// a library path at most one handle.
struct State {
  std::mutex mutex;
  int initCount = 0;
  std::map<std::string, void*> libraries;       // absolute path -> handle; kept for the run
  std::map<std::string, RunningClass> running;  // class id -> factory
};

State& TheState() {
  static State* state = new State;  // outlives every static that may still hold objects
  return *state;
}

bool CheckLibraryFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "библиотека компонента " + path + " не найдена";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "библиотека компонента " + path + " — не обычный файл";
    return false;
  }
  if (std::string why; !IsTrustedPath(path, &why)) {
    *error = "библиотека компонента " + path + " отклонена: " + why;
    return false;
  }
  return true;
}

void* LoadLibrary(const std::string& path, std::string* error) {
  State& s = TheState();
  if (auto it = s.libraries.find(path); it != s.libraries.end()) return it->second;
  if (!CheckLibraryFile(path, error)) return nullptr;
  dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    // The loader's own reason is the system's text, given as it is.
    *error = "библиотека компонента " + path + " не загружается" +
             (why ? std::string(": ") + why : std::string());
    return nullptr;
  }
  s.libraries.emplace(path, handle);  // never unloaded: objects may outlive their last use
  return handle;
}

constexpr const char* kFactoryGaveNothing =
    "фабрика класса, зарегистрированная как работающая, не дала объекта";

// A component answers a class identifier it does not serve with "no such member": the entry
// and the library were made for each other by hand, and the two identifiers differ.
std::string CreateRefusal(const ComponentEntry& entry, int32_t status) {
  if (status == ZV_E_MEMBER_NOT_FOUND)
    return "библиотека компонента " + entry.inprocServer + " не обслуживает класс " +
           entry.classId + ", названный в записи реестра " + entry.sourceFile.string() +
           ": идентификатор класса (clsid=) в записи не совпадает с идентификатором драйвера";
  return "библиотека компонента " + entry.inprocServer + " не создала объект " + entry.progId +
         ": " + StatusText(status);
}

// An unset or empty XDG_RUNTIME_DIR falls back to a per-user name in the temporary folder, such as
// /tmp/zorvel-1000 for user 1000.
std::string RuntimeFolder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  return (fs::temp_directory_path() / ("zorvel-" + std::to_string(::getuid()))).string();
}

}  // namespace

bool Runtime::Initialize(std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  if (const char* env = std::getenv(ComponentRegistry::kEnvVar); env && *env) {
    std::error_code ec;
    if (!fs::is_directory(env, ec)) {
      *error = std::string("папка реестра компонентов ") + env + " (переменная " +
               ComponentRegistry::kEnvVar + ") не существует";
      return false;
    }
  }
  std::lock_guard lock(TheState().mutex);
  ++TheState().initCount;
  return true;
}

void Runtime::Uninitialize() {
  std::lock_guard lock(TheState().mutex);
  // Calls nest: after two Initialize calls the first Uninitialize leaves the runtime usable. A
  // surplus call is ignored, and libraries and running factories stay in place.
  if (TheState().initCount > 0) --TheState().initCount;
}

bool Runtime::IsInitialized() {
  std::lock_guard lock(TheState().mutex);
  return TheState().initCount > 0;
}

CreateResult CreateObject(const std::string& progId) {
  CreateResult result;
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  if (s.initCount == 0) {
    result.error = "среда автоматизации не инициализирована";
    return result;
  }
  for (const auto& [classId, cls] : s.running) {
    if (cls.progId == progId) {
      ClassFactory factory = cls.factory;
      lock.unlock();
      result.object = factory();
      if (!result.object) result.error = kFactoryGaveNothing;
      return result;
    }
  }
  lock.unlock();

  std::string why;
  auto entry = ComponentRegistry::Lookup(progId, &why, &result.refusedEntries);
  if (!entry) {
    result.error = why;
    return result;
  }
  lock.lock();
  if (auto it = s.running.find(entry->classId); it != s.running.end()) {
    ClassFactory factory = it->second.factory;
    lock.unlock();
    result.object = factory();
    if (!result.object) result.error = kFactoryGaveNothing;
    return result;
  }
  if (entry->inprocServer.empty()) {
    result.error = "класс " + progId + " обслуживает только программа-сервер " +
                   entry->localServer + ", а она не запущена";
    return result;
  }
  void* handle = LoadLibrary(entry->inprocServer, &why);
  if (!handle) {
    result.error = why;
    return result;
  }
  auto create = reinterpret_cast<zv_create_object_fn>(::dlsym(handle, ZV_CREATE_OBJECT_SYMBOL));
  lock.unlock();
  if (!create) {
    result.error = "библиотека компонента " + entry->inprocServer + " не экспортирует функцию " +
                   ZV_CREATE_OBJECT_SYMBOL;
    return result;
  }
  zv_dispatch* object = nullptr;
  int32_t status = create(entry->classId.c_str(), &object);
  if (status != ZV_OK || !object) {
    result.error = CreateRefusal(*entry, status);
    return result;
  }
  if (!object->vtbl || object->vtbl->abi_version != ZV_ABI_VERSION || !object->vtbl->invoke ||
      !object->vtbl->release || !object->vtbl->add_ref || !object->vtbl->free_value) {
    // Told before the object is given back: its table may go with it.
    const zv_dispatch_vtbl* table = object->vtbl;
    result.error = "библиотека компонента " + entry->inprocServer +
                   " поддерживает другую версию интерфейса драйвера" +
                   (table ? " (abi_version " + std::to_string(table->abi_version) + ", нужна " +
                                std::to_string(ZV_ABI_VERSION) + ")"
                          : std::string(" (у объекта нет таблицы функций)"));
    if (table && table->release) table->release(object);
    return result;
  }
  result.object = DispatchRef::Adopt(object);
  result.library = entry->inprocServer;
  result.entryFile = entry->sourceFile.string();
  return result;
}

ClassFactoryRegistration::~ClassFactoryRegistration() { Revoke(); }

std::string ClassFactoryRegistration::RunningMarkerPath(const std::string& classId, long pid) {
  return (fs::path(RuntimeFolder()) / "zorvel" / "running" / (classId + "." + std::to_string(pid)))
      .string();
}

bool ClassFactoryRegistration::RegisterRunning(const std::string& progId,
                                               const std::string& classId, ClassFactory factory,
                                               std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  if (!ComponentRegistry::IsValidProgId(progId) || !ComponentRegistry::IsValidClassId(classId) ||
      !factory) {
    *error = "недопустимая регистрация класса";
    return false;
  }
  Revoke();
  {
    std::lock_guard lock(TheState().mutex);
    if (TheState().running.count(classId)) {
      *error = "класс " + classId + " уже зарегистрирован как работающий";
      return false;
    }
    TheState().running[classId] = RunningClass{progId, std::move(factory)};
  }
  progId_ = progId;
  classId_ = classId;
  marker_ = RunningMarkerPath(classId, static_cast<long>(::getpid()));
  std::error_code ec;
  fs::create_directories(fs::path(marker_).parent_path(), ec);
  std::ofstream(marker_) << progId << "\n";  // best effort: the in-process table is what serves
  return true;
}

// An empty classId_ means nothing is registered, so repeated calls and the destructor after a
// Revoke do nothing. Objects already created are not touched.
void ClassFactoryRegistration::Revoke() {
  if (classId_.empty()) return;
  {
    std::lock_guard lock(TheState().mutex);
    TheState().running.erase(classId_);
  }
  std::error_code ec;
  fs::remove(marker_, ec);
  classId_.clear();
  progId_.clear();
  marker_.clear();
}

bool ClassFactoryRegistration::RegisterServer(const std::string& progId, const std::string& classId,
                                              const std::string& serverPath, std::string* error) {
  ComponentEntry entry;
  entry.progId = progId;
  entry.classId = classId;
  entry.localServer = serverPath;
  return ComponentRegistry::Write(entry, error);
}

}  // namespace platform::automation
