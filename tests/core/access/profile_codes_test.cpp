// The [Codes] section of the profile data: the identifier-move marker and the
// access word, read from a file written here by hand (never the shipped one).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/client_profiles.h"
#include "tests/support/work_dir.h"

namespace {

// Rows must come in this order, and a row starting with '*' is passed over. MoveMarker must come
// before AccessWord, as the order fault below shows.
const char* const kCodes =
    "[Codes]\r\n"
    "MakerCode=ABCDEF\r\n"
    "TuningCode=GHIJK\r\n"
    "ServiceCode=LMN12\r\n"
    "DefaultPassword=PW9\r\n"
    "* the marker bytes in the order sent\r\n"
    "MoveMarker=0xA1B2C3D4\r\n"
    "AccessWord=Zq42\r\n";

// 28 profile rows and 28 access rows of the file's layout.
std::string Rest() {
  // Writes kProfileCount profile rows of 21 fields each, separated by ';', and as many access rows
  // of 24 fields, then [Stop]. The faults below name fields 0, 9 and 19 of a profile row as the
  // name, a password and the download password.
  std::string text = "[Profiles]\r\n";
  for (int i = 0; i < kProfileCount; ++i)
    text += "P" + std::to_string(i) + ";0x7E0;0x7E1;A0;A2;A3;A4;0xFF;1;NONE;NONE;NONE;NONE;0;0x11;0;0;0;0;NONE;0\r\n";
  text += "[Access]\r\n";
  for (int i = 0; i < kProfileCount; ++i) text += "0;0;0;0;0;0;0;0x00;0;0;0;0;0x00;0x00;0x00;0x00;0;0;0;0;0;0;0;0\r\n";
  return text + "[Stop]\r\n";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A missing from is reported as a test failure, but the text is still returned unchanged, so the
  // case then fails on its own.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class ProfileCodesTest : public ::testing::Test {
 protected:
  bool Load(const std::string& codes, std::string& fault) {
    const auto path = dir_ / "profiles.dat";
    // The temporary stream is flushed and closed at the end of this statement, before
    // LoadProfileData opens the file. Binary mode keeps CR LF exactly as written.
    std::ofstream(path, std::ios::binary) << codes << Rest();
    return LoadProfileData(path, data_, fault);
  }

  test::WorkDir dir_{false};
  // data_ lives through the whole test, so a later check can show that a failed load leaves
  // earlier values in place.
  ProfileData data_;
};

TEST_F(ProfileCodesTest, MarkerBytesInSendingOrderAndAccessWord) {
  std::string fault;
  ASSERT_TRUE(Load(kCodes, fault)) << fault;
  // The marker's digits are read two at a time from the left, so the bytes come out in the order
  // written.
  EXPECT_EQ(data_.Codes.MoveMarker, (std::array<std::uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(data_.Codes.AccessWord, "Zq42");
  EXPECT_EQ(data_.Codes.DefaultPassword, "PW9");
  // LF alone ends rows too.
  std::string lf = kCodes;
  // Erasing the CR of every CR LF turns only the codes section into LF rows. Rest still ends its
  // rows in CR LF, so mixed line ends must load.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  ASSERT_TRUE(Load(lf, fault)) << fault;
  EXPECT_EQ(data_.Codes.AccessWord, "Zq42");
}

TEST_F(ProfileCodesTest, BootPasswordRowIsOptional) {
  std::string fault;
  ASSERT_TRUE(Load(kCodes, fault)) << fault;
  EXPECT_EQ(data_.Codes.BootPassword, "");
  // The '*' row before BootPassword is skipped, just as in the codes above it.
  ASSERT_TRUE(Load(std::string(kCodes) + "* sent when the host gives none\r\nBootPassword=Tb7\r\n", fault)) << fault;
  EXPECT_EQ(data_.Codes.BootPassword, "Tb7");
  EXPECT_EQ(data_.ClientProfileTable[0].ProfileName, "P0") << "the rows after it are read as before";
}

TEST_F(ProfileCodesTest, BenchServiceWordsRowIsOptionalWithOrWithoutBootPassword) {
  struct Case {
    const char* what;
    std::string rows;
    bool words;
  };
  // Each word is 0x and eight hex digits, and the two are separated by ';'. The row may stand
  // alone or follow BootPassword.
  const std::vector<Case> cases = {
      {"neither", "", false},
      {"words alone", "BenchServiceWords=0x0A0B0C0D;0xF1E2D3C4\r\n", true},
      {"after the boot password", "BootPassword=Tb7\r\nBenchServiceWords=0x0A0B0C0D;0xF1E2D3C4\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fault;
    ASSERT_TRUE(Load(std::string(kCodes) + c.rows, fault)) << fault;
    ASSERT_EQ(data_.Codes.BenchServiceWords.has_value(), c.words);
    if (c.words) {
      EXPECT_EQ(*data_.Codes.BenchServiceWords, (std::array<std::uint32_t, 2>{0x0A0B0C0D, 0xF1E2D3C4}));
    }
    // Reading the profile rows must carry on after each optional row.
    EXPECT_EQ(data_.ClientProfileTable[0].ProfileName, "P0");
  }
}

TEST_F(ProfileCodesTest, FaultsNameTheFieldNeverItsValue) {
  struct Case {
    const char* what;
    std::string codes;
    std::string fault;
  };
  const std::string good = kCodes;
  // Fault texts name the row or field and the rule, never the value. A boot password has one to
  // seven letters or digits, so the eight-character one fails. The bench words need exactly two 0x
  // words of eight digits each, separated by ';'.
  const std::vector<Case> cases = {
      {"no marker", Replace(good, "MoveMarker=0xA1B2C3D4\r\n", ""), "the row \"MoveMarker=...\" is missing or out of order"},
      {"no access word", Replace(good, "AccessWord=Zq42\r\n", ""), "the row \"AccessWord=...\" is missing or out of order"},
      {"order", Replace(Replace(good, "MoveMarker=0xA1B2C3D4\r\n", ""), "AccessWord=Zq42\r\n",
                        "AccessWord=Zq42\r\nMoveMarker=0xA1B2C3D4\r\n"),
       "MoveMarker"},
      {"marker short", Replace(good, "0xA1B2C3D4", "0xA1B2C3"), "MoveMarker must be 0x and eight hexadecimal digits"},
      {"marker decimal", Replace(good, "0xA1B2C3D4", "2712847316"), "MoveMarker must be 0x and eight hexadecimal digits"},
      {"marker not hex", Replace(good, "0xA1B2C3D4", "0xA1B2C3DG"), "MoveMarker must be 0x and eight hexadecimal digits"},
      {"word short", Replace(good, "Zq42", "Zq4"), "AccessWord must be four letters or digits"},
      {"word blank", Replace(good, "Zq42", "Zq 2"), "AccessWord must be four letters or digits"},
      {"boot password empty", good + "BootPassword=\r\n", "BootPassword must be one to seven letters or digits"},
      {"boot password blank", good + "BootPassword=Zq4 \r\n", "BootPassword must be one to seven letters or digits"},
      {"boot password long", good + "BootPassword=Zq4Zq4Zq\r\n", "BootPassword must be one to seven letters or digits"},
      {"bench words one", good + "BenchServiceWords=0x0A0B0C0D\r\n", "BenchServiceWords must be two words"},
      {"bench words comma", good + "BenchServiceWords=0x0A0B0C0D,0xA1B2C3D4\r\n", "BenchServiceWords must be two words"},
      {"bench words short", good + "BenchServiceWords=0x0A0B0C0D;0xA1B2C3\r\n", "BenchServiceWords must be two words"},
      {"bench words three", good + "BenchServiceWords=0x0A0B0C0D;0xA1B2C3D4;0x1\r\n",
       "BenchServiceWords must be two words"},
      // A section is found by its own row, not inside another.
      {"section inside a row", Replace(good, "[Codes]", "x[Codes]x"), "section [Codes] not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fault;
    // AccessWord is set before each load and must still be KEEP after the refusal, so a refused
    // file changes nothing.
    data_.Codes.AccessWord = "KEEP";
    EXPECT_FALSE(Load(c.codes, fault));
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    EXPECT_EQ(data_.Codes.AccessWord, "KEEP");
    // No piece of the values in kCodes may appear in the fault text.
    for (const char* secret : {"A1B2C3", "Zq4", "ABCDEF", "PW9"}) EXPECT_EQ(fault.find(secret), std::string::npos) << fault;
  }
}

TEST_F(ProfileCodesTest, NamesAndPasswordsOfControlCharactersOrAbsurdLengthAreRefused) {
  const std::string row = "P0;0x7E0;0x7E1;A0;A2;A3;A4;0xFF;1;NONE;NONE;NONE;NONE;0;0x11;0;0;0;0;NONE;0";
  struct Case {
    const char* what;
    std::string from, to;
    const char* fault;
  } cases[] = {
      {"name with a zero byte", "P0;", std::string("P\0;", 3), "[Profiles] row 0, field 0"},
      {"name with a tab", "P0;", "P\t0;", "[Profiles] row 0, field 0"},
      {"name far too long", "P0;", std::string(65, 'N') + ";", "[Profiles] row 0, field 0"},
      {"password with an escape", "1;NONE;", "1;N\x1BNE;", "[Profiles] row 0, field 9"},
      {"download password too long", "0;NONE;0", "0;" + std::string(65, 'D') + ";0", "[Profiles] row 0, field 19"},
  };
  std::string fault;
  // A first good load shows the rows are fine as they stand, so each failure below comes from its
  // single edit.
  ASSERT_TRUE(Load(kCodes, fault)) << fault;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir_ / "profiles.dat";
    std::string text = std::string(kCodes) + Rest();
    // Only the first profile row is edited. The text is written straight to the file because Load
    // would append an unchanged Rest.
    text.replace(text.find(row), row.size(), Replace(row, c.from, c.to));
    std::ofstream(path, std::ios::binary) << text;
    fault.clear();
    EXPECT_FALSE(LoadProfileData(path, data_, fault));
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
  // Sixty-four characters still do.
  const auto path = dir_ / "profiles.dat";
  std::string text = std::string(kCodes) + Rest();
  // Replacing the two characters "P0" with 64 gives a name at the limit; 65 was refused above.
  text.replace(text.find(row), 2, std::string(64, 'N'));
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_TRUE(LoadProfileData(path, data_, fault)) << fault;
  // A pipe in the file's place is refused at once.
  const auto fifo = dir_ / "pipe.dat";
  // mkfifo is POSIX. Opening a FIFO with no writer for reading blocks, so this call only returns
  // if the loader refuses the path before reading from it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadProfileData(fifo, data_, fault));
  EXPECT_EQ(fault, "the file is not a regular file");
}

}  // namespace
