// "Replace when complete": the previous file stays whole until the new one
// is written, synced and renamed; a failed write stops with one line.
#include "runtime/output_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/support/files.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Each test works on one file, "result", in its own scratch folder; the helpers read it back and
// count the folder's entries.
class ReplacingFile : public ::testing::Test {
 protected:
  // The target starts as "previous\n" so each test can tell whether the old contents survived.
  void SetUp() override { test::write_file(target(), "previous\n"); }

  std::string target() const { return (dir_.path() / "result").string(); }
  std::string contents() const { return test::read_file(target()); }
  // Counts every entry in the folder; a count of 1 means no temporary file is left beside the
  // target.
  int files() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++n;
    return n;
  }

  test::scratch_dir dir_{test::scratch_dir::stay, "mv_replacing_"};
};

TEST_F(ReplacingFile, CommitReplacesWithTheModeOfANewFile) {
  {
    replacing_file f(target());
    f.write("new\n");
    EXPECT_EQ(contents(), "previous\n");  // nothing visible before the commit
    f.write("line 2\n");
    f.commit();
  }
  EXPECT_EQ(contents(), "new\nline 2\n");
  EXPECT_EQ(files(), 1);
  // umask can only be read by setting it, so it is set to 0 and restored at once. A new file's
  // mode is 0666 without the masked bits, for example 0644 under a mask of 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ReplacingFile, NoCommitLeavesThePreviousFileAndNoTemporary) {
  {
    replacing_file f(target());
    f.write("half a file");
  }
  EXPECT_EQ(contents(), "previous\n");
  EXPECT_EQ(files(), 1);
}

// A file-size limit makes the writes fail with EFBIG: a short text fails when
// it is flushed at the commit, a long one in the write itself.
TEST_F(ReplacingFile, FailedWriteStopsAndKeepsThePreviousFile) {
  for (const std::size_t size : {100, 100000}) {
    console_capture cap;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of ending the
    // process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 10-byte limit is below both sizes, so writing the text must fail in either case.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool stopped = false;
    try {
      replacing_file f(target());
      f.write(std::string(size, 'x'));
      f.commit();
    } catch (const run_stopped& s) {
      stopped = true;
      EXPECT_EQ(s.status, 1);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(stopped) << size;
    EXPECT_EQ(cap.out_text(), " cannot write file " + target() + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(cap.err_text(), " STOP  \n");
    EXPECT_EQ(contents(), "previous\n");
    EXPECT_EQ(files(), 1);
  }
}

// The constructor already stops when the folder does not exist, giving the reason for ENOENT.
TEST_F(ReplacingFile, FolderThatCannotTakeTheFileStops) {
  console_capture cap;
  EXPECT_THROW(replacing_file((dir_.path() / "missing_folder" / "result").string()), run_stopped);
  EXPECT_EQ(cap.out_text(), " cannot write file " + (dir_.path() / "missing_folder" / "result").string() +
                                ": " + std::strerror(ENOENT) + "\n");
}

TEST(WriteFailed, LineWithAndWithoutReason) {
  console_capture cap;
  // A reason code of 0 leaves out the colon and the reason text.
  EXPECT_THROW(stop_write_failed("kelmu90.ord", ENOSPC), run_stopped);
  EXPECT_THROW(stop_write_failed("kelmu90.ord", 0), run_stopped);
  EXPECT_EQ(cap.out_text(), std::string(" cannot write file kelmu90.ord: ") + std::strerror(ENOSPC) +
                                "\n cannot write file kelmu90.ord\n");
}

}  // namespace
}  // namespace mv
