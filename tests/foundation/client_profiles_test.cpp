// The profile data file: a file of the tests' own loads with its values;
// faults name row and field, never a value.

#include "foundation/client_profiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/text_file.h"
#include "tests/core/access/profile_fixture.h"
#include "tests/support/work_dir.h"

namespace {


// Replaces only the first match. A missing match records a test failure and returns the text
// unchanged, so a case built on a wrong pattern fails visibly.
std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from;
  else text.replace(at, from.size(), to);
  return text;
}

// The n-th row (0-based) after a section row.
std::size_t RowStart(const std::string& file, const std::string& section, int n) {
  // Starts just past the section line, which must end in \r\n. Lines beginning with ';' or '*' are
  // skipped and not counted, and npos is returned when the file ends first.
  std::size_t at = file.find(section + "\r\n") + section.size() + 2;
  for (int seen = -1; at < file.size();) {
    if (file[at] != ';' && file[at] != '*' && ++seen == n) return at;
    at = file.find('\n', at) + 1;
  }
  return std::string::npos;
}

std::string ReplaceRow(std::string file, const std::string& section, int n, const std::string& row) {
  const std::size_t at = RowStart(file, section, n);
  // Replaces up to the row's \r\n, keeping the line ending.
  return file.replace(at, file.find("\r\n", at) - at, row);
}

std::string RowOf(const std::string& file, const std::string& section, int n) {
  const std::size_t at = RowStart(file, section, n);
  return file.substr(at, file.find("\r\n", at) - at);
}

// The row with field n replaced.
std::string WithField(const std::string& row, int n, const std::string& value) {
  // Field n is 0-based. For "a;b;c" and n 1, start moves past the first ';' to b and end finds the
  // second, giving "a;X;c". For the last field no ';' follows, so nothing is kept after the value.
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = row.find(';', start) + 1;
  const std::size_t end = row.find(';', start);
  return row.substr(0, start) + value + (end == std::string::npos ? "" : row.substr(end));
}

class ProfileFileTest : public ::testing::Test {
 protected:
  // Writes the bytes in the work directory under the name the loader expects. Binary mode keeps
  // the \r\n line ends as given.
  bool Load(const std::string& bytes, std::string& fault) {
    const auto path = dir_ / kProfileFileName;
    std::ofstream(path, std::ios::binary) << bytes;
    return LoadProfileData(path, data_, fault);
  }

  test::WorkDir dir_{false};
  ProfileData data_;
};

TEST_F(ProfileFileTest, FixtureLoadsWithItsValues) {
  std::string fault;
  ASSERT_TRUE(Load(test::ProfileFixtureFile(), fault)) << fault;
  // A successful load leaves no file open.
  EXPECT_FALSE(InFileOpen());
  EXPECT_EQ(data_.Codes.MakerCode, "MKRABC");
  EXPECT_EQ(data_.Codes.TuningCode, "TUNEQ");
  EXPECT_EQ(data_.Codes.ServiceCode, "SVC77");
  EXPECT_EQ(data_.Codes.DefaultPassword, test::kFixtureDefaultPassword);
  EXPECT_EQ(data_.Codes.MoveMarker, (std::array<std::uint8_t, 4>{0x0A, 0x1B, 0x2C, 0x3D}));
  EXPECT_EQ(data_.Codes.AccessWord, "T3ST");
  const ClientProfile& p = data_.ClientProfileTable[kStartProfile];
  EXPECT_EQ(p.ProfileName, test::kFixtureStartName);
  EXPECT_EQ(p.RemoteRequestId, 0x701u);
  EXPECT_EQ(p.RemoteReplyId, 0x702u);
  EXPECT_EQ(p.AccessTextLow, "LOGIN");
  EXPECT_EQ(p.AccessText4, "LEVEL4");
  EXPECT_EQ(p.NotAvailableCode, 0xEE);
  EXPECT_EQ(p.AcceptUserPassword, 1);
  EXPECT_EQ(p.Password2, "SECOND2");
  EXPECT_EQ(p.Password4, test::kFixtureStartPassword4);
  EXPECT_EQ(p.SpecialPassword, "NONE");
  EXPECT_EQ(p.HandshakeKeys, (std::array<std::uint32_t, 6>{0, 0x01010101, 0x02020202, 0x03030303, 0x04040404,
                                                            0x05050505}));
  EXPECT_EQ(p.DownloadPassword, "DLOAD27");
  EXPECT_EQ(p.InitialLevel, 1);
  EXPECT_EQ(data_.ClientProfileTable[23].ProfileName, "ROWTWENTYTHREE");
  EXPECT_EQ(data_.ClientProfileTable[5].ProfileName, "CUSTOMER05");
  EXPECT_EQ(data_.ClientAccessTable[9][7], 0x31);
  EXPECT_EQ(data_.ClientAccessTable[27][23], 1);
}

