// SPDX-License-Identifier: MIT
// The device-information buttons of the main window, run by the headless host: what the
// window's own controls show afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devinfo/DeviceInfo.h"
#include "tests/app/ShellFixture.h"
#include "tests/devinfo/Fixture.h"

namespace {

namespace dispid = driver::dispid;
namespace res = app::res;
using apptest::MemoryWindow;
using devinfotest::Bytes;
using devinfotest::BytesAt;
using testsupport::Result;

using platform::dialogs::Notification;

class DeviceButtons : public apptest::ShellTest {
 protected:
  // Types into the KPK field as a user would: on the parameters tab, then back to the journal.
  static void TypeKpk(app::CZorvelDlg& dlg, MemoryWindow& w, const std::string& text) {
    w.SetSelectedIndex(res::IDC_PAGE_TABS, 1);
    dlg.OnNotify(res::IDC_PAGE_TABS, Notification::SelectionChanged);
    EXPECT_EQ(w.Type(res::IDC_KPK_NUMBER, text), text);
    w.SetSelectedIndex(res::IDC_PAGE_TABS, 0);
    dlg.OnNotify(res::IDC_PAGE_TABS, Notification::SelectionChanged);
  }
};

TEST_F(DeviceButtons, KpkFieldShowsZeroExceptAfterAFailedEklzRequest) {
  fake.Reply("063", BytesAt(28, {{25, 1}, {26, 0x23}, {27, 0x45}}));
  fake.Reply("069", Bytes({0, 0, 1}));
  fake.Replies("174", {{"", Result{-1, "Нет связи с ККМ"}}});
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    SwitchOn(dlg);
    TypeKpk(dlg, w, "123");
    ASSERT_TRUE(dlg.Click(res::IDC_KKM_STATE));
    std::vector<std::string> journal = w.ListItems(res::IDC_JOURNAL);
    ASSERT_EQ(journal.size(), 19u);
    EXPECT_EQ(journal[11], "Текущая сумма чека: 123.45");
    EXPECT_EQ(journal[16], "  Бумаги нет");
    EXPECT_EQ(w.Text(res::IDC_KPK_NUMBER), "0");
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "(0) Ошибок нет");

    TypeKpk(dlg, w, "55");
    ASSERT_TRUE(dlg.Click(res::IDC_EKLZ_STATE));
    EXPECT_EQ(w.ListItems(res::IDC_JOURNAL), journal);  // the failed request keeps the journal
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "(-1) Нет связи с ККМ");
    EXPECT_EQ(w.Text(res::IDC_KPK_NUMBER), "55");  // the window still shows the old number
    EXPECT_EQ(w.Position(res::IDC_PROGRESS), 0);

    // The registers report does not touch the number: the next request takes 55 back.
    ASSERT_TRUE(dlg.Click(res::IDC_REGISTERS));
    EXPECT_EQ(w.ListItems(res::IDC_JOURNAL).size(), 62u);
    EXPECT_EQ(w.Text(res::IDC_KPK_NUMBER), "55");
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "Ошибок нет");  // the text alone

    fake.OnMethod(dispid::ReadBlockVersion,
                  {Result{}, Result{devinfo::kNoSuchBlock, "Нет такого блока"}});
    ASSERT_TRUE(dlg.Click(res::IDC_BLOCK_VERSIONS));
    EXPECT_EQ(w.ListItems(res::IDC_JOURNAL).size(), 6u);
    EXPECT_EQ(w.Text(res::IDC_KPK_NUMBER), "0");
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "(0) Ошибок нет");
  });
}

}  // namespace
