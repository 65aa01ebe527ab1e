// The client-connection window, the password and change-password dialogs and
// the access rules they apply, in a working directory prepared from data/
// with a profile file of the tests' own.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "core/access/access_rules.h"
#include "core/can/front_end_seams.h"
#include "core/engine/main_globals.h"
#include "core/windows/change_form.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/lang_form.h"
#include "core/windows/pass_form.h"
#include "core/windows/profile_seams.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/secret_wipe.h"
#include "foundation/text_file.h"
#include "parameters/param_form.h"
#include "platform/ui/secret_text.h"
#include "tests/core/access/profile_fixture.h"
#include "tests/support/process_memory.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

// A stand-in for the main window with the controls the profile windows set.
std::unique_ptr<QWidget> FakeMainWindow() {
  auto main = std::make_unique<QWidget>();
  main->setObjectName("MainForm");
  auto* file = new QMenu(main.get());
  file->setObjectName("File1");
  for (const char* name : {"EepFun", "RamFun", "ProgVacc", "DwlDef", "Password1", "ChangePwd", "Parameter", "Apri1",
                           "Save1", "Client", "RemoteControl", "CheckForUpdates1", "MultiWindows", "MemoPosition"}) {
    auto* action = new QAction(name, main.get());
    action->setObjectName(name);
    action->setCheckable(true);
    main->addAction(action);
  }
  for (const char* name : {"Apri1Button", "Save1Button", "Password1Button", "ParameterButton", "MotorAcq", "SensAcq",
                           "RMenu", "cmdPdoMapping", "CanControl", "SwDownload", "FluxMap", "KvBackToBack",
                           "ReplyTrace", "StartButton"}) {
    auto* button = new QToolButton(main.get());
    button->setObjectName(name);
  }
  return main;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ActionVisible(QWidget* w, const char* name) { return w->findChild<QAction*>(name)->isVisible(); }

// Pieces of a code left in memory: kPiece of its characters in order, one
// every 1 to 64 bytes (a text a byte or two a character, a record a
// character). The codes typed below are 16 distinct characters each, made
// up for these tests, so that such a piece is never there by chance.
constexpr std::size_t kPiece = 8;
// The pieces one whole copy of a 16-character code holds.
constexpr std::size_t kWholeCopy = 16 - kPiece + 1;

test::CodePieces Pieces(const char* code) { return test::CountCodePieces(code, kPiece); }

// Typed key by key with a correction on the way, as a technician types, and
// without a text of the test's own in between.
void TypeCode(QWidget* edit, const char* code) {
  for (const char* key = code; *key != '\0'; ++key) {
    QTest::keyClick(edit, *key);
    if (key - code == 3) {
      QTest::keyClick(edit, 'y');
      QTest::keyClick(edit, Qt::Key_Backspace);
    }
  }
}

class ProfileWindowsTest : public ::testing::Test {
 protected:
  ProfileWindowsTest() {
    SetFilesDirectoryProvider([this] { return dir_.Path(); });
    std::ofstream(dir_ / kProfileFileName, std::ios::binary) << test::ProfileFixtureFile();
    loaded_ = ReadProfileDataOrStop();
    Access.Reset();
    Config = ProgramConfig{};
    LanguageTexts.fill("");
    test::Responder().Clear();
  }
  ~ProfileWindowsTest() override {
    Access.Reset();
    delete PassForm;
    PassForm = nullptr;
    delete FClientConnection;
    FClientConnection = nullptr;
    delete ParamForm;
    ParamForm = nullptr;
    ConfigWindowHooks() = ConfigHooks{};
    CanFrontEnd::FrontEndSeams().ScriviCfg = nullptr;
    CanFrontEnd::FrontEndSeams().RemoteRequestId = nullptr;
    SetFilesDirectoryProvider(nullptr);
  }

  void CreateWindows() {
    ParamForm = new TParamForm();
    FClientConnection = new TFClientConnection();
    PassForm = new TPassForm();
  }

  test::WorkDir dir_{true};
  test::Saved<ProfileData> profiles_{Profiles};
  test::Saved<ProgramConfig> config_{Config};
  test::Saved<std::array<std::string, kLanguageTextCount>> texts_{LanguageTexts};
  test::Saved<bool> textsLoaded_{LanguageTextsLoaded};
  bool loaded_ = false;
  std::unique_ptr<QWidget> main_ = FakeMainWindow();
};

TEST_F(ProfileWindowsTest, StartUpWithoutConfigurationWritesDefaultsAndLoadsTexts) {
  ASSERT_TRUE(loaded_);
  CreateWindows();
  EXPECT_EQ(FClientConnection->SelectedProfile(), kStartProfile);
  EXPECT_EQ(Access.AppliedProfile, kStartProfile);
  EXPECT_EQ(seams::ProfileName(), test::kFixtureStartName);
  EXPECT_EQ(seams::LanguageLoaded(), 1);
  const std::string file = ReadFile(dir_ / "config.wlx");
  EXPECT_EQ(file.rfind("[Serial]\r\nComPort=1\r\n\r\n[Password]\r\nPassword=" + Codifica(test::kFixtureStartName) + "\r\n", 0), 0u);
  EXPECT_EQ(LanguageTexts[108], "TESTCO Corvan - Parameters -");
  // The main window's texts and the front end's configuration writer.
  EXPECT_EQ(main_->findChild<QMenu*>("File1")->title().toStdString(), "&File");
  ASSERT_TRUE(CanFrontEnd::FrontEndSeams().ScriviCfg);
  std::filesystem::remove(dir_ / "config.wlx");
  CanFrontEnd::FrontEndSeams().ScriviCfg();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.wlx"));
  EXPECT_EQ(CanFrontEnd::FrontEndSeams().RemoteRequestId(), test::kFixtureStartRequestId);
  // A configuration that could not be written is told in a box.
  ASSERT_TRUE(ConfigWindowHooks().notWritten);
  test::Responder().Clear();
  ConfigWindowHooks().notWritten("The settings could not be saved");
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_EQ(test::Responder().MessageTexts().front(), "The settings could not be saved");
  test::Responder().Clear();
}

TEST_F(ProfileWindowsTest, MissingLanguageFileGivesBuiltInTextsAndTheWarningFlag) {
  std::filesystem::remove(dir_ / "ted_k.lan");
  std::ofstream(dir_ / "config.wlx", std::ios::binary) << "";  // rebuilt with defaults: English
  CreateWindows();
  Config.LanguageIndex = 2;
  // A new profile selection reads the configuration again: make it German.
  ScriviCfg();
  FClientConnection->SetType(kStartProfile);
  EXPECT_EQ(seams::LanguageLoaded(), 0);
  EXPECT_EQ(LanguageTexts[TxtNotConnected], "NOT CONNECTED");
  EXPECT_EQ(seams::LanguageText(seams::Text::LanguageFileMissing),
            "Language file not found. Current language will be used");
}

TEST_F(ProfileWindowsTest, ClosingWithoutOkShowsTheAppliedProfileAgain) {
  CreateWindows();
  FClientConnection->show();
  FClientConnection->SelectProfile(3);
  FClientConnection->close();
  EXPECT_EQ(FClientConnection->SelectedProfile(), kStartProfile);
  EXPECT_EQ(Access.AppliedProfile, kStartProfile);

  FClientConnection->show();
  FClientConnection->SelectProfile(3);
  test::Click(FClientConnection, "BOk");
  EXPECT_FALSE(FClientConnection->isVisible());
  EXPECT_EQ(FClientConnection->SelectedProfile(), 3);
  EXPECT_EQ(Access.AppliedProfile, 3);
  EXPECT_EQ(Access.Profile.ProfileName, Profiles.ClientProfileTable[3].ProfileName);
}

TEST_F(ProfileWindowsTest, PasswordsRaiseTheLevelAndTheRulesFollow) {
  CreateWindows();
  const ClientProfile& p = Profiles.ClientProfileTable[kStartProfile];
  const AccessRow& r = Profiles.ClientAccessTable[kStartProfile];
  const std::int32_t start = Access.AccessLevel.load();
  EXPECT_EQ(start, p.InitialLevel);
  EXPECT_EQ(ActionVisible(main_.get(), "EepFun"), start >= r[0]);
  EXPECT_FALSE(ActionVisible(main_.get(), "CheckForUpdates1"));

  // A wrong password: the box, an empty edit and the status text.
  PassForm->show();
  test::FindAs<QLineEdit>(PassForm, "PassEdit")->setText("wrong");
  test::Click(PassForm, "OkButton");
  EXPECT_EQ(test::Responder().MessageTexts().back(), "Invalid password!");
  EXPECT_EQ(test::Text(PassForm, "PassEdit"), "");
  EXPECT_EQ(test::Text(PassForm, "OkLabel"), "WRONG PASSWORD, PLEASE ENTER IT AGAIN!");
  EXPECT_EQ(Access.AccessLevel.load(), start);

  // The level-4 password.
  test::FindAs<QLineEdit>(PassForm, "PassEdit")->setText(QString::fromLatin1(p.Password4.c_str()));
  test::Click(PassForm, "OkButton");
  EXPECT_EQ(Access.AccessLevel.load(), 4);
  EXPECT_EQ(Access.CurrentAccessText, p.AccessText4);
  EXPECT_EQ(Access.LevelChanged, 1);
  EXPECT_FALSE(PassForm->isVisible());
  EXPECT_EQ(test::Text(PassForm, "OkLabel"), "RIGHT PASSWORD ENTERED. LEVEL=4");
  EXPECT_EQ(ActionVisible(main_.get(), "EepFun"), 4 >= r[0]);
  EXPECT_TRUE(ActionVisible(main_.get(), "RamFun"));
  EXPECT_EQ(ParamForm->findChild<QPushButton*>("PcCh")->isHidden(), !AnyMenuEditable);

  // The controller refused it: back to the granted level.
  PassForm->ResetPassWord();
  EXPECT_EQ(Access.AccessLevel.load(), Access.GrantedLevel);
  EXPECT_EQ(test::Text(PassForm, "OkLabel"), "ENTER PASSWORD, PLEASE!");
}

// A code typed into the password dialog, wrong or right, leaves no copy of
// itself once judged: not in the edit, its keystroke history or the key
// events, not in memory that was freed, whole or in pieces. Copies the
// program holds by design (the profile's maker code) are there before and
// after alike. Under the address sanitizer freed memory waits in quarantine
// as it was left, so every copy let go unwiped is found; in a plain build the
// allocator soon reuses freed memory, and only the copies still held are
// found for certain.
TEST_F(ProfileWindowsTest, ATypedCodeLeavesNoCopyBehind) {
  struct Case {
    const char* name;
    const char* code;
    bool right;
    std::size_t held;  // copies kept by design
  } cases[] = {
      {"a wrong code", "QX7ZK2MWP4VB9JT3", false, 0},
      {"the user's password", "UR4SQ7ZKW9XTB2MP", true, 0},  // stored scrambled
      {"the maker code", "MK8RWQ3ZTV5XJP2N", true, 1},       // last: it grants every later code
  };
  CreateWindows();  // reads the profile file: its maker code is set after
  Profiles.Codes.MakerCode = cases[2].code;
  Config.StoredPassword = Codifica(cases[1].code);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Responder().Clear();
    const test::CodePieces before = Pieces(c.code);
    ASSERT_LE(before.count, c.held * kWholeCopy) << "no stale copy to hide a new one: " << before.Describe();
    PassForm->show();
    QLineEdit* edit = PassForm->PassEdit;
    TypeCode(edit, c.code);
    ASSERT_GT(Pieces(c.code).count, before.count) << "the search finds the typed code";
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(PassForm->isVisible(), !c.right);
    EXPECT_EQ(test::Responder().MessageTexts().size(), c.right ? 0u : 1u);
    PassForm->close();
    EXPECT_TRUE(edit->text().isEmpty());
    edit->undo();
    EXPECT_TRUE(edit->text().isEmpty()) << "nothing to undo";
    const test::CodePieces after = Pieces(c.code);
    EXPECT_EQ(after.count, before.count) << after.Describe();
  }
  EXPECT_EQ(Config.TarvikMode, 1);
  foundation::WipeSecret(Profiles.Codes.MakerCode);  // not left for a repeated run to find
}

