// Customer defaults: the list of changed parameters, config.ini, the version
// rule, and the window's Save with the creator (a stub) and its exit codes.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "parameters/customer_defaults.h"
#include "parameters/customer_defaults_window.h"
#include "tests/parameters/customer_defaults_creator.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace customer_defaults_test {

namespace fs = std::filesystem;

// Builds a record whose texts are the decimal forms of its numbers: Param("changed", 0x3002, 6, 5)
// gets ValueText "6" and DefaultText "5".
ParameterRecord Param(const char* name, std::int32_t index, std::uint32_t value, std::int16_t def,
                      std::uint8_t kind = ParamKind::Number) {
  ParameterRecord r;
  r.Name = name;
  r.ObjectIndex = index;
  r.Value = value;
  r.Default = def;
  r.Kind = kind;
  r.ValueText = std::to_string(value);
  r.DefaultText = std::to_string(def);
  return r;
}

// Only value/default differences and the filter index decide the list. "same" (5 against 5) is
// left out. "high bits" is left out as well, since 0x10005 compared with 5 shows that only the low
// 16 bits count. "filtered" (7 against 7) is kept because its index equals the filter index. Table
// rows are dropped even at the filter index.
TEST(CustomerProtocol, ListsChangedParametersAndTheFilterIndex) {
  const std::vector<ParameterRecord> table{
      Param("same", 0x3001, 5, 5),
      Param("changed", 0x3002, 6, 5),
      Param("high bits", 0x3003, 0x10005, 5),
      Param("filtered", 0x3004, 7, 7),
      Param("table", 0x3005, 1, 2, ParamKind::Table),
      Param("table filtered", 0x3004, 1, 2, ParamKind::Table)};
  TCustProt2 prot;
  prot.SetFilterIndex(0x3004);
  // A count of zero is refused, and so is a null table, even when the third argument is 1.
  EXPECT_FALSE(prot.SetParameterList(&table, 0, 1));
  EXPECT_FALSE(prot.SetParameterList(nullptr, 3, 1));
  // A third argument of 0 is accepted while no list is bound yet.
  ASSERT_TRUE(prot.SetParameterList(&table, static_cast<std::uint32_t>(table.size()), 0));
  ASSERT_EQ(prot.GetParamCount(), 2u);
  EXPECT_EQ(prot.GetParam(0)->Name, "changed");
  EXPECT_EQ(prot.GetParam(1)->Name, "filtered");
  // An index past the count returns nullptr, not a record.
  EXPECT_EQ(prot.GetParam(2), nullptr);
  EXPECT_FALSE(prot.SetParameterList(&table, 3, 0));  // bound: replace needed
  const std::vector<ParameterRecord> unchanged{Param("same", 0x3001, 5, 5)};
  EXPECT_TRUE(prot.SetParameterList(&unchanged, 1, 1));
  // The replacing list has no changed value, so it leaves no parameters behind.
  EXPECT_FALSE(prot.HasParams());
  // TCustProt3 stores the EEPROM version. TCustProt2 echoes 4 from the setter, yet its getter
  // stays 0.
  TCustProt3 three;
  EXPECT_EQ(three.SetEepromVersion(4), 4);
  EXPECT_EQ(three.GetEepromVersion(), 4);
  EXPECT_EQ(prot.SetEepromVersion(4), 4);
  EXPECT_EQ(prot.GetEepromVersion(), 0);
}

