// SPDX-License-Identifier: MIT
// Which registry entries and component libraries are trusted: the rule on one step's stat data,
// and the whole walk over real folders, modes, links and owners through CreateObject.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/automation/Runtime.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::automation;
using ::testing::HasSubstr;
using testsupport::MakeFolder;
using testsupport::TempDir;

// Builds small folder trees on disk and checks whether CreateObject accepts or refuses what it
// finds there, and with which words. A case's setup function lays out a registry and a library in
// its own Sandbox and returns a Built holding the registry path and the expected refusal. RunCases
// points the registry variable at that path, runs one Initialize, CreateObject and Uninitialize
// cycle, and compares the error text. The ownership and mode rule is also checked alone on made-up
// stat data, and IsTrustedPath is called directly for loops, missing steps and relative paths.
constexpr const char* kClsid = "{6f1c2d3e-4a5b-4c6d-8e7f-901234567890}";
// Has to differ from root, since the cases that use it run as root. chown takes the bare number,
// so no such account needs to exist.
constexpr uid_t kOtherUid = 65534;

TEST(UntrustedReason, OwnerAndWhoElseMayWriteOnStatData) {
  constexpr uid_t me = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* reason;  // empty: trusted
  } cases[] = {
      {S_IFREG | 0644, me, ""},
      {S_IFREG | 0755, 0, ""},
      {S_IFREG | 0600, 1001, "принадлежит другому пользователю, uid 1001"},
      {S_IFREG | 0664, me, "писать может группа, права 0664"},
      {S_IFREG | 0646, me, "писать может любой пользователь, права 0646"},
      {S_IFREG | 01666, me, "писать может любой пользователь, права 1666"},  // no help on a file
      {S_IFDIR | 0755, me, ""},
      {S_IFDIR | 0775, 0, "писать может группа, а бита sticky нет, права 0775"},
      {S_IFDIR | 0777, me, "писать может любой пользователь, а бита sticky нет, права 0777"},
      {S_IFDIR | 01777, 0, ""},
      {S_IFDIR | 01770, me, ""},
      {S_IFDIR | 01777, 1001, "принадлежит другому пользователю, uid 1001"},
      {S_IFLNK | 0777, me, ""},
      {S_IFLNK | 0777, 1001, "принадлежит другому пользователю, uid 1001"},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    EXPECT_EQ(UntrustedReason(st, me), c.reason)
        << std::oct << c.mode << " uid " << std::dec << c.owner;
  }
}

// One case's own corner: a registry folder and an echo library placed as the case wants.
struct Sandbox {
  // Must stay above root, whose initialiser reads it; members are initialised in the order they
  // are declared.
  TempDir dir;
  // Resolved up front because the expected messages contain full paths. If the temporary folder
  // were itself reached through a link, the walk would name the real path and the comparison would
  // fail.
  fs::path root = fs::canonical(dir.Path());

  fs::path Folder(const std::string& relative, unsigned mode = 0755) {
    return MakeFolder(root / relative, mode);
  }
  // The mode is set by chmod after the copy, since the copy takes over the source file's
  // permissions. copy_file throws if the target exists, so a folder holds one library at most.
  fs::path Library(const fs::path& folder, unsigned mode = 0755) {
    fs::path file = folder / "libecho.so";
    fs::copy_file(ECHO_COMPONENT, file);
    ::chmod(file.c_str(), mode);
    return file;
  }
  fs::path Entry(const fs::path& folder, const std::string& progId, const fs::path& library,
                 unsigned mode = 0644) {
    // The file is named after the ProgID, which is how the lookup finds it; cases that link to an
    // entry must repeat this name.
    fs::path file = folder / (progId + ".component");
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before the mode changes.
    std::ofstream(file) << "progid=" << progId << "\nclsid=" << kClsid
                        << "\ninproc=" << library.string() << "\n";
    ::chmod(file.c_str(), mode);
    return file;
  }
};

// What a case built: the registry folder, and the refusal expected of it (none when trusted).
struct Built {
  fs::path registry;
  std::string refused;  // "<subject> <path> отклонена"
  // Kept apart from the line above because the two may name different paths: the refusal names the
  // entry or library as it was configured, the fault names the step of the walk that failed, such
  // as a folder above a link's target.
  std::string fault;    // "<kind> <path>: <reason>"
};

using Setup = std::function<Built(Sandbox&, const std::string& progId)>;

struct TrustCase {
  // Serves as the entry's file name, the name asked of CreateObject and the label in failure
  // messages.
  const char* progId;
  Setup setup;
};

