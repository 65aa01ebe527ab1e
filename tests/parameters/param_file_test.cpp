// The parameter file: the writer against hand-written files of both dialects,
// the reader's checks and loads, round trips, and damaged files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "parameters/param_file_reader.h"
#include "parameters/param_file_writer.h"
#include "foundation/text_file.h"
#include "tests/foundation/text_file_fixture.h"

namespace param_file_test {

namespace fs = std::filesystem;
using Status = ParamFileOpenResult::Status;

// The hand-written files are read from the source tree, so they are compared without being copied.
fs::path Golden(const std::string& name) { return fs::path(CORVAN_SOURCE_DIR) / "tests/parameters/files" / name; }

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every record built here has Node 1 and the Number kind, and callers change the other fields
// afterwards.
ParameterRecord Param(std::uint8_t code, const char* name, std::uint8_t position, std::uint8_t menu,
                      std::uint32_t value, const char* text, std::int16_t def, std::int32_t index) {
  ParameterRecord r;
  r.Code = code;
  r.Name = name;
  r.Position = position;
  r.MenuCode = menu;
  r.Value = value;
  r.ValueText = text;
  r.Default = def;
  r.ObjectIndex = index;
  r.Node = 1;
  r.Kind = ParamKind::Number;
  return r;
}

std::vector<ParameterRecord> ThreeParameters() {
  std::vector<ParameterRecord> list{
      Param(1, "Alpha", 1, 0x81, 1, "1", 10, 0x3001),
      Param(2, "Beta", 2, 0x0C, 2, "2 V", -1, 0x3002),
      Param(4, "", 9, 0x0C, 7, "7", 0, 0x3004),  // no name: left out
      Param(3, "Gamma", 3, 0x0C, 300, "300", 300, 0x3003),
  };
  // Beta carries these flags into the file, and the reader later returns it with Skip 1.
  list[1].NotSaved = 1;
  list[1].Hidden = 1;
  list[1].Configuration = 0x1234;
  list[0].Raw[0] = 7;
  list[1].Raw[0] = 5;
  list[3].Raw[0] = 6;
  return list;
}

ParamFileHead Head() {
  ParamFileHead head;
  head.ChopperName = "AC2 TRACTION";
  head.ChopperNode = "Node 1";
  head.HourMeter = 1234;
  head.Comment = "after service";
  head.ProgramVersion = "Test Corvan 2.13";
  head.SaveTime.tm_year = 126;
  head.SaveTime.tm_mon = 11;
  head.SaveTime.tm_mday = 4;
  head.SaveTime.tm_wday = 5;
  head.SaveTime.tm_hour = 9;
  head.SaveTime.tm_min = 5;
  head.SaveTime.tm_sec = 3;
  return head;
}

// Records points at the caller's list, so the list must outlive the body.
ParamFileBody Body(const std::vector<ParameterRecord>& list) {
  ParamFileBody body;
  body.Records = &list;
  body.TabCaptions[2] = "Set Model";
  body.TabCaptions[5] = "Hardware Settings";
  body.ParChecksum = 0xABCD;
  body.SerialNumber = 4000000000u;
  return body;
}

class ParamFileTest : public test::FilesDirFixture {
 protected:
  fs::path Out(const std::string& name) { return dir_ / name; }
  // The writer is given the fixed head, and the written bytes are returned for comparison.
  std::string WriteWith(const ParamFileBody& body, const std::string& name = "out.csv") {
    const ParamFileWriteResult result = WriteParameterFile(Out(name), Head(), body);
    EXPECT_TRUE(result.ok) << result.error;
    return Read(name);
  }
  // The default controller equals the head's ChopperName, so no question is asked. The callback
  // records that the reader asked and answers with `answer`.
  ParamFileOpenResult Open(const fs::path& path, const std::string& controller = "AC2 TRACTION",
                           bool answer = true) {
    asked_ = false;
    return ReadParameterFile(path, controller, [this, answer] {
      asked_ = true;
      return answer;
    });
  }
  // A copy of a golden file with one text replaced.
  fs::path Edited(const std::string& golden, const std::string& from, const std::string& to) {
    std::string bytes = Bytes(Golden(golden));
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    Write("edited.csv", bytes);
    return Out("edited.csv");
  }
  bool asked_ = false;
};

TEST_F(ParamFileTest, WriterMatchesHandWrittenFilesOfBothDialects) {
  const auto list = ThreeParameters();
  // The writer's output must match the hand-written file byte for byte.
  EXPECT_EQ(WriteWith(Body(list)), Bytes(Golden("sdo_dialect.csv")));

  ParamFileBody remote = Body(list);
  // Clearing SdoDialect selects the other dialect, which also writes the logbook and default-table
  // data set here.
  remote.SdoDialect = false;
  remote.Logbook = std::vector<std::array<std::string, 4>>{{"OVERVOLTAGE", "3", "25", "120"},
                                                           {"CAPACITOR CHARGE", "1", "30", "121"}};
  remote.Defaults = DefaultTableData{{2, 0, 3, 0}, 5, {0x0001, 0xABCD, 0x0010, 0x0020, 0x0030}};
  EXPECT_EQ(WriteWith(remote), Bytes(Golden("remote_dialect.csv")));
}

TEST_F(ParamFileTest, WriterPutsTableElementsIntoTheTableSection) {
  std::vector<ParameterRecord> list{Param(3, "Gamma", 3, 0x0C, 300, "300", 300, 0x3003),
                                    Param(5, "Curve", 4, 0x0C, 99, "x", -1, 0x3004)};
  list[1].Kind = ParamKind::Table;
  list[1].Class = 0x53;
  list[1].Scale = 255;
  list[1].Unit = 18;
  list[1].TableValues = {1, 300, 7};
  list[1].TableRaw = {1, 300, 7};
  EXPECT_EQ(WriteWith(Body(list)), Bytes(Golden("table.csv")));
}

TEST_F(ParamFileTest, RecordsMarkedForNoFileAreLeftOutOnlyWithTheNewObjects) {
  struct Case {
    bool sdo20;
    std::uint8_t noFile;
    bool written;
  } cases[] = {{true, 1, false}, {false, 1, true}, {true, 0, true}, {false, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Sdo20Protocol " << c.sdo20 << ", NoFileWithSdo20 " << int{c.noFile});
    auto list = ThreeParameters();
    list[1].NoFileWithSdo20 = c.noFile;
    ParamFileBody body = Body(list);
    body.Sdo20Protocol = c.sdo20;
    // A record is left out only when Sdo20Protocol and NoFileWithSdo20 are both set. In every
    // other case the ";Beta;" field appears.
    EXPECT_EQ(WriteWith(body).find(";Beta;") != std::string::npos, c.written);
  }
}

TEST_F(ParamFileTest, ATableWhoseElementTextsAreEmptyReadsBack) {
  std::vector<ParameterRecord> list{Param(5, "Curve", 4, 0x0C, 99, "x", -1, 0x3004)};
  list[0].Kind = ParamKind::Table;
  // With this class the table's element texts come out empty, and the values must still read back.
  list[0].Class = 0x00;  // a class without a text
  list[0].TableValues = {1, 2};
  list[0].TableRaw = {1, 2};
  ASSERT_TRUE(WriteParameterFile(Out("empty.csv"), Head(), Body(list)).ok);
  const ParamFileOpenResult back = Open(Out("empty.csv"));
  ASSERT_EQ(back.status, Status::Loaded);
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(back.rows[0].TableValues, (std::vector<std::int32_t>{1, 2}));
}

TEST_F(ParamFileTest, TextsCannotSplitRowsOrFields) {
  std::vector<ParameterRecord> list{Param(1, "A;B\r\nC", 1, 4, 1, "x;y", 0, 1)};
  ParamFileHead head = Head();
  head.Comment = "one;two\nthree";
  ASSERT_TRUE(WriteParameterFile(Out("t.csv"), head, Body(list)).ok);
  const std::string bytes = Read("t.csv");
  EXPECT_NE(bytes.find("User_Comment=one two three\r\n"), std::string::npos);
  // Each ';', CR and LF becomes a blank: "A;B\r\nC" turns into "A B  C", with two blanks where CR
  // LF stood.
  EXPECT_NE(bytes.find("1;A B  C;1;4;1;x y;"), std::string::npos);

  // A comment naming a section cannot make the program's own file unopenable.
  for (const char* comment : {"see [Release Format]", "[Validation]", "[Info] [Table]"}) {
    SCOPED_TRACE(comment);
    head.Comment = comment;
    ASSERT_TRUE(WriteParameterFile(Out("c.csv"), head, Body(ThreeParameters())).ok);
    // A comment that looks like a section name must not confuse the reader on the program's own
    // files.
    EXPECT_EQ(Open(Out("c.csv")).status, Status::Loaded);
  }
}

TEST_F(ParamFileTest, AFailedWriteKeepsTheOldFile) {
  const auto list = ThreeParameters();
  // A folder in the target's place cannot be replaced.
  fs::create_directories(Out("busy.csv") / "inside");
  const ParamFileWriteResult result = WriteParameterFile(Out("busy.csv"), Head(), Body(list));
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(fs::is_directory(Out("busy.csv") / "inside"));
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path())) ++entries;
  // The folder is the only entry left in the directory.
  EXPECT_EQ(entries, 1);
  // The write also fails when the parent directory does not exist.
  EXPECT_FALSE(WriteParameterFile(dir_ / "missing" / "x.csv", Head(), Body(list)).ok);
}