// Each line ends in CRLF and the keys are padded to one width. The eeprom_version line appears for
// versions 3 and 4 only, not for 2 or 12. param_name is "par" followed by the parameter version,
// so "7" becomes "par7". The ';' in "SPEED;MAX" comes out as a blank, because a ';' in the row
// starts its comment.
TEST(CustomerDefaults, ConfigIniByProtocolVersion) {
  const std::vector<CustomerRow> rows{{"0x3002", -2, "SPEED;MAX", "5", "-2"}};
  const std::string head =
      "; Customer defaults Configuration file\r\n\r\n; General information\r\n[INFO]\r\n"
      "location           = 0x345678\r\nsize               = 512\r\n";
  const std::string tail =
      "\r\n; Default parameter table\r\n[TABLE]\r\n"
      "0x3002 = -2 ;SPEED MAX Default Value: 5 Selected Value: -2\r\n";
  struct Case {
    const char* version;
    bool eepromLine;
  } cases[] = {{"2", false}, {"3", true}, {"4", true}, {"12", false}};
  for (const Case& c : cases) {
    // Field order, matching the expected text: location, size, version, signature, parameter
    // version, EEPROM version.
    const CustomerIdentity id{"0x345678", "512", c.version, "SIG-01", "7", "9"};
    std::string expected = head + "version            = " + c.version +
                           "\r\nsoftware_signature = SIG-01\r\nparam_name         = par7\r\n"
                           "param_version      = 7\r\n";
    if (c.eepromLine) expected += "eeprom_version     = 9\r\n";
    EXPECT_EQ(ConfigIniText(id, rows), expected + tail) << c.version;
  }
}

TEST(CustomerDefaults, VersionTextsLocationAndMessages) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"0", true}, {"00", false}, {"7", true}, {"12abc", true}, {"abc", false}, {"  5", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(VersionTextValid(c.text), c.valid) << c.text;
  // Only the low 24 bits are shown: 0x12345678 becomes "0x345678".
  EXPECT_EQ(LocationText(0x12345678), "0x345678");
  // Exit code 0 maps to -1, which means no message, matching the silent save in
  // SaveWithEveryCreatorExitCode. Codes 1..8 map to messages 4..9, then 12 and 10.
  const int messages[] = {-1, 4, 5, 6, 7, 8, 9, 12, 10};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(MessageOfExitCode(code), messages[code]) << code;
  EXPECT_EQ(CustDefMessageOf(13).text, "Error Message not defined");
  EXPECT_EQ(CustDefMessageOf(11).caption, "Invalid Path");
}

class CustomerDefaultsWindow : public ::testing::Test {
 protected:
  // The setup is a version-4 protocol with EEPROM version 9, two parameters of which only SPEED (6
  // against default 5) has changed, a connected state, and a folder whose name holds a blank and a
  // double quote.
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    test::Responder().Clear();
    {
      auto lock = CustProtLock();
      CustProt = std::make_unique<TCustProt3>();
      CustProt->SetProtocolVersion(4);
      CustProt->SetLocation(0x12345678);
      CustProt->SetSize(512);
      CustProt->SetParamVersion(7);
      CustProt->SetEepromVersion(9);
      CustProt->SetSoftwareSignature("SIG-01");
    }
    {
      auto lock = RecordsLock();
      ParameterList = {Param("SPEED", 0x3002, 6, 5), Param("SAME", 0x3003, 5, 5)};
      ParameterCount = 2;
    }
    ControllerConnected = 1;
    // The creators directory stays empty until Creator writes the stub, and
    // RefusalsAndAMissingCreator relies on that.
    TCustDef::CreatorDirectory = creators_.Path();
    window_ = std::make_unique<TCustDef>();
    window_->SetParamTable(&ParameterList, 2);
    window_->show();
    folder_ = dir_.Path() / "out folder \"one\"";
    fs::create_directories(folder_);
    window_->Pathtext->setText(QString::fromStdString(folder_.string()));
  }
  void TearDown() override {
    window_.reset();
    {
      auto lock = CustProtLock();
      CustProt.reset();
    }
    TCustDef::CreatorDirectory.clear();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
  }
  // A creator that records its arguments and the config.ini it found, then
  // exits with `code`.
  void Creator(int code) {
    // The stub writes each argument followed by '|' to args and keeps a copy of $2/config.ini as
    // seen.ini. Save removes config.ini, so this copy is the only way to see what the creator was
    // given. owner_all makes the stub executable.
    const fs::path stub = creators_.Path() / "KvCustomerDefaultCreator";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << (dir_.Path() / "args").string()
                        << "'\ncp \"$2/config.ini\" '" << (dir_.Path() / "seen.ini").string() << "'\nexit " << code
                        << "\n";
    fs::permissions(stub, fs::perms::owner_all);
  }
  static std::string Read(const fs::path& path) { return test::CustomerFileText(path); }

  test::WorkDir dir_{false}, creators_{false};
  fs::path folder_;
  std::unique_ptr<TCustDef> window_;
};