// Must match the runtime's Russian wording exactly: "component registry entry <path> refused".
// LibraryRefused does the same for "component library <path>".
std::string EntryRefused(const fs::path& entry) {
  return "запись реестра компонентов " + entry.string() + " отклонена";
}
std::string LibraryRefused(const fs::path& library) {
  return "библиотека компонента " + library.string() + " отклонена";
}

void RunCases(const std::vector<TrustCase>& cases) {
  for (const TrustCase& c : cases) {
    // A new folder tree for each case, so modes and links of one cannot affect the next.
    Sandbox box;
    Built built = c.setup(box, c.progId);
    // Declared after the sandbox, so the variable is put back before the folder it names is
    // removed. It must be set before Initialize, which fails when the registry folder does not
    // exist.
    testsupport::ScopedEnv env(ComponentRegistry::kEnvVar, built.registry.string());
    std::string error;
    // A fatal failure returns from this helper only, which drops the remaining cases of the table.
    ASSERT_TRUE(Runtime::Initialize(&error)) << error;
    CreateResult created = CreateObject(c.progId);
    // Called before the checks so that the continue below cannot skip it. The created object
    // itself is released later, at the end of the iteration.
    Runtime::Uninitialize();
    if (built.refused.empty()) {
      EXPECT_TRUE(created.object) << c.progId << ": " << created.error;
      continue;
    }
    EXPECT_FALSE(created.object) << c.progId;
    EXPECT_THAT(created.error, HasSubstr(built.refused)) << c.progId;
    // Checked separately from the refusal, so a case fails if the right file is refused for the
    // wrong reason.
    EXPECT_THAT(created.error, HasSubstr(built.fault)) << c.progId;
  }
}

TEST(RegistryTrust, ModesOfEntriesLibrariesAndEveryFolderAboveThem) {
  RunCases({
      {"Safe.Everything",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         b.Entry(reg, id, b.Library(b.Folder("lib")));
         return Built{reg, "", ""};
       }},
      {"Sticky.Folders",  // as /tmp: others may add names, never replace ours
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg", 01777);
         b.Entry(reg, id, b.Library(b.Folder("lib", 01777)));
         return Built{reg, "", ""};
       }},
      {"Group.Library",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path lib = b.Library(b.Folder("lib"), 0775);
         b.Entry(reg, id, lib);
         return Built{reg, LibraryRefused(lib),
                      "файл " + lib.string() + ": писать может группа, права 0775"};
       }},
      {"World.Library",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path lib = b.Library(b.Folder("lib"), 0757);
         b.Entry(reg, id, lib);
         return Built{reg, LibraryRefused(lib),
                      "файл " + lib.string() + ": писать может любой пользователь, права 0757"};
       }},
      {"Group.Entry",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path entry = b.Entry(reg, id, b.Library(b.Folder("lib")), 0664);
         return Built{reg, EntryRefused(entry),
                      "файл " + entry.string() + ": писать может группа, права 0664"};
       }},
      {"World.Entry",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path entry = b.Entry(reg, id, b.Library(b.Folder("lib")), 0666);
         return Built{reg, EntryRefused(entry),
                      "файл " + entry.string() + ": писать может любой пользователь, права 0666"};
       }},
      {"Open.LibraryFolder",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path open = b.Folder("lib", 0777);
         fs::path lib = b.Library(open);
         b.Entry(reg, id, lib);
         return Built{reg, LibraryRefused(lib),
                      "папка " + open.string() +
                          ": писать может любой пользователь, а бита sticky нет, права 0777"};
       }},
      {"Group.RegistryFolder",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg", 0770);
         fs::path entry = b.Entry(reg, id, b.Library(b.Folder("lib")));
         return Built{reg, EntryRefused(entry),
                      "папка " + reg.string() + ": писать может группа, а бита sticky нет"};
       }},
      {"Open.FolderTwoAbove",  // not only the entry's own folder counts
       [](Sandbox& b, const std::string& id) {
         fs::path open = b.Folder("open", 0777);
         b.Folder("open/safe");
         fs::path reg = b.Folder("open/safe/reg");
         fs::path entry = b.Entry(reg, id, b.Library(b.Folder("lib")));
         return Built{reg, EntryRefused(entry),
                      "папка " + open.string() + ": писать может любой пользователь"};
       }},
      {"Link.ToUnsafeTarget",  // the link sits in a safe folder; its target does not
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path open = b.Folder("open", 0777);
         b.Library(open);
         fs::path link = b.Folder("lib") / "libecho.so";
         fs::create_symlink("../open/libecho.so", link);
         b.Entry(reg, id, link);
         return Built{reg, LibraryRefused(link), "папка " + open.string() + ":"};
       }},
      {"Link.ToSafeTarget",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path lib = b.Library(b.Folder("lib"));
         fs::path link = b.Folder("links") / "libecho.so";
         fs::create_symlink(lib, link);
         b.Entry(reg, id, link);
         return Built{reg, "", ""};
       }},
      {"Link.EntryToGroupFile",
       [](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path real = b.Entry(b.Folder("elsewhere"), id, b.Library(b.Folder("lib")), 0664);
         fs::path entry = reg / (id + ".component");
         fs::create_symlink(real, entry);
         return Built{reg, EntryRefused(entry),
                      "файл " + real.string() + ": писать может группа, права 0664"};
       }},
      {"Link.FolderOfTheRegistry",  // a linked folder: the target's chain is what is walked
       [](Sandbox& b, const std::string& id) {
         fs::path open = b.Folder("open", 0777);
         fs::path real = b.Folder("open/reg");
         b.Entry(real, id, b.Library(b.Folder("lib")));
         fs::path reg = b.root / "reg";
         fs::create_directory_symlink(real, reg);
         return Built{reg, EntryRefused(reg / (id + ".component")), "папка " + open.string() + ":"};
       }},
  });
}

