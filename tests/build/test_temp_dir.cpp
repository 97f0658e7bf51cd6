// The support temporary directories: made under $TMPDIR, private to the
// owner, and removed with everything in them, also what a test made
// unreadable or unwritable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets TMPDIR for the scope of the object and restores it after.
struct scoped_tmpdir {
  explicit scoped_tmpdir(const char *value) {
    const char *old = getenv("TMPDIR");
    had = old != nullptr;
    if (had) saved = old;
    if (value) setenv("TMPDIR", value, 1);
    else unsetenv("TMPDIR");
  }
  ~scoped_tmpdir() {
    if (had) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  bool had;
  std::string saved;
};

}  // namespace

TEST(TempDir, MadeUnderTmpdirPrivateAndRemovedWithEverythingInIt) {
  TempDir base("temp_dir_test_base");
  std::string made;
  {
    scoped_tmpdir env(base.dir.c_str());
    TempDir tmp("probe");
    made = tmp.dir;
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(base.dir));
    EXPECT_EQ(fs::path(made).filename().string().rfind("probe.", 0), 0u) << made;
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Contents a test may leave behind: nested files, a directory without
    // any permission, a read-only file, a symbolic link out of the tree.
    tmp.write("a.txt", "a");
    fs::create_directories(tmp.path("sub/deeper"));
    tmp.write("sub/deeper/b.txt", "b");
    tmp.write("sub/ro.txt", "ro");
    chmod(tmp.path("sub/ro.txt").c_str(), 0400);
    chmod(tmp.path("sub/deeper").c_str(), 0);
    chmod(tmp.path("sub").c_str(), 0500);
    fs::create_symlink(base.write("outside.txt", "keep"), tmp.path("link"));
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(base.path("outside.txt")));  // a link's target is not removed
}

TEST(TempDir, EmptyTmpdirMeansSlashTmpMissingOneIsAnErrorKeepLeavesIt) {
  {
    scoped_tmpdir env("");
    TempDir tmp("probe");
    EXPECT_EQ(fs::path(tmp.dir).parent_path(), fs::path("/tmp"));
  }
  {
    scoped_tmpdir env("/nonexistent/for/temp_dir_test");
    EXPECT_EQ(make_temp_dir("probe"), "");
    EXPECT_THROW(TempDir("probe"), std::runtime_error);
  }
  std::string dir;
  {
    TempDir kept("probe");
    kept.keep = true;
    dir = kept.dir;
  }
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_TRUE(remove_temp_dir(dir));
  EXPECT_FALSE(fs::exists(dir));
}
