// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files/TextFile.h"
#include "tests/support/TempRegistry.h"

namespace {

using platform::files::OpenMode;
using platform::files::TextFile;

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file may grow to `bytes` and no further for the scope; a write past it fails as on a full
// disk (the signal of a file too large is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit saved_{};
  void (*handler_)(int) = nullptr;
};

TEST(TextFile, LineEndsBecomeCrLfAndTheBytesReachTheFileAtFlush) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "a.txt";
  TextFile file;
  ASSERT_TRUE(file.Open(path.string(), OpenMode::Write));
  EXPECT_TRUE(file.Write("one\ntwo"));
  EXPECT_TRUE(file.Write("\n\nthree"));
  EXPECT_TRUE(file.Flush());
  EXPECT_EQ(Bytes(path), "one\r\ntwo\r\n\r\nthree");
  // A block's worth goes to the system without a flush.
  const std::string block(TextFile::kBlockBytes, 'x');
  EXPECT_TRUE(file.Write(block));
  EXPECT_EQ(Bytes(path).size(), 17 + block.size());
  EXPECT_TRUE(file.Write("end\n"));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Bytes(path), "one\r\ntwo\r\n\r\nthree" + block + "end\r\n");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Write("more"));

  // Appending keeps what is there.
  ASSERT_TRUE(file.Open(path.string(), OpenMode::Append));
  EXPECT_TRUE(file.Write("\n"));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Bytes(path), "one\r\ntwo\r\n\r\nthree" + block + "end\r\n\r\n");
}

// The one look at the path before it is opened tells both its kind and the read-only
// attribute; the flags set on the open file keep appending at the end, wherever another writer
// has left it.
TEST(TextFile, AReadOnlyFileIsReadNotWrittenAndAppendsGoToTheEnd) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "a.txt";
  std::ofstream(path, std::ios::binary) << "old";
  ASSERT_TRUE(platform::files::SetReadOnly(path.string()));
  TextFile file;
  EXPECT_FALSE(file.Open(path.string(), OpenMode::Write));
  EXPECT_FALSE(file.Open(path.string(), OpenMode::Append));
  EXPECT_EQ(Bytes(path), "old");
  EXPECT_TRUE(file.Open(path.string(), OpenMode::Read));
  EXPECT_TRUE(file.Close());

  ASSERT_TRUE(platform::files::ClearReadOnly(path.string()));
  ASSERT_TRUE(file.Open(path.string(), OpenMode::Append));
  std::ofstream(path, std::ios::binary | std::ios::app) << "+other";
  EXPECT_TRUE(file.Write("mine"));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Bytes(path), "old+othermine");
}

// A full disk: the flush says so, and keeps saying so until the file is closed; nothing
// written before it is lost and nothing is written twice once there is room again.
TEST(TextFile, AFailedWriteStaysToldAndLosesOrRepeatsNothing) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "full.txt";
  TextFile file;
  ASSERT_TRUE(file.Open(path.string(), OpenMode::Write));
  {
    FileSizeLimit limit(10);
    EXPECT_TRUE(file.Write("0123456789abcdef"));
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(Bytes(path), "0123456789");
    EXPECT_FALSE(file.Write("gh"));
    EXPECT_FALSE(file.Flush());
  }
  EXPECT_FALSE(file.Flush());  // told until closed, though this time it all went
  EXPECT_EQ(Bytes(path), "0123456789abcdefgh");
  EXPECT_FALSE(file.Close());

  // A new opening starts clean.
  ASSERT_TRUE(file.Open(path.string(), OpenMode::Append));
  EXPECT_TRUE(file.Write("ij"));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Bytes(path), "0123456789abcdefghij");
}

// Create makes a new file and nothing else: a file or a link that has the name is refused
// (a link even when it leads nowhere, so that nothing is created through it), and the reason
// of the last failure stays told after a close.
TEST(TextFile, CreateTakesNoNameThatIsTakenAndKeepsTheReason) {
  using platform::files::FileRefusal;
  testsupport::TempDir dir;
  const auto made = dir.Path() / "made.txt", link = dir.Path() / "link.txt";
  std::filesystem::create_symlink(dir.Path() / "target.txt", link);
  TextFile file;
  ASSERT_TRUE(file.Open(made.string(), OpenMode::Create));
  EXPECT_TRUE(file.Write("x\n"));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.LastFailure().Failed());

  EXPECT_FALSE(file.Open(made.string(), OpenMode::Create));
  EXPECT_EQ(file.LastFailure().Text(), "файл уже существует");
  EXPECT_EQ(Bytes(made), "x\r\n");
  EXPECT_FALSE(file.Open(link.string(), OpenMode::Create));
  EXPECT_EQ(file.LastFailure().Text(), "файл уже существует");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "target.txt"));

  EXPECT_FALSE(file.Open((dir.Path() / "none" / "a.txt").string(), OpenMode::Write));
  EXPECT_EQ(file.LastFailure().refusal, FileRefusal::NoFolder);
  EXPECT_EQ(file.LastFailure().Text(), "нет такой папки");
  // A later success keeps it, until it is cleared.
  ASSERT_TRUE(file.Open(made.string(), OpenMode::Append));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.LastFailure().Text(), "нет такой папки");
  file.ClearFailure();
  EXPECT_FALSE(file.LastFailure().Failed());

  {
    ASSERT_TRUE(file.Open(made.string(), OpenMode::Append));
    FileSizeLimit limit(3);
    EXPECT_TRUE(file.Write("yz"));
    EXPECT_FALSE(file.Flush());
  }
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.LastFailure().Text(), "файл больше допустимого размера");
}

}  // namespace