TEST(RegistryTrust, WhatAnotherUserOwnsIsRefused) {
  // Only root may give files away, so other users skip the test and do not fail it.
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root; the owner rule is tested on stat "
                    "data in UntrustedReason.OwnerAndWhoElseMayWriteOnStatData";
  const std::string owner = "принадлежит другому пользователю, uid " + std::to_string(kOtherUid);
  RunCases({
      {"Other.Entry",
       [&](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path entry = b.Entry(reg, id, b.Library(b.Folder("lib")));
         EXPECT_EQ(::chown(entry.c_str(), kOtherUid, kOtherUid), 0);
         return Built{reg, EntryRefused(entry), "файл " + entry.string() + ": " + owner};
       }},
      {"Other.Library",
       [&](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path lib = b.Library(b.Folder("lib"));
         EXPECT_EQ(::chown(lib.c_str(), kOtherUid, kOtherUid), 0);
         b.Entry(reg, id, lib);
         return Built{reg, LibraryRefused(lib), "файл " + lib.string() + ": " + owner};
       }},
      {"Other.FolderAboveTheLibrary",
       [&](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path folder = b.Folder("lib");
         fs::path lib = b.Library(folder);
         // The library keeps its own owner, so the refusal comes from the folder alone.
         EXPECT_EQ(::chown(folder.c_str(), kOtherUid, kOtherUid), 0);
         b.Entry(reg, id, lib);
         return Built{reg, LibraryRefused(lib), "папка " + folder.string() + ": " + owner};
       }},
      {"Other.LinkInAStickyFolder",  // its owner could swap it for another
       [&](Sandbox& b, const std::string& id) {
         fs::path reg = b.Folder("reg");
         fs::path lib = b.Library(b.Folder("lib"));
         fs::path link = b.Folder("shared", 01777) / "libecho.so";
         fs::create_symlink(lib, link);
         // lchown changes the link itself; chown would follow it and hand over the library, which
         // would test a different case.
         EXPECT_EQ(::lchown(link.c_str(), kOtherUid, kOtherUid), 0);
         b.Entry(reg, id, link);
         return Built{reg, LibraryRefused(link),
                      "символическая ссылка " + link.string() + ": " + owner};
       }},
  });
}

TEST(RegistryTrust, AWalkThatCannotEndIsRefusedNamingWhere) {
  Sandbox b;
  fs::path loop = b.Folder("lib") / "libecho.so";
  // The link points at itself, so the walk ends only because the number of links followed is
  // bounded.
  fs::create_symlink(loop, loop);
  std::string why;
  EXPECT_FALSE(IsTrustedPath(loop, &why));
  EXPECT_THAT(why, HasSubstr("символическая ссылка " + loop.string()));
  EXPECT_THAT(why, HasSubstr("слишком много ссылок"));
  fs::path missing = b.root / "lib" / "nothing" / "libecho.so";
  EXPECT_FALSE(IsTrustedPath(missing, &why));
  // An exact match, not a substring: the text names the first step that does not exist, the folder
  // "nothing" and not the library below it, and replaces what the previous call left in why.
  EXPECT_EQ(why, "путь " + (b.root / "lib" / "nothing").string() + ": не найден");
  // A relative path is walked from the working folder, as the system would open it.
  fs::path lib = b.Library(b.Folder("plain"));
  auto old = fs::current_path();
  fs::current_path(b.root);
  // Mixes "..", "." and plain names to show each is resolved during the walk. The answer is kept
  // in a variable so that the working folder is restored before the check.
  const bool relative = IsTrustedPath("plain/../plain/./libecho.so", &why);
  fs::current_path(old);
  EXPECT_TRUE(relative) << why;
}

}  // namespace
