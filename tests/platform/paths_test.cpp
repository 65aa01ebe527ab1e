/*
 * Tests the path helpers. ResolveInDirectory matches each part of a relative name, written with
 * either separator, against what exists on disk regardless of case. StaysInside refuses names that
 * climb out or are absolute, and CurrentDirectory gives the working directory in canonical form.
 */
#include "platform/os/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tests/support/work_dir.h"

namespace {
namespace fs = std::filesystem;

TEST(Paths, ResolvesEachPartIgnoringCaseAndWindowsSeparators) {
  test::WorkDir dir(false);
  fs::create_directories(dir / "Help");
  // Stored in mixed case, so each lookup must return this spelling.
  std::ofstream(dir / "Help" / "DaDuRaRe.HLP") << "x";
  std::ofstream(dir / "config.wlx") << "x";

  struct Case {
    const char* name;
    fs::path expected;
  } cases[] = {
      {"help\\DADURARE.HLP", dir / "Help" / "DaDuRaRe.HLP"},
      {"HELP/dadurare.hlp", dir / "Help" / "DaDuRaRe.HLP"},
      {"CONFIG.WLX", dir / "config.wlx"},
      {"cache\\new.tmp", dir / "cache" / "new.tmp"},  // not there yet: kept as written
      {"Help\\missing.txt", dir / "Help" / "missing.txt"},
  };
  // Parts with no match keep the spelling given, whether a folder or only the file is absent.
  for (const auto& c : cases) EXPECT_EQ(os::ResolveInDirectory(dir.Path(), c.name), c.expected) << c.name;
}

TEST(Paths, StaysInsideRefusesEscapes) {
  EXPECT_TRUE(os::StaysInside("cache\\a.tmp"));
  EXPECT_TRUE(os::StaysInside("a/../b"));
  EXPECT_FALSE(os::StaysInside("..\\a"));
  // One step down and two up ends above the start.
  EXPECT_FALSE(os::StaysInside("a/../../b"));
  EXPECT_FALSE(os::StaysInside("/etc/passwd"));
}

TEST(Paths, CurrentDirectoryIsTheProcessesInItsPlainForm) {
  test::WorkDir dir(false);
  fs::create_directories(dir / "sub");
  // Put back for the tests that follow, before the folder goes.
  struct Restore {
    // Taken before any chdir, so the destructor restores it even when an ASSERT returns early.
    fs::path previous = fs::current_path();
    ~Restore() { fs::current_path(previous); }
  } restore;

  // Entered through a name with "." parts and a trailing separator.
  ASSERT_EQ(chdir((dir.Path().string() + "/./sub/").c_str()), 0);
  // The canonical form drops the "." part and the trailing separator.
  EXPECT_EQ(os::CurrentDirectory(), fs::canonical(dir / "sub"));
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(os::CurrentDirectory(), fs::path("/"));
}

}  // namespace
