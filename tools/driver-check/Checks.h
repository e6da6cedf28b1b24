// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zorvel/component.h"

namespace drivercheck {

// What a check tells as it goes: the call it is about to make (so that a crash or a hang can
// be named by it; each call's time limit starts there), each way the component breaks the rule, and
// what it found that breaks nothing (whether an optional member is there).
struct Reporter {
  std::function<void(const std::string&)> calling;
  std::function<void(const std::string&)> fail;
  std::function<void(const std::string&)> note;
};

struct Component {
  zv_create_object_fn create = nullptr;
  std::string classId;  // passed to create; may be empty
  std::string library;  // the file the component was loaded from
  // false: no register is attached (--device none), and what needs one is not checked
  bool deviceAttached = true;
};

// One rule of the interface. Each runs on its own (in a child process of the tool) with
// fresh objects, and says only what it found wrong.
struct Rule {
  const char* name;
  const char* description;
  std::function<void(const Component&, Reporter&)> check;
  // false for a rule that reads the library's file and needs no component loaded from it
  bool loadsComponent = true;
};

// The rules, in the order the table lists them; `cycles` is how many create/release cycles
// the leak rule makes.
std::vector<Rule> Rules(int cycles);

// The symbols the ELF shared object `path` exports (defined, global or weak, visible), without
// those every linker adds. On a file that cannot be read as one, *error says why.
std::vector<std::string> ExportedSymbols(const std::string& path, std::string* error);

}  // namespace drivercheck