TEST_F(ProfileFileTest, ShippedFileLoads) {
  // The file the program ships with is well formed (its values are not
  // looked at here).
  std::string fault;
  EXPECT_TRUE(LoadProfileData(test::DataDir() / kProfileFileName, data_, fault)) << fault;
}

// Each case changes one thing in the fixture text and expects the load to fail with a message
// naming the section, row and field. Profile row 5 and access row 7 serve as samples.
TEST_F(ProfileFileTest, FaultsNameWhatIsWrong) {
  const std::string good = test::ProfileFixtureFile();
  const std::string profile5 = RowOf(good, "[Profiles]", 5);
  const std::string access7 = RowOf(good, "[Access]", 7);
  struct Case {
    const char* what;
    std::string file;
    std::string fault;  // part of the message
  };
  const std::vector<Case> cases = {
      {"no codes", ReplaceFirst(good, "[Codes]", "[Kodes]"), "[Codes] not found"},
      {"code out of order", ReplaceFirst(good, "TuningCode=", "TuneCode="), "TuningCode"},
      {"maker code shape", ReplaceFirst(good, "MakerCode=", "MakerCode=1"), "MakerCode must be six letters"},
      {"27 profile rows", ReplaceFirst(good, profile5 + "\r\n", ""), "[Profiles]: 27 rows found, 28 needed"},
      {"29 profile rows", ReplaceFirst(good, profile5, profile5 + "\r\n" + profile5), "more than 28 rows"},
      {"missing field", ReplaceFirst(good, profile5, profile5.substr(0, profile5.rfind(';'))),
       "[Profiles] row 5: 20 fields, 21 needed"},
      {"bad identifier", ReplaceFirst(good, profile5, ReplaceFirst(profile5, ";0x", ";0xZZ")),
       "[Profiles] row 5, field 1"},
      {"initial level 6", ReplaceFirst(good, profile5, profile5.substr(0, profile5.rfind(';')) + ";6"),
       "[Profiles] row 5, field 20"},
      {"23 access columns", ReplaceRow(good, "[Access]", 7, access7.substr(0, access7.rfind(';'))),
       "[Access] row 7: 23 columns, 24 needed"},
      {"level 6", ReplaceRow(good, "[Access]", 7, "6" + access7.substr(access7.find(';'))),
       "[Access] row 7, column 0: not a level from 0 to 5"},
      {"nibble 6", ReplaceRow(good, "[Access]", 7, WithField(access7, 7, "0x61")),
       "[Access] row 7, column 7: not a level from 0 to 5"},
      {"access level not a number", ReplaceRow(good, "[Access]", 7, WithField(access7, 3, "x")),
       "[Access] row 7, column 3"},
      {"no stop", ReplaceFirst(good, "[Stop]", "[End]"), "[Access]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fault;
    EXPECT_FALSE(Load(c.file, fault));
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    EXPECT_FALSE(InFileOpen());
  }
}

// An extra field makes row 3 fail. No field of that row may then appear in the message.
TEST_F(ProfileFileTest, FaultNeverShowsSecrets) {
  const std::string good = test::ProfileFixtureFile();
  const std::string profile3 = RowOf(good, "[Profiles]", 3);
  std::string fault;
  EXPECT_FALSE(Load(ReplaceFirst(good, profile3, profile3 + ";extra"), fault));
  for (std::size_t start = 0, end; start < profile3.size(); start = end + 1) {
    end = profile3.find(';', start);
    if (end == std::string::npos) end = profile3.size();
    const std::string field = profile3.substr(start, end - start);
    // Fields shorter than five characters, and NONE, are not checked, since such text can occur in
    // a message without coming from the row.
    if (field.size() >= 5 && field != "NONE") {
      EXPECT_EQ(fault.find(field), std::string::npos) << field;
    }
  }
}

TEST_F(ProfileFileTest, MissingFile) {
  std::string fault;
  // A missing file gives exactly this message, with no path in it.
  EXPECT_FALSE(LoadProfileData(dir_ / "nothing.dat", data_, fault));
  EXPECT_EQ(fault, "the file cannot be opened");
}

}  // namespace