TEST_F(ParamFileTest, ReaderLoadsTheHandWrittenFiles) {
  ParamFileOpenResult sdo = Open(Golden("sdo_dialect.csv"));
  ASSERT_EQ(sdo.status, Status::Loaded);
  // The file's controller matches, so no question is asked.
  EXPECT_FALSE(asked_);
  EXPECT_EQ(sdo.release, 2);
  ASSERT_EQ(sdo.rows.size(), 3u);
  // The first row the reader returns is Beta.
  const FileParamRecord& beta = sdo.rows[0];
  EXPECT_EQ(beta.Code, 2);
  EXPECT_EQ(beta.Name, "Beta");
  EXPECT_EQ(beta.Position, 2);
  // The menu code 0x0C written earlier reads back as 12.
  EXPECT_EQ(beta.Menu, 12);
  EXPECT_EQ(beta.Value, 2);
  // CodeOpenCan is the object index 0x3002 from the writer's record.
  EXPECT_EQ(beta.CodeOpenCan, 0x3002);
  EXPECT_EQ(beta.Skip, 1);
  EXPECT_EQ(beta.Kind, 0);
  EXPECT_EQ(sdo.rows[1].Value, 300);

  ParamFileOpenResult remote = Open(Golden("remote_dialect.csv"));
  ASSERT_EQ(remote.status, Status::Loaded);
  EXPECT_EQ(remote.rows[2].Value, 7);
  // Rows of the remote dialect carry no object index, so CodeOpenCan is 0.
  EXPECT_EQ(remote.rows[2].CodeOpenCan, 0);

  ParamFileOpenResult table = Open(Golden("table.csv"));
  ASSERT_EQ(table.status, Status::Loaded);
  EXPECT_EQ(table.rows[1].Kind, kFileTableKind);
  EXPECT_EQ(table.rows[1].TableValues, (std::vector<std::int32_t>{1, 300, 7}));

  // Release 0: its own header; "Nimbra" asks nothing.
  ParamFileOpenResult old = Open(Golden("release0.csv"));
  ASSERT_EQ(old.status, Status::Loaded);
  EXPECT_FALSE(asked_);
  EXPECT_EQ(old.release, 0);
  ASSERT_EQ(old.rows.size(), 2u);
  // Release-0 rows are read from their own header layout, with the object index taken from the
  // file.
  EXPECT_EQ(old.rows[0].CodeOpenCan, 12301);
  EXPECT_EQ(old.rows[0].Skip, 0);
  EXPECT_EQ(old.rows[1].Skip, 1);
  EXPECT_FALSE(InFileOpen());
}

