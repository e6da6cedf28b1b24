// SPDX-License-Identifier: MIT
// The settings texts' one reader, and replacing a settings file whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files/KeyValue.h"
#include "platform/files/ReplaceFile.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using platform::files::KeyValueLines;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KeyValueLines, TrimsSkipsCommentsAndNumbersTheLinesOfTheText) {
  const auto lines = KeyValueLines(
      "# comment\r\n\r\n  address = tcp://127.0.0.1:7778 \r\nbaud=\t115200\nno equals here\n"
      "key = a = b\n   # indented comment\nempty=\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].lineNo, 3);
  EXPECT_EQ(lines[0].key, "address");
  EXPECT_EQ(lines[0].value, "tcp://127.0.0.1:7778");
  EXPECT_EQ(lines[1].key, "baud");
  EXPECT_EQ(lines[1].value, "115200");
  EXPECT_FALSE(lines[2].hasEquals);
  EXPECT_EQ(lines[2].key, "no equals here");
  EXPECT_EQ(lines[3].value, "a = b");  // only the first "=" divides
  EXPECT_TRUE(lines[4].hasEquals);
  EXPECT_EQ(lines[4].value, "");
  // A bound on the lines looked at, whatever the text holds.
  std::string many;
  for (int i = 0; i < 50; ++i) many += "k=v\n";
  EXPECT_EQ(KeyValueLines(many, 10).size(), 10u);
}

// The old file or the new one, never a mix; the temporary file's name cannot be taken
// beforehand (a link there is not written through), and none is left behind.
TEST(ReplaceFile, WritesANewFileWholeThroughANameNoOneCouldTakeFirst) {
  testsupport::TempDir dir;
  const fs::path target = dir.Path() / "fiskolan.conf";
  const fs::path victim = dir.Path() / "victim";
  { std::ofstream(victim) << "keep"; }
  { std::ofstream(target) << "old"; }
  // Where a name made from the process id would have been.
  fs::create_symlink(victim, dir.Path() / ("fiskolan.conf.tmp" + std::to_string(::getpid())));

  std::string error;
  ASSERT_TRUE(platform::files::ReplaceFile(target, "address=emulator\n", 0600, &error)) << error;

  EXPECT_EQ(Read(target), "address=emulator\n");
  EXPECT_EQ(Read(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path())) files += !e.is_symlink();
  EXPECT_EQ(files, 2) << "a temporary file was left behind";

  // A folder that cannot take the file: the old one stays, and the reason is given.
  EXPECT_FALSE(platform::files::ReplaceFile(dir.Path() / "missing" / "x.conf", "x", 0600, &error));
  EXPECT_EQ(error.rfind("нельзя создать файл в папке файла " +
                            (dir.Path() / "missing" / "x.conf").string() + ": ",
                        0),
            0u)
      << error;
}

}  // namespace