// The new password typed into the change-password dialog leaves no copy of
// itself once the dialog has answered (refused, accepted) or was cancelled:
// only its scrambled form stays, to be written to the file.
TEST_F(ProfileWindowsTest, ANewPasswordLeavesNoCopyBehind) {
  CreateWindows();
  TChangeForm change;
  struct Case {
    const char* name;
    const char* typed;
    const char* other;  // typed as the confirmation, or none: the same again
    bool cancelled;
    const char* label;
  } cases[] = {
      {"a mismatch", "NW3PQ7ZK2XVB9JTM", "CF5RW8ZK3XTQ2MVB", false, "PASSWORD MISMATCH RETYPE IT, PLEASE!"},
      {"not alphanumeric", "QZ4K-WX7PT2VB9JM", nullptr, false, "YOU CAN ENTER ONLY ALPHANUMERICAL CHARACTERS!"},
      {"cancelled", "CX2VQ8ZKW5TBM3JP", nullptr, true, ""},
      {"accepted", "AC7QZ3KW9XVT2BMP", nullptr, false, "PASSWORD SUCCESSFULLY CHANGED!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<const char*> codes = c.other ? std::vector{c.typed, c.other} : std::vector{c.typed};
    for (const char* code : codes) ASSERT_EQ(Pieces(code).count, 0u) << "no stale copy to hide a new one";
    change.OkLabel->clear();
    change.show();
    TypeCode(change.NewEdit, c.typed);
    TypeCode(change.CfmEdit, c.other ? c.other : c.typed);
    for (const char* code : codes) ASSERT_GT(Pieces(code).count, 0u) << "the search finds the typed code";
    if (c.cancelled)
      test::Click(&change, "ClButton");
    else
      QTest::keyClick(change.CfmEdit, Qt::Key_Return);
    EXPECT_EQ(test::Text(&change, "OkLabel"), c.label);
    EXPECT_TRUE(change.NewEdit->text().isEmpty());
    EXPECT_TRUE(change.CfmEdit->text().isEmpty());
    for (const char* code : codes) {
      const test::CodePieces after = Pieces(code);
      EXPECT_EQ(after.count, 0u) << after.Describe();
    }
    change.close();
  }
  EXPECT_EQ(Config.StoredPassword, Codifica(cases[3].typed));
}

TEST_F(ProfileWindowsTest, ChangePasswordKeepsItScrambledForTheFile) {
  CreateWindows();
  TChangeForm change;
  change.show();
  test::Pump();
  EXPECT_EQ(change.windowTitle().toStdString(), "TESTCO Corvan - Change Password -");
  EXPECT_TRUE(change.OkButton->isDefault());
  struct Case {
    const char* typed;
    const char* confirm;
    const char* label;
  };
  for (const Case& c : {Case{"ab-1", "ab-1", "YOU CAN ENTER ONLY ALPHANUMERICAL CHARACTERS!"},
                        Case{"abc1", "abc2", "PASSWORD MISMATCH RETYPE IT, PLEASE!"}}) {
    test::FindAs<QLineEdit>(&change, "NewEdit")->setText(c.typed);
    test::FindAs<QLineEdit>(&change, "CfmEdit")->setText(c.confirm);
    test::Click(&change, "OkButton");
    EXPECT_EQ(test::Text(&change, "OkLabel"), c.label);
    EXPECT_EQ(test::Text(&change, "NewEdit"), "");
    EXPECT_TRUE(change.isVisible());
  }
  // Enter in the confirmation presses the default button once: a mismatch
  // stays a mismatch (the emptied edits are not taken for a new password).
  test::FindAs<QLineEdit>(&change, "NewEdit")->setText("abc1");
  test::FindAs<QLineEdit>(&change, "CfmEdit")->setText("abc2");
  QTest::keyClick(test::FindAs<QLineEdit>(&change, "CfmEdit"), Qt::Key_Return);
  EXPECT_EQ(test::Text(&change, "OkLabel"), "PASSWORD MISMATCH RETYPE IT, PLEASE!");
  EXPECT_TRUE(change.isVisible());

  // Accepted: the file is read again (missing here: the defaults and the
  // warning), the new password is set scrambled and written at once.
  std::filesystem::remove(dir_ / "config.wlx");
  test::Responder().Clear();
  test::FindAs<QLineEdit>(&change, "NewEdit")->setText("New1");
  test::FindAs<QLineEdit>(&change, "CfmEdit")->setText("New1");
  QTest::keyClick(test::FindAs<QLineEdit>(&change, "CfmEdit"), Qt::Key_Return);
  EXPECT_FALSE(change.isVisible());
  EXPECT_EQ(test::Text(&change, "OkLabel"), "PASSWORD SUCCESSFULLY CHANGED!");
  EXPECT_EQ(test::Responder().MessageTexts(),
            std::vector<std::string>{"File CONFIG.WLX is corrupted and will be rewritten"});
  EXPECT_EQ(Config.StoredPassword, Codifica("New1"));
  const std::string file = ReadFile(dir_ / "config.wlx");
  EXPECT_NE(file.find("[Password]\r\nPassword=" + Codifica("New1") + "\r\n"), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 8), "[Stop]\r\n");

  // The next dialog that reads the file again keeps the new password.
  TLangForm language;
  language.show();
  test::Click(&language, "Button1");
  EXPECT_EQ(Config.StoredPassword, Codifica("New1"));
  EXPECT_TRUE(PassForm->EvaluatePwdLevel("New1"));
  // The profile's own user password is the default one while none is stored.
  EXPECT_TRUE(PassForm->EvaluatePwdLevel(test::kFixtureDefaultPassword));
}

TEST_F(ProfileWindowsTest, MissingProfileFileStopsStartUpWithItsName) {
  // A malformed copy in the working directory is used (and refused), not
  // the one beside the program.
  std::ofstream(dir_ / kProfileFileName, std::ios::binary) << "[Codes]\r\n";
  static bool failed;
  failed = false;
  ProfileDataFailure = [] { failed = true; };
  EXPECT_FALSE(ReadProfileDataOrStop());
  ProfileDataFailure = nullptr;
  EXPECT_TRUE(failed);
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1u);
  const std::string text = test::Responder().MessageTexts().front();
  EXPECT_NE(text.find("profiles.dat"), std::string::npos);
  EXPECT_NE(text.find("MakerCode"), std::string::npos);
}

}  // namespace