TEST_F(ParamFileTest, ReaderChecks) {
  struct Case {
    const char* what;
    std::string from, to, controller;
    bool answer;
    Status expected;
    bool asks;
  } cases[] = {
      {"same file", "", "", "AC2 TRACTION", true, Status::Loaded, false},
      {"names differ from the 13th character", "AC2 TRACTION", "AC2 TRACTIONX", "AC2 TRACTIONY", true,
       Status::Loaded, false},
      {"other controller, declined", "", "", "AC3 PUMP", false, Status::Declined, true},
      {"other controller, accepted", "", "", "AC3 PUMP", true, Status::Loaded, true},
      {"5 characters match 5", "AC2 TRACTION", "ABCDE", "ABCDE", true, Status::Loaded, false},
      {"5 characters against 6", "AC2 TRACTION", "ABCDE", "ABCDEF", false, Status::Declined, true},
      {"neither program", "Test Corvan 2.13", "Other 1.0", "AC2 TRACTION", false, Status::Declined, true},
      {"no [Info]", "[Info]", "[Inf0]", "AC2 TRACTION", true, Status::Corrupted, false},
      {"value changes its low byte", "3;Gamma;3;12;300;", "3;Gamma;3;12;301;", "AC2 TRACTION", true,
       Status::Corrupted, false},
      {"value keeps its low byte", "3;Gamma;3;12;300;", "3;Gamma;3;12;44;", "AC2 TRACTION", true, Status::Loaded,
       false},
      {"lower-case code", "Code=FFD0", "Code=ffd0", "AC2 TRACTION", true, Status::Corrupted, false},
      {"code with trailing blanks", "Code=FFD0", "Code=FFD0   ", "AC2 TRACTION", true, Status::Loaded, false},
      {"no validation", "[Validation]", "[Validatio]", "AC2 TRACTION", true, Status::Corrupted, false},
      {"header of release 1", "Release=2", "Release=1", "AC2 TRACTION", true, Status::Corrupted, false},
      {"release not a number", "Release=2", "Release=two", "AC2 TRACTION", true, Status::ConversionError, false},
      {"position not a number", "3;Gamma;3;", "3;Gamma;x;", "AC2 TRACTION", true, Status::ConversionError, false},
  };
  // The cases show the checks. Controller names are compared over their first 12 characters only,
  // and a 5-character name must equal the 6-character one in full, or the reader asks. Values
  // enter the validation code through their low byte alone: 300 and 44 share a low byte (300 - 256
  // = 44), but 301 does not. The code must be upper-case, and trailing blanks after it are
  // allowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = c.from.empty() ? Golden("sdo_dialect.csv") : Edited("sdo_dialect.csv", c.from, c.to);
    const ParamFileOpenResult result = Open(path, c.controller, c.answer);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(asked_, c.asks);
    // The reader never leaves the file open, whatever the outcome.
    EXPECT_FALSE(InFileOpen());
    if (c.expected != Status::Loaded) {
      // Any status other than Loaded returns no rows.
      EXPECT_TRUE(result.rows.empty());
    }
  }
  EXPECT_EQ(Open(Edited("sdo_dialect.csv", "3;Gamma;3;", "3;Gamma;x;")).conversionText,
            "'x' is not a valid integer value");
  // An absent path gives NotFound rather than Corrupted.
  EXPECT_EQ(Open(dir_ / "absent.csv").status, Status::NotFound);
}

