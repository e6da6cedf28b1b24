// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/automation/Runtime.h"
#include "tests/support/TempRegistry.h"

namespace {

using namespace platform::automation;
using ::testing::HasSubstr;
using testsupport::TempDir;
using testsupport::TempRegistry;

// Exercises component creation from a ProgID to a callable object: entry text goes into a
// temporary registry, CreateObject looks it up and yields either an object or an error text, and
// Invoke then carries Variants in and out by dispid. The fixture keeps the runtime initialised
// around each of its tests, while the plain tests cover what needs no runtime or must see it
// absent. Classes can also be served by a factory registered in this same process, which lasts as
// long as its registration object.
constexpr const char* kClsid = "{6f1c2d3e-4a5b-4c6d-8e7f-901234567890}";

// Builds the text of an in-process entry as three key=value lines. Each entry shares one class id,
// so the cases differ by ProgID and library alone.
std::string Entry(const std::string& progId, const std::string& library) {
  return "progid=" + progId + "\nclsid=" + kClsid + "\ninproc=" + library + "\n";
}

class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here skips the test body, but gtest still calls TearDown, so Uninitialize
    // also runs after a failed Initialize.
    ASSERT_TRUE(Runtime::Initialize(&error)) << error;
  }
  void TearDown() override { Runtime::Uninitialize(); }
  // Being a member, it is built before SetUp and destroyed after TearDown, so the registry
  // outlasts the runtime that reads it.
  TempRegistry registry;
};

TEST(VariantTest, TypesAndConversions) {
  EXPECT_EQ(Variant::FromI4(-7).AsI4(), -7);
  EXPECT_EQ(Variant::FromText("Смена").AsText(), "Смена");
  EXPECT_TRUE(Variant::FromBool(true).AsBool());
  EXPECT_EQ(Variant::FromBool(true).AsI4(), 1);
  // Text converts only when the whole of it is a number: "12x" gives 0, not the leading 12 that
  // atoi would return.
  EXPECT_EQ(Variant::FromText("12x").AsI4(), 0);
  EXPECT_TRUE(Variant().IsEmpty());
  // a BOOL crossing the boundary as any non-zero integer is true
  zv_value raw{ZV_BOOL, -1, nullptr, 0};
  EXPECT_EQ(Variant::FromAbi(raw), Variant::FromBool(true));
  raw.i4 = 5;
  EXPECT_EQ(Variant::FromAbi(raw).AsI4(), 1);
  // The explicit length keeps the embedded zero; built from the bare literal, the string would
  // stop at "a" and the check would prove nothing about lengths.
  std::string text("a\0b", 3);
  EXPECT_EQ(Variant::FromAbi(Variant::FromText(text).View()).AsText(), text);
}

TEST_F(AutomationTest, CreatesARegisteredComponentAndCallsItByDispid) {
  registry.WriteEntry("Test.Echo", Entry("Test.Echo", ECHO_COMPONENT));
  CreateResult created = CreateObject("Test.Echo");
  ASSERT_TRUE(created.object) << created.error;
  EXPECT_EQ(created.object.Invoke(1, Kind::Put, Variant::FromI4(-42), nullptr), ZV_OK);
  Variant out;
  EXPECT_EQ(created.object.Invoke(1, Kind::Get, Variant(), &out), ZV_OK);
  EXPECT_EQ(out.AsI4(), -42);
  EXPECT_EQ(created.object.Invoke(2, Kind::Put, Variant::FromText("Итоги смены"), nullptr), ZV_OK);
  EXPECT_EQ(created.object.Invoke(2, Kind::Get, Variant(), &out), ZV_OK);
  EXPECT_EQ(out.AsText(), "Итоги смены");
  EXPECT_EQ(created.object.Invoke(3, Kind::Method, Variant(), &out), ZV_OK);
  EXPECT_EQ(out.AsI4(), 42);
  EXPECT_EQ(created.object.Invoke(99, Kind::Get, Variant(), &out), ZV_E_MEMBER_NOT_FOUND);
  // Dispid 3 exists but as a method, so asking for it with Get gives a different code from the
  // unknown dispid 99 above.
  EXPECT_EQ(created.object.Invoke(3, Kind::Get, Variant(), &out), ZV_E_BAD_KIND);
}

