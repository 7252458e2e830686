// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ConvertToLongForm, against real folders and links.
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
  char path_[PATH_MAX];
  char scratch_[PATH_MAX];
  BOOL Convert(const std::string &given, DWORD size = PATH_MAX) {
    memset(path_, '#', sizeof(path_));
    strcpy(path_, given.c_str());
    return ConvertToLongForm(PathBuffer{path_, size}, PathBuffer{scratch_, sizeof(scratch_)});
  }
};

TEST_F(LongPath, ResolvesLinksDotsAndDotDotsInPlace) {
  for (const char *given :
       {"link/file", "real/../real/./file", "real//file", "link/../link/file"}) {
    SCOPED_TRACE(given);
    EXPECT_TRUE(Convert(dir_ / given));
    EXPECT_STREQ(path_, file_.c_str());
  }
}

TEST_F(LongPath, FailsForMissingPathsAndLongFormsThatDoNotFit) {
  const struct {
    std::string path;
    DWORD error;
  } missing[] = {
      {dir_ / "nothing", ENOENT}, {dir_ / "link/nothing", ENOENT}, {dir_ / "real/file/x", ENOTDIR}};
  for (const auto &m : missing) {
    SCOPED_TRACE(m.path);
    EXPECT_FALSE(Convert(m.path));
    EXPECT_EQ(GetLastError(), m.error);
    EXPECT_STREQ(path_, m.path.c_str()) << "left as it was";
  }

  // One short of the NUL: the path is left as it was.
  const std::string source = dir_ / "link/file";
  EXPECT_FALSE(Convert(source, static_cast<DWORD>(file_.size())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENAMETOOLONG));
  EXPECT_STREQ(path_, source.c_str());
  EXPECT_TRUE(Convert(source, static_cast<DWORD>(file_.size() + 1)));
  EXPECT_STREQ(path_, file_.c_str());
}

}  // namespace