TEST_F(ParamFileTest, TableValuesGoToEveryRowOfTheirIndexOrToNone) {
  // Two table rows of one object index both receive the values.
  const fs::path twice = Edited("table.csv", "5;Curve;4;12;0;TABLE;65535;12292;1;0;1;N/A;Set Model;",
                                "5;Curve;4;12;0;TABLE;65535;12292;1;0;1;N/A;Set Model;\r\n"
                                "6;Curve2;5;12;0;TABLE;65535;12292;1;0;1;N/A;Set Model;");
  const ParamFileOpenResult both = Open(twice);
  ASSERT_EQ(both.status, Status::Loaded);
  // 12292 is 0x3004, the table's object index. Both table rows with that index get all three
  // values.
  EXPECT_EQ(both.rows[1].TableValues.size(), 3u);
  EXPECT_EQ(both.rows[2].TableValues.size(), 3u);
  // A row that is no table takes none, even with the table's index.
  const fs::path shared = Edited("table.csv", "5;Curve;4;12;0;TABLE;65535;12292;1;0;1;N/A;Set Model;",
                                 "5;Curve;4;12;0;TABLE;65535;12292;1;0;1;N/A;Set Model;\r\n"
                                 "6;Plain;5;12;0;0;65535;12292;1;0;1;N/A;Set Model;");
  const ParamFileOpenResult plain = Open(shared);
  ASSERT_EQ(plain.status, Status::Loaded);
  EXPECT_EQ(plain.rows[1].TableValues.size(), 3u);
  // Only rows of the table kind take values, even when their index matches.
  EXPECT_TRUE(plain.rows[2].TableValues.empty());
  // A values row with a non-number: the sum stops there, no row gets values.
  const fs::path broken = Edited("table.csv", "1;300;7;\r\n1;300;7;", "1;300;x;\r\n1;300;7;");
  std::string bytes = Read("edited.csv");
  // The validation code is changed along with the value, so the file still passes the check (the
  // status stays Loaded) and the broken values row is actually reached.
  bytes.replace(bytes.find("Code=FF9F"), 9, "Code=FFA6");  // 44 + 1 + 44 = 89
  Write("edited.csv", bytes);
  const ParamFileOpenResult none = Open(broken);
  ASSERT_EQ(none.status, Status::Loaded);
  // The failed sum leaves every row without table values.
  EXPECT_TRUE(none.rows[1].TableValues.empty());
}