TEST_F(AutomationTest, RefusesBrokenEntriesWithAReason) {
  TempDir other;
  std::filesystem::copy_file(ECHO_COMPONENT, other.Path() / "libecho.so");
  ::chmod((other.Path() / "libecho.so").c_str(), 0777);
  const std::string text = (other.Path() / "notes.so").string();
  std::ofstream(text) << "not a library\n";
  ::chmod(text.c_str(), 0644);
  struct Case {
    const char* name;
    std::string contents;
    unsigned mode;
    std::string reason;
  } cases[] = {
      {"Missing.Library", Entry("Missing.Library", "/nonexistent/libnothing.so"), 0644,
       "библиотека компонента /nonexistent/libnothing.so не найдена"},
      {"No.Create", Entry("No.Create", NO_CREATE_LIBRARY), 0644,
       " не экспортирует функцию zv_create_object"},
      {"Not.Elf", Entry("Not.Elf", text), 0644,
       "библиотека компонента " + text + " не загружается: "},
      {"Folder.Library", Entry("Folder.Library", other.Path().string()), 0644,
       "библиотека компонента " + other.Path().string() + " — не обычный файл"},
      {"World.Writable", Entry("World.Writable", ECHO_COMPONENT), 0666,
       "писать может любой пользователь"},
      {"Relative.Path", Entry("Relative.Path", "libecho.so"), 0644,
       "Relative.Path.component отклонена: путь библиотеки не абсолютный: libecho.so"},
      {"Writable.Library", Entry("Writable.Library", (other.Path() / "libecho.so").string()), 0644,
       "писать может любой пользователь"},
      {"No.Clsid", "progid=No.Clsid\ninproc=" + std::string(ECHO_COMPONENT) + "\n", 0644,
       "No.Clsid.component отклонена: нет строки clsid="},
      {"Bad.Clsid", "progid=Bad.Clsid\nclsid={1234}\ninproc=" + std::string(ECHO_COMPONENT) + "\n",
       0644, "отклонена: недопустимый идентификатор класса «{1234}» (нужен вид {xxxxxxxx-"},
      {"Garbage", "this is not an entry\n", 0644,
       "Garbage.component отклонена: строка 1 не вида «ключ=значение»"},
      {"No.Server", "progid=No.Server\nclsid=" + std::string(kClsid) + "\n", 0644,
       "No.Server.component отклонена: не названа ни библиотека (inproc=), ни программа"},
      {"Other.Name", Entry("Something.Else", ECHO_COMPONENT), 0644,
       "Other.Name.component отклонена: запись для ProgID «Something.Else», а не для «Other.Name»"},
  };
  for (const auto& c : cases) {
    registry.WriteEntry(c.name, c.contents, c.mode);
    CreateResult created = CreateObject(c.name);
    EXPECT_FALSE(created.object) << c.name;
    EXPECT_THAT(created.error, HasSubstr(c.reason)) << c.name;
  }
}

TEST_F(AutomationTest, UnregisteredAndInvalidProgIdsFail) {
  EXPECT_THAT(CreateObject("AddIn.Fiskolan").error,
              HasSubstr("класс AddIn.Fiskolan не зарегистрирован (нет записи "
                        "AddIn.Fiskolan.component ни в одной из папок: " +
                        registry.Folder().string() + ")"));
  EXPECT_THAT(CreateObject("../etc/passwd").error,
              HasSubstr("недопустимый ProgID «../etc/passwd»"));
  EXPECT_FALSE(CreateObject("").object);
}

TEST_F(AutomationTest, NeverLoadsFromTheWorkingFolder) {
  // A library of the right name in the working folder is not what a relative entry gets.
  TempDir work;
  std::filesystem::copy_file(ECHO_COMPONENT, work.Path() / "libecho.so");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(work.Path());
  // The slash matters: dlopen resolves such a name against the current folder, where a loadable
  // copy now lies, so only a refusal of relative paths makes this create fail.
  registry.WriteEntry("Cwd.Echo", Entry("Cwd.Echo", "./libecho.so"));
  CreateResult created = CreateObject("Cwd.Echo");
  // Restored before the check and before the temporary folder goes, so later tests do not run from
  // a removed folder.
  std::filesystem::current_path(old);
  EXPECT_FALSE(created.object);
}

TEST(AutomationRuntime, CreateNeedsTheRuntimeAndAnExistingRegistryFolder) {
  TempRegistry registry;
  EXPECT_THAT(CreateObject("Test.Echo").error,
              HasSubstr("среда автоматизации не инициализирована"));
  testsupport::ScopedEnv env("ZORVEL_COMPONENT_REGISTRY", std::string("/nonexistent/registry"));
  std::string error;
  EXPECT_FALSE(Runtime::Initialize(&error));
  EXPECT_THAT(error, HasSubstr("папка реестра компонентов /nonexistent/registry (переменная "
                               "ZORVEL_COMPONENT_REGISTRY) не существует"));
}