TEST_F(CustomerDefaultsWindow, MatchListsTheChangedParameters) {
  EXPECT_EQ(window_->Loctext->text().toStdString(), "0x345678");
  // EepVertext is editable here, with protocol version 4.
  EXPECT_FALSE(window_->EepVertext->isReadOnly());
  test::Click(window_.get(), "ReceiveBitBtn");
  ASSERT_EQ(window_->ParameterGrid->rowCount(), 1);
  EXPECT_EQ(window_->ParameterGrid->item(0, 1)->text().toStdString(), "0x3002");
  // Column 1 holds the object index and column 4 the row's check box, which is set after Match.
  EXPECT_EQ(window_->ParameterGrid->item(0, 4)->checkState(), Qt::Checked);
}

TEST_F(CustomerDefaultsWindow, SaveRunsTheCreatorAndRemovesConfigIni) {
  if (test::kCreatorUnderRaceChecker) GTEST_SKIP() << "the creator is not started under the race checker";
  test::Click(window_.get(), "ReceiveBitBtn");
  ASSERT_NO_FATAL_FAILURE(
      test::SaveWithEveryCreatorExitCode(window_.get(), folder_, [this](int code) { Creator(code); }));
  // The creator gets -p, the folder and -ad, so $2 is the folder. The quoted folder name arrives
  // as a single argument.
  EXPECT_EQ(Read(dir_.Path() / "args"), "-p|" + folder_.string() + "|-ad|");
  EXPECT_NE(Read(dir_.Path() / "seen.ini").find("0x3002 = 6 ;SPEED Default Value: 5 Selected Value: 6\r\n"),
            std::string::npos);
}

TEST_F(CustomerDefaultsWindow, RefusalsAndAMissingCreator) {
  if (test::kCreatorUnderRaceChecker) GTEST_SKIP() << "the creator is not started under the race checker";
  // The first message is number 2, for the empty grid.
  test::Click(window_.get(), "SaveBitBtn");  // nothing matched yet: an empty grid
  window_->ParamVertext->setText("00");
  // The grid is still empty, yet the message shown is 0 and not 2, so the version text is checked
  // before the grid.
  test::Click(window_.get(), "SaveBitBtn");
  window_->ParamVertext->setText("7");
  test::Click(window_.get(), "ReceiveBitBtn");
  test::Click(window_.get(), "SaveBitBtn");  // no creator beside the program
  ControllerConnected = 0;
  // A disconnected controller gives message 3, after the message naming the missing creator.
  test::Click(window_.get(), "SaveBitBtn");
  const std::vector<std::string> shown = test::Responder().MessageTexts();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], CustDefMessageOf(2).text);
  EXPECT_EQ(shown[1], CustDefMessageOf(0).text);
  EXPECT_NE(shown[2].find("KvCustomerDefaultCreator"), std::string::npos);
  EXPECT_EQ(shown[3], CustDefMessageOf(3).text);
  EXPECT_FALSE(fs::exists(folder_ / "config.ini"));

  // A config.ini already there is replaced only when the user agrees.
  ControllerConnected = 1;
  std::ofstream(folder_ / "config.ini") << "mine";
  // Cancel answers the question about replacing config.ini, so the user's "mine" file stays as it
  // is.
  test::Responder().QueueButton(ui::Cancel);
  test::Click(window_.get(), "SaveBitBtn");
  EXPECT_EQ(Read(folder_ / "config.ini"), "mine");
}

}  // namespace customer_defaults_test