TEST_F(ParamFileTest, RoundTripsKeepNegativeValuesAndLongTables) {
  std::vector<ParameterRecord> list{Param(1, "Negative", 1, 4, static_cast<std::uint32_t>(-5), "-5", 0, 0x3001),
                                    Param(2, "Long", 2, 4, 0, "", 0, 0x3002)};
  list[1].Kind = ParamKind::Table;
  list[1].Class = 0x53;
  list[1].Scale = 255;
  for (int i = 0; i < 255; ++i) {
    list[1].TableValues.push_back(static_cast<std::int32_t>(4000000000u - static_cast<std::uint32_t>(i)));
    list[1].TableRaw.push_back(i);
  }
  WriteWith(Body(list), "round.csv");
  const std::string bytes = Read("round.csv");
  // -5 stored as an unsigned value is written as 4294967291, which is 2^32 - 5.
  EXPECT_NE(bytes.find("1;Negative;1;4;4294967291;"), std::string::npos);
  // The table section gives the object index 12290 (0x3002) and the name on one row, then the
  // values as unsigned numbers on the next.
  EXPECT_NE(bytes.find("\r\n12290;Long;\r\n4000000000;3999999999;"), std::string::npos);
  const ParamFileOpenResult back = Open(Out("round.csv"));
  ASSERT_EQ(back.status, Status::Loaded);
  EXPECT_EQ(back.rows[0].Value, -5);
  // All 255 values come back unchanged, even though their signed forms are negative.
  EXPECT_EQ(back.rows[1].TableValues, list[1].TableValues);
}

