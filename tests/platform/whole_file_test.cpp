// Files written whole: the target changes only when the new content is
// complete on disk; a failed or abandoned write leaves the old file as it was
// and no temporary file behind.

#include "platform/os/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/work_dir.h"

namespace {
namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in the folder, to see that nothing is left behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WholeFile, ReplacesTheTargetOnlyWhenCommitted) {
  test::WorkDir dir(false);
  const fs::path target = dir / "config.wlx";
  std::ofstream(target, std::ios::binary) << "old settings\r\n";

  os::WholeFileWriter writer;
  ASSERT_TRUE(writer.Open(target));
  writer.Write("new ");
  writer.Write(std::string(200000, 'x'));  // past the writer's buffer
  // Half written, the target still holds the old content: an interruption
  // now loses nothing.
  EXPECT_EQ(Read(target), "old settings\r\n");
  ASSERT_TRUE(writer.Commit()) << writer.Error();
  EXPECT_EQ(Read(target), "new " + std::string(200000, 'x'));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"config.wlx"});

  // Abandoned (or destroyed uncommitted): the old content stays.
  ASSERT_TRUE(writer.Open(target));
  writer.Write("never");
  writer.Abandon();
  {
    os::WholeFileWriter dropped;
    ASSERT_TRUE(dropped.Open(target));
    dropped.Write("never either");
  }
  EXPECT_EQ(Read(target), "new " + std::string(200000, 'x'));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"config.wlx"});

  // A new file is created the same way.
  ASSERT_TRUE(os::WriteWholeFile(dir / "fresh.txt", "abc"));
  EXPECT_EQ(Read(dir / "fresh.txt"), "abc");

  // A name as long as a name may be (255 bytes) is written too: the
  // temporary name does not grow with it.
  const std::string longest = std::string(251, 'n') + ".csv";
  std::string error;
  ASSERT_TRUE(os::WriteWholeFile(dir / longest, "long", &error)) << error;
  EXPECT_EQ(Read(dir / longest), "long");
}

TEST(WholeFile, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  test::WorkDir dir(false);
  const fs::path target = dir / "params.csv";
  std::ofstream(target, std::ios::binary) << "old rows\r\n";
  std::string error;
  {
    test::FileSizeLimit full(1000);
    EXPECT_FALSE(os::WriteWholeFile(target, std::string(5000, 'r'), &error));
  }
  EXPECT_NE(error.find(target.string()), std::string::npos) << error;
  EXPECT_EQ(Read(target), "old rows\r\n");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"params.csv"});

  // A folder that does not exist: refused at the start.
  os::WholeFileWriter writer;
  EXPECT_FALSE(writer.Open(dir / "missing" / "file.txt"));
  EXPECT_FALSE(writer.Error().empty());
  EXPECT_FALSE(writer.Commit());
}

TEST(WholeFile, KeepsPermissionsAndWritesThroughALink) {
  test::WorkDir dir(false);
  const fs::path target = dir / "private.dat";
  std::ofstream(target, std::ios::binary) << "old";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, dir / "link.dat");

  ASSERT_TRUE(os::WriteWholeFile(dir / "link.dat", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"link.dat", "private.dat"}));
}

// A replaced file keeps its rights, unless it is written for its owner
// alone; a new file for its owner alone is so from the start.
TEST(WholeFile, AFileForItsOwnerAloneIsSoWhateverItReplaces) {
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms everyone = ownerOnly | fs::perms::group_read | fs::perms::others_read;
  const fs::perms anyoneWrites = everyone | fs::perms::group_write | fs::perms::others_write;
  struct Case {
    const char* name;
    os::FileRights rights;
    std::optional<fs::perms> before;
    fs::perms after;
  } cases[] = {
      {"kept: read by anyone", os::FileRights::Kept, everyone, everyone},
      {"kept: written by anyone", os::FileRights::Kept, anyoneWrites, anyoneWrites},
      {"owner only: new", os::FileRights::OwnerOnly, std::nullopt, ownerOnly},
      {"owner only: over one anyone reads", os::FileRights::OwnerOnly, everyone, ownerOnly},
      {"owner only: over one anyone writes", os::FileRights::OwnerOnly, anyoneWrites, ownerOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WorkDir dir(false);
    const fs::path target = dir / "settings.txt";
    if (c.before) {
      std::ofstream(target, std::ios::binary) << "old";
      fs::permissions(target, *c.before);
    }
    os::WholeFileWriter writer;
    ASSERT_TRUE(writer.Open(target, c.rights)) << writer.Error();
    writer.Write("new");
    ASSERT_TRUE(writer.Commit()) << writer.Error();
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.after);
  }
}

}  // namespace
