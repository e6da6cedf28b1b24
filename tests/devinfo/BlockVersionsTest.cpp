// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devinfo/DeviceInfo.h"
#include "tests/devinfo/Fixture.h"

namespace {

using namespace devinfotest;
namespace dispid = driver::dispid;
using platform::automation::Kind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::FakeDriver;
using testsupport::Result;

// A register with `blocks` blocks; block n has version n, sub-version 10 + n, build 100 + n
// and code page 866. Reading block `failing` ends with `failure`.
struct BlockDevice {
  int blocks = 2;
  // Block numbers start at 1, so the default 0 matches no block and every read up to `blocks`
  // succeeds.
  int failing = 0;
  Result failure;
  Result refreshAtEnd{0};

  // The handler captures `this` and reads the fields at each call, so a test may change `blocks`
  // or `failing` after SetUp has installed it. The device must stay alive, at the same address,
  // for as long as the fake can call it.
  void Install(FakeDriver& fake) {
    fake.OnMethod(dispid::ReadBlockVersion, [this](FakeDriver& f) {
      int n = f.Value(dispid::BlockNumber).AsI4();
      // Checked before the end of the list, so a failing number beyond `blocks` still gives
      // `failure` and not the end-of-list code.
      if (n == failing) return failure;
      if (n > blocks) return Result{devinfo::kNoSuchBlock, "Нет такого блока"};
      f.Set(dispid::BlockVersion, n);
      f.Set(dispid::BlockSubversion, 10 + n);
      f.Set(dispid::BlockBuild, 100 + n);
      f.Set(dispid::BlockCodePage, 866);
      return Result{};
    });
  }
};

// The six journal lines expected for block n of BlockDevice, the last being a single space that
// separates blocks. For n = 2 the sub-version is 12 and the build 102.
std::vector<std::string> BlockLines(int n) {
  return {"Тип блока: " + std::to_string(n),
          "Версия ПО: " + std::to_string(n),
          "Подверсия ПО: " + std::to_string(10 + n),
          "Сборка ПО: " + std::to_string(100 + n),
          "Кодовая страница: 866",
          " "};
}

// Each test starts with a two-block register that answers every read; tests adjust `device` or
// replace a handler before running the report.
class BlockVersions : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    device.Install(fake);
    // first refresh succeeds; the final one's result is what the status lines show
    fake.OnMethod(dispid::RefreshStatus, {Result{}, Result{0, "Ошибок нет", 0, "Всё в порядке"}});
  }
  BlockDevice device;
};

TEST_F(BlockVersions, TwoBlocks) {
  devinfo::BlockVersionsReport(window, driver);

  std::vector<std::string> expected = BlockLines(1);
  for (const auto& l : BlockLines(2)) expected.push_back(l);
  EXPECT_THAT(window.journal, ElementsAreArray(expected));
  // 0 at the start, 60 after block 1, 90 after block 2, then 0 on finishing; the read that ends
  // the list adds no step.
  EXPECT_THAT(window.progress, ElementsAre(0, 60, 90, 0));
  // Blocks 1 and 2, then block 3, whose kNoSuchBlock answer ends the list.
  EXPECT_EQ(fake.CallsTo(dispid::ReadBlockVersion).size(), 3u);
  // the final refresh, not the -3902 that ended the list
  EXPECT_EQ(fake.CallsTo(dispid::RefreshStatus).size(), 2u);
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_EQ(window.controls.ParamLine, "(0) Всё в порядке");
  EXPECT_EQ(window.controls.KpkNumber, 0);
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_THAT(EventsFrom("UpdateData(false)"),
              ElementsAre("UpdateData(false)", "SetControlsEnabled(true)", "Progress 0"));
}

TEST_F(BlockVersions, NoBlocksLeavesTheJournalEmpty) {
  device.blocks = 0;
  devinfo::BlockVersionsReport(window, driver);
  // The two old lines of the window are gone, so the journal is cleared even when there is nothing
  // to list.
  EXPECT_TRUE(window.journal.empty());
  EXPECT_EQ(window.controls.ParamLine, "(0) Всё в порядке");
  EXPECT_THAT(window.progress, ElementsAre(0, 0));
}

