// SPDX-License-Identifier: MIT
// Start-up through CZorvelApp with a private registry and the stand-in driver component.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Resource.h"
#include "app/ZorvelApp.h"
#include "app/ZorvelDlg.h"
#include "app/ZorvelDlgAutoProxy.h"
#include "platform/automation/Registry.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "tests/support/TempRegistry.h"

namespace apptest {
namespace {

using app::CZorvelApp;
using platform::automation::ClassFactoryRegistration;
using platform::automation::ComponentRegistry;
using platform::dialogs::MessageIcon;
using platform::dialogs::headless::HeadlessHost;
using platform::dialogs::headless::MemoryWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Asked = HeadlessHost::Asked;

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : runtimeDir_("XDG_RUNTIME_DIR", runtime_.Path().string()) {}

  void RegisterDriver() {
    registry_.WriteEntry("AddIn.Fiskolan",
                         "progid=AddIn.Fiskolan\n"
                         "clsid={0B8E4B52-2D5A-4C1E-9F00-5E1D7A3C2B11}\n"
                         "inproc=" TEST_DRIVER_LIBRARY "\n");
  }

  // Messages and dialogs share one list, so the kind is checked along with the id. Ask after Run
  // has returned, because a dialog is listed once it has ended.
  bool WindowShown() const {
    for (const auto& q : host.asked)
      if (q.kind == Asked::Kind::Dialog && q.dialogId == app::res::IDD_ZORVEL_DIALOG) return true;
    return false;
  }

  testsupport::TempDir runtime_;
  testsupport::ScopedEnv runtimeDir_;
  testsupport::TempRegistry registry_;
  HeadlessHost host;
};

TEST_F(StartupTest, WithoutTheDriverTheMessageShowsAndNoWindow) {
  CZorvelApp application(host);
  EXPECT_EQ(application.Run({}), 1);
  ASSERT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(host.asked[0].text, "Не удалось создать объект общего драйвера ККМ!");
  EXPECT_EQ(host.asked[0].icon, MessageIcon::Stop);
  EXPECT_FALSE(WindowShown());
}

TEST_F(StartupTest, AnUnusableRuntimeEndsWithItsMessage) {
  // Points the registry at a folder that does not exist, which makes start-up fail before the
  // driver is looked for.
  testsupport::ScopedEnv gone(ComponentRegistry::kEnvVar,
                              (runtime_.Path() / "no-such-folder").string());
  CZorvelApp application(host);
  EXPECT_EQ(application.Run({}), 1);
  EXPECT_THAT(host.MessageTexts(),
              ElementsAre("OLE initialization failed.  Make sure that the OLE libraries are the "
                          "correct version."));
  EXPECT_FALSE(WindowShown());
}

TEST_F(StartupTest, ANormalStartWritesTheServerIntoTheRegistryAndShowsTheWindow) {
  RegisterDriver();
  CZorvelApp application(host);
  // Must be set before Run, which copies it into the registry entry.
  application.serverPath = "/opt/zorvel/bin/zorvel";
  // An ordinary argument is not an automation option, so this still counts as a start by the user.
  EXPECT_EQ(application.Run({"report.txt"}), 0);
  EXPECT_TRUE(WindowShown());
  EXPECT_TRUE(application.StartedByUser());
  std::string why;
  auto entry = ComponentRegistry::Lookup("Zorvel.Application", &why);
  ASSERT_TRUE(entry) << why;
  EXPECT_EQ(entry->classId, CZorvelApp::kClassId);
  EXPECT_EQ(entry->localServer, "/opt/zorvel/bin/zorvel");
  EXPECT_TRUE(entry->inprocServer.empty());
}

TEST_F(StartupTest, AnAutomationStartServesItsObjectAndStillShowsTheWindow) {
  RegisterDriver();
  CZorvelApp application(host);
  bool linked = false, unlinked = false;
  int locksWhileHeld = -1, locksAfter = -1;
  bool markerThere = false;
  host.responders[app::res::IDD_ZORVEL_DIALOG] = [&](platform::dialogs::Dialog& d, MemoryWindow&) {
    auto& dlg = static_cast<app::CZorvelDlg&>(d);
    markerThere = std::filesystem::exists(
        ClassFactoryRegistration::RunningMarkerPath(CZorvelApp::kClassId, ::getpid()));
    {
      auto created = platform::automation::CreateObject("Zorvel.Application");
      ASSERT_TRUE(created.object) << created.error;
      linked = dlg.AutoProxy != nullptr && dlg.AutoProxy->Dialog() == &dlg;
      locksWhileHeld = application.LockCount();
      // The object has no members.
      platform::automation::Variant out;
      EXPECT_NE(created.object.Invoke(1, platform::automation::Kind::Get, {}, &out), ZV_OK);
    }
    unlinked = dlg.AutoProxy == nullptr;
    locksAfter = application.LockCount();
    d.KeyEscape();
  };
  EXPECT_EQ(application.Run({"/Automation"}), 0);
  EXPECT_TRUE(WindowShown());
  EXPECT_FALSE(application.StartedByUser());
  EXPECT_TRUE(markerThere);
  EXPECT_TRUE(linked);
  EXPECT_EQ(locksWhileHeld, 1);
  EXPECT_TRUE(unlinked);
  EXPECT_EQ(locksAfter, 0);
  // Withdrawn on the way out, and an automation start writes no registry entry.
  EXPECT_FALSE(std::filesystem::exists(
      ClassFactoryRegistration::RunningMarkerPath(CZorvelApp::kClassId, ::getpid())));
  std::string why;
  EXPECT_FALSE(ComponentRegistry::Lookup("Zorvel.Application", &why));
}

TEST_F(StartupTest, AnObjectOutlivingTheWindowLosesItsLink) {
  RegisterDriver();
  CZorvelApp application(host);
  platform::automation::DispatchRef kept;
  app::CZorvelDlgAutoProxy* proxy = nullptr;
  host.responders[app::res::IDD_ZORVEL_DIALOG] = [&](platform::dialogs::Dialog& d, MemoryWindow&) {
    kept = platform::automation::CreateObject("Zorvel.Application").object;
    proxy = static_cast<app::CZorvelDlg&>(d).AutoProxy;
    d.KeyEscape();
  };
  EXPECT_EQ(application.Run({"-Embedding"}), 0);
  ASSERT_TRUE(kept);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->Dialog(), nullptr);
  EXPECT_EQ(application.LockCount(), 1);
  kept.Reset();
  EXPECT_EQ(application.LockCount(), 0);
}

