// GetLongPathNameA, against real folders and links.
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layer_test.h"

namespace {

class LongPath : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_EQ(mkdir((dir_ / "real").c_str(), 0755), 0);
    WriteFile(dir_ / "real/file", "x");
    ASSERT_EQ(symlink("real", (dir_ / "link").c_str()), 0);
  }
  TempDir dir_;
  const std::string file_ = dir_ / "real/file";
};

TEST_F(LongPath, ResolvesLinksDotsAndDotDotsAlsoInPlace) {
  for (const char *given :
       {"link/file", "real/../real/./file", "real//file", "link/../link/file"}) {
    SCOPED_TRACE(given);
    const std::string source = dir_ / given;
    char target[PATH_MAX];
    EXPECT_EQ(GetLongPathNameA(source.c_str(), target, sizeof(target)), file_.size());
    EXPECT_STREQ(target, file_.c_str());
    char inPlace[PATH_MAX];
    strcpy(inPlace, source.c_str());
    EXPECT_EQ(GetLongPathNameA(inPlace, inPlace, sizeof(inPlace)), file_.size());
    EXPECT_STREQ(inPlace, file_.c_str());
  }
}

TEST_F(LongPath, FailsForMissingPathsAndAsksForTheRoomItNeeds) {
  const struct {
    std::string path;
    DWORD error;
  } missing[] = {
      {dir_ / "nothing", ENOENT}, {dir_ / "link/nothing", ENOENT}, {dir_ / "real/file/x", ENOTDIR}};
  char target[PATH_MAX];
  for (const auto &m : missing) {
    SCOPED_TRACE(m.path);
    EXPECT_EQ(GetLongPathNameA(m.path.c_str(), target, sizeof(target)), 0u);
    EXPECT_EQ(GetLastError(), m.error);
  }

  // One short of the NUL: nothing written, and the size needed with it.
  const DWORD length = static_cast<DWORD>(file_.size());
  memset(target, '#', sizeof(target));
  const std::string source = dir_ / "link/file";
  EXPECT_EQ(GetLongPathNameA(source.c_str(), target, length), length + 1);
  EXPECT_EQ(std::string(target, length), std::string(length, '#'));
  EXPECT_EQ(GetLongPathNameA(source.c_str(), nullptr, 0), length + 1);
  EXPECT_EQ(GetLongPathNameA(source.c_str(), target, length + 1), length);
  EXPECT_STREQ(target, file_.c_str());
}

}  // namespace