TEST_F(ParamFileTest, DamagedFilesChangeNothingAndNeverCrash) {
  const std::string good = Bytes(Golden("table.csv"));
  std::vector<std::string> damaged;
  // The cuts are: empty, five bytes, a third, a half, and a cut just after "Code=FF", which
  // truncates the validation code.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, good.size() / 3, good.size() / 2, good.find("Code=FF9F") + 7})
    damaged.push_back(good.substr(0, cut));
  damaged.push_back(std::string(5000, '\xFF'));
  damaged.push_back("[Info]\n" + std::string(3000, ';') + "\n");
  // More rows than a file may count.
  std::string huge = good.substr(0, good.find("3;Gamma"));
  for (int i = 0; i < 65536; ++i) huge += "1;P;1;4;1;1;0;1;0;0;1;N/A;X;\r\n";
  huge += "[End]\r\n[Validation]\r\nCode=0000\r\n[Stop]\r\n";
  damaged.push_back(huge);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    Write("bad.csv", damaged[i]);
    const ParamFileOpenResult result = Open(Out("bad.csv"));
    // No damaged file loads, and none returns rows.
    EXPECT_NE(result.status, Status::Loaded);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_FALSE(InFileOpen());
  }
  // Seeded mutations: whatever the reader makes of them, it ends cleanly.
  std::mt19937 random(1234);
  for (const char* golden : {"sdo_dialect.csv", "remote_dialect.csv", "table.csv", "release0.csv"}) {
    const std::string bytes = Bytes(Golden(golden));
    for (int round = 0; round < 60; ++round) {
      std::string mutated = bytes;
      for (int k = 0; k < 3; ++k) {
        // Each round applies three random edits: overwrite a byte, erase up to seven bytes, or
        // insert a run of one of the characters ";", CR, LF, "0" or "x".
        const std::size_t at = random() % mutated.size();
        switch (random() % 3) {
          case 0: mutated[at] = static_cast<char>(random() % 256); break;
          case 1: mutated.erase(at, random() % 8); break;
          default: mutated.insert(at, std::string(random() % 4 + 1, ";\r\n0x"[random() % 5])); break;
        }
      }
      Write("mutated.csv", mutated);
      const ParamFileOpenResult result = Open(Out("mutated.csv"));
      EXPECT_FALSE(InFileOpen());
      if (result.status == Status::Loaded) {
        // A mutated file that still loads stays within the row limit.
        EXPECT_LE(result.rows.size(), kMaxFileParams);
      }
    }
  }
}

TEST_F(ParamFileTest, LongRowModeReadsWholeRows) {
  const std::string longRow = std::string(3000, 'a') + ";b";
  Write("long.txt", "first\r\n" + longRow + "\r\n\r\n;skipped\r\nlast\r\n");
  // The long-row mode returns a row whole even when it is longer than RowBuffer.
  ASSERT_EQ(ApriFileLongRows("long.txt"), 1);
  ASSERT_TRUE(ReadRow());
  EXPECT_EQ(RowText(), "first");
  ASSERT_TRUE(ReadRow());
  EXPECT_EQ(RowText(), longRow);
  // RowBuffer holds only the first kRowBufferSize - 1 characters as a terminated string, while
  // RowText holds the whole row.
  EXPECT_EQ(std::string(RowBuffer).size(), kRowBufferSize - 1);
  // The field after the first ';' is taken from the whole row, so "b" is found past the 3000 a
  // characters.
  EXPECT_EQ(DopoPuntoeVirgola(1), "b");
  ASSERT_TRUE(ReadRow());
  // The empty row and the row starting with ';' are skipped, so the next row returned is "last".
  EXPECT_EQ(RowText(), "last");
  ChiudiFile();
  // Closing ends the mode: the same file read plainly splits the long row.
  ASSERT_EQ(ApriFile("long.txt"), 1);
  ReadRow();
  ReadRow();
  // In plain mode the second ReadRow returns the long row cut to the buffer's size.
  EXPECT_EQ(RowText().size(), kRowBufferSize - 1);
  ChiudiFile();
}

}  // namespace param_file_test
