// SPDX-License-Identifier: MIT
#include "platform/files/TextFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
