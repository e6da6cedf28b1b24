// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/Dispatch.h"
#include "platform/automation/Registry.h"

namespace platform::automation {

// The automation runtime of one program: what must be set up before any object is created.
// Initialise once on the user-interface thread; every create goes through it.
class Runtime {
 public:
  // Fails (with *error) when the component registry cannot be used, e.g. the folder named
  // by ZORVEL_COMPONENT_REGISTRY does not exist.
  static bool Initialize(std::string* error);
  static void Uninitialize();
  static bool IsInitialized();
};

struct CreateResult {
  DispatchRef object;
  std::string error;  // why it failed, when object is empty
  // Who answered: the component library loaded and the registry entry that named it (both
  // empty for a class served by a running factory in this process).
  std::string library;
  std::string entryFile;
  // Entries of progId refused on the way, each a message naming the file and the reason; the
  // object (or the error) then comes from a later folder's entry.
  std::vector<std::string> refusedEntries;
};

// Creates a new object of the class registered under progId. A class registered as running
// in this process (below) is served by its factory; otherwise the entry's component library
// is loaded (by its absolute path, never from the working folder) and asked for the object.
CreateResult CreateObject(const std::string& progId);

// Publishing an automation class of the program's own.
using ClassFactory = std::function<DispatchRef()>;

class ClassFactoryRegistration {
 public:
  ClassFactoryRegistration() = default;
  ~ClassFactoryRegistration();
  ClassFactoryRegistration(const ClassFactoryRegistration&) = delete;
  ClassFactoryRegistration& operator=(const ClassFactoryRegistration&) = delete;

  // "Registered as running": clients creating classId (or progId) in this process get objects
  // from factory, and a marker under $XDG_RUNTIME_DIR/zorvel/running tells other processes
  // that this program serves the class. Multiple-use is the caller's choice: each create calls
  // the factory again.
  bool RegisterRunning(const std::string& progId, const std::string& classId, ClassFactory factory,
                       std::string* error);
  void Revoke();
  bool IsRunning() const { return !classId_.empty(); }

  // Writes the class into the registry with this program as its local server.
  static bool RegisterServer(const std::string& progId, const std::string& classId,
                             const std::string& serverPath, std::string* error);

  // The marker file of a running registration (for tests and diagnostics).
  static std::string RunningMarkerPath(const std::string& classId, long pid);

 private:
  std::string progId_;
  std::string classId_;
  std::string marker_;
};

}  // namespace platform::automation