TEST_F(BlockVersions, BarIsFullFromTheThirdBlock) {
  device.blocks = 4;
  devinfo::BlockVersionsReport(window, driver);
  // Four blocks of six lines each.
  EXPECT_EQ(window.journal.size(), 24u);
  EXPECT_THAT(window.progress, ElementsAre(0, 60, 90, 100, 100, 0));
}

TEST_F(BlockVersions, SecondBlockFailing) {
  device.failing = 2;
  device.failure = Result{-1, "Нет связи с ККМ", 2, "Неверный номер блока"};
  devinfo::BlockVersionsReport(window, driver);

  EXPECT_THAT(window.journal, ElementsAreArray(BlockLines(1)));
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи с ККМ");
  EXPECT_EQ(window.controls.ParamLine, "(2) Неверный номер блока");
  EXPECT_EQ(window.controls.KpkNumber, 0);
  // Only the opening refresh: a second one would replace the failure on the status lines with its
  // own success.
  EXPECT_EQ(fake.CallsTo(dispid::RefreshStatus).size(), 1u);
  EXPECT_TRUE(window.controlsEnabled);
  // The reverse of a successful run, where the window is updated before the controls are enabled.
  EXPECT_THAT(EventsFrom("SetControlsEnabled(true)"),
              ElementsAre("SetControlsEnabled(true)", "UpdateData(false)", "Progress 0"));
}

TEST_F(BlockVersions, FailureFoundAfterTheLinesKeepsTheShownKpkNumber) {
  // the version reads of block 1 fail as calls: the block's lines are written, then the
  // check after them finds the lost link
  fake.Raise(dispid::BlockCodePage, Kind::Get, 1);
  devinfo::BlockVersionsReport(window, driver);

  ASSERT_EQ(window.journal.size(), 6u);
  EXPECT_EQ(window.journal[0], "Тип блока: 1");
  EXPECT_EQ(window.controls.ResultLine.substr(0, 5), "(-1) ");
  EXPECT_EQ(fake.CallsTo(dispid::ReadBlockVersion).size(), 1u);
  EXPECT_EQ(window.fields.KpkNumber, 0);
  EXPECT_EQ(window.controls.KpkNumber, 77);  // reset after the window was refreshed
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.progress.back(), 0);
}

// With no link at the start the run ends before it touches the journal or reads a block, so the
// old lines and the shown KpkNumber stay.
TEST_F(BlockVersions, FirstRefreshFailing) {
  fake.OnMethod(dispid::RefreshStatus, {Result{-1, "Нет связи с ККМ"}});
  devinfo::BlockVersionsReport(window, driver);

  EXPECT_THAT(window.journal, ElementsAre("old line 1", "old line 2"));
  EXPECT_TRUE(fake.CallsTo(dispid::ReadBlockVersion).empty());
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи с ККМ");
  EXPECT_EQ(window.controls.KpkNumber, 77);
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_THAT(window.progress, ElementsAre(0));
  EXPECT_THAT(EventsFrom("UpdateData(false)"),
              ElementsAre("UpdateData(false)", "SetControlsEnabled(true)"));
}

TEST_F(BlockVersions, ADeviceThatNeverEndsTheListIsCut) {
  device.blocks = 1000000;
  devinfo::BlockVersionsReport(window, driver);
  EXPECT_EQ(fake.CallsTo(dispid::ReadBlockVersion).size(),
            static_cast<std::size_t>(devinfo::kMaxBlocks));
  // Six lines for each block read plus the closing notice: with the 64 blocks the notice names, 6
  // * 64 + 1 = 385.
  ASSERT_EQ(window.journal.size(), 6u * devinfo::kMaxBlocks + 1);
  EXPECT_EQ(window.journal.back(), "Список блоков прерван: больше 64 блоков");
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");  // the final refresh still runs
  EXPECT_TRUE(window.controlsEnabled);
}

}  // namespace