class Counter final : public DispatchObject {
 protected:
  int32_t Invoke(int32_t, Kind kind, const Variant&, Variant& out) override {
    if (kind != Kind::Method) return ZV_E_BAD_KIND;
    // Counts per object, and the increment comes first, so the first call on a new object returns
    // 1.
    out = Variant::FromI4(++calls_);
    return ZV_OK;
  }
  int calls_ = 0;
};

TEST_F(AutomationTest, ClassRegisteredAsRunningServesCreates) {
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", registry.Folder().string());
  int made = 0;
  {
    ClassFactoryRegistration registration;
    std::string error;
    ASSERT_TRUE(registration.RegisterRunning(
        "Zorvel.Test", kClsid,
        [&made] {
          ++made;
          auto* object = new Counter;
          return DispatchRef::Adopt(object->Abi());
        },
        &error))
        << error;
    EXPECT_TRUE(
        std::filesystem::exists(ClassFactoryRegistration::RunningMarkerPath(kClsid, ::getpid())));
    CreateResult a = CreateObject("Zorvel.Test");
    CreateResult b = CreateObject("Zorvel.Test");
    ASSERT_TRUE(a.object && b.object);
    EXPECT_NE(a.object.Get(), b.object.Get());  // a new object for each client
    Variant out;
    a.object.Invoke(1, Kind::Method, Variant(), &out);
    EXPECT_EQ(out.AsI4(), 1);
    // a second registration of the same class is refused while the first stands
    ClassFactoryRegistration second;
    EXPECT_FALSE(second.RegisterRunning(
        "Zorvel.Test", kClsid, [] { return DispatchRef(); }, &error));
  }
  EXPECT_EQ(made, 2);
  EXPECT_FALSE(CreateObject("Zorvel.Test").object);
  EXPECT_FALSE(
      std::filesystem::exists(ClassFactoryRegistration::RunningMarkerPath(kClsid, ::getpid())));
}

TEST_F(AutomationTest, RegisterServerWritesAnEntryThatReadsBack) {
  std::string error;
  ASSERT_TRUE(ClassFactoryRegistration::RegisterServer("Zorvel.Application", kClsid,
                                                       "/usr/bin/zorvel", &error))
      << error;
  auto entry = ComponentRegistry::Lookup("Zorvel.Application", &error);
  ASSERT_TRUE(entry) << error;
  EXPECT_EQ(entry->classId, kClsid);
  EXPECT_EQ(entry->localServer, "/usr/bin/zorvel");
  struct stat st {};
  ASSERT_EQ(::stat(entry->sourceFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // a local server that is not running cannot be created in process
  EXPECT_THAT(CreateObject("Zorvel.Application").error,
              HasSubstr("класс Zorvel.Application обслуживает только программа-сервер "
                        "/usr/bin/zorvel, а она не запущена"));
  EXPECT_FALSE(ClassFactoryRegistration::RegisterServer("Zorvel.Application", kClsid,
                                                        "relative/zorvel", &error));
}

TEST(ComponentRegistryTest, SearchFoldersWithoutTheTestVariable) {
  testsupport::ScopedEnv env("ZORVEL_COMPONENT_REGISTRY", std::nullopt);
  testsupport::ScopedEnv data("XDG_DATA_HOME", std::string("/tmp/xdg-data"));
  auto folders = ComponentRegistry::SearchFolders();
  // Fatal on purpose: front() below is undefined on an empty list.
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders.front(), std::filesystem::path("/tmp/xdg-data/zorvel/components"));
  EXPECT_EQ(ComponentRegistry::WritableFolder(), folders.front());
  for (const auto& f : folders) EXPECT_TRUE(f.is_absolute()) << f;
}

TEST(ComponentRegistryTest, ClassIdShape) {
  EXPECT_TRUE(ComponentRegistry::IsValidClassId(kClsid));
  // One digit short in the last group, 11 instead of 12; the next two lack the braces and end in a
  // non-hex letter at the right length.
  EXPECT_FALSE(ComponentRegistry::IsValidClassId("{6f1c2d3e-4a5b-4c6d-8e7f-90123456789}"));
  EXPECT_FALSE(ComponentRegistry::IsValidClassId("6f1c2d3e-4a5b-4c6d-8e7f-901234567890"));
  EXPECT_FALSE(ComponentRegistry::IsValidClassId("{6f1c2d3e-4a5b-4c6d-8e7f-90123456789g}"));
}

}  // namespace