TEST(AutomationOption, OnlyTheTwoWordsInTheirCaseAfterASlashOrADash) {
  const std::pair<const char*, bool> cases[] = {{"/Automation", true},
                                                {"-Automation", true},
                                                {"/Embedding", true},
                                                {"-Embedding", true},
                                                {"/automation", false},
                                                {"Automation", false},
                                                {"--Automation", false},
                                                {"/Automationx", false},
                                                {"/EMBEDDING", false},
                                                {"/", false},
                                                {"", false}};
  for (auto [arg, yes] : cases) EXPECT_EQ(CZorvelApp::IsAutomationOption(arg), yes) << arg;
}

TEST_F(StartupTest, TheWindowStartsWithTheConfiguredPasswordAndOwnerComesFirst) {
  RegisterDriver();
  testsupport::TempDir logDir;
  std::string log = (logDir.Path() / "calls").string();
  // Both variables are set before Run, since the driver and the password setting are read during
  // start-up.
  testsupport::ScopedEnv logEnv("TESTDRIVER_LOG", log);
  testsupport::ScopedEnv pw("ZORVEL_DEFAULT_PASSWORD", "4711");
  std::string shown;
  host.responders[app::res::IDD_ZORVEL_DIALOG] = [&](platform::dialogs::Dialog& d,
                                                     MemoryWindow& w) {
    shown = w.Text(app::res::IDC_PASSWORD);
    d.KeyEscape();
  };
  CZorvelApp application(host);
  EXPECT_EQ(application.Run({}), 0);
  EXPECT_EQ(shown, "4711");
  // Opened only after Run, so that the calls made at closing are in the log as well.
  std::ifstream in(log);
  std::string first, last, line;
  std::getline(in, first);
  // Keeps last meaningful if the log holds a single line.
  last = first;
  while (std::getline(in, line)) last = line;
  EXPECT_THAT(first, HasSubstr("put 10 I4 "));
  // The prefix check above would also accept a zero handle, which this rules out.
  EXPECT_NE(first, "put 10 I4 0");
  // Switching the device off has to be the very last driver call.
  EXPECT_EQ(last, "put 62 BOOL false");
}

}  // namespace
}  // namespace apptest
