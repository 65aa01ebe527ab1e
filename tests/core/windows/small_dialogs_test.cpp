#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QWindow>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/windows/edit_form.h"
#include "core/windows/form7.h"
#include "core/windows/lang_form.h"
#include "core/windows/profile_seams.h"
#include "core/engine/main_globals.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/text_file.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/ui_handoff.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

TEST(Form7, ShowErrorCountsRepeats) {
  TForm7 form;
  struct Step {
    std::string text, caption;
    std::string shown;
    int count;
    std::string title;
  };
  const Step steps[] = {
      {"SDO abort 0x06020000", "SDO Abort", "SDO abort 0x06020000", 0, "SDO Abort"},
      {"SDO abort 0x06020000", "Other", "SDO abort 0x06020000\r\nCounter: 1", 1, "SDO Abort"},
      {"SDO abort 0x06020000", "Other", "SDO abort 0x06020000\r\nCounter: 2", 2, "SDO Abort"},
      // A prefix of the text shown counts too, and replaces it.
      {"SDO", "Other", "SDO\r\nCounter: 3", 3, "SDO Abort"},
      // Another text starts again and takes its caption.
      {"Password not accepted by the chopper", "Error", "Password not accepted by the chopper", 0, "Error"},
      // An empty text never counts as a repeat.
      {"", "Empty", "", 0, "Empty"},
      {"", "Empty again", "", 0, "Empty again"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.shown);
    EXPECT_EQ(form.ShowError(s.text, s.caption), 0);
    EXPECT_EQ(form.ShownText(), s.shown);
    EXPECT_EQ(form.RepeatCount, s.count);
    EXPECT_EQ(form.windowTitle().toStdString(), s.title);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.cmdOK->isVisibleTo(&form));
  }
  // The label breaks the line where the text has "\r\n".
  form.ShowError("Password not accepted by the chopper", "Error");
  form.ShowError("Password not accepted by the chopper", "Error");
  EXPECT_EQ(test::Text(&form, "lblErrorre"), "Password not accepted by the chopper\nCounter: 1");

  // Hidden with OK, the text and count stay: the same text again is a repeat.
  test::Click(&form, "cmdOK");
  EXPECT_FALSE(form.isVisible());
  form.ShowError("Password not accepted by the chopper", "Error");
  EXPECT_EQ(form.RepeatCount, 2);
}

// A long abort text with its place and a repeat count stays readable.
TEST(Form7, SdoAbortTextFitsTheWindow) {
  TForm7 form;
  const std::string text =
      "The number and length of the objects to be mapped would exceed PDO length.\r\nIndex: 0x1A00 Subindex: 0x01";
  form.ShowError(text, "SDO Abort");
  form.ShowError(text, "SDO Abort");
  test::CheckLayout(&form, "MessageWindowSdoAbort");
  test::Click(&form, "cmdOK");
}

TEST(Form7, StatusWithoutOkCannotBeClosedUntilHidden) {
  TForm7 form;
  form.ShowError("old", "c");
  form.ShowError("old", "c");
  ASSERT_EQ(form.RepeatCount, 1);

  EXPECT_EQ(form.ShowStatus("Finalizing File...", "Corvan", 1), 0);
  EXPECT_EQ(form.ShownText(), "Finalizing File...");
  EXPECT_EQ(form.windowTitle().toStdString(), "Corvan");
  EXPECT_EQ(form.RepeatCount, 1);  // untouched
  EXPECT_FALSE(form.cmdOK->isVisibleTo(&form));
  EXPECT_EQ(form.NoClose, 1);
  form.close();
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());

  EXPECT_TRUE(form.HideStatus());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.NoClose, 0);

  form.ShowStatus("Working", "Corvan", 0);
  EXPECT_TRUE(form.cmdOK->isVisibleTo(&form));
  form.close();
  EXPECT_FALSE(form.isVisible());
}

TEST(Form7, ShowErrorLetsTheUserCloseAgain) {
  TForm7 form;
  form.ShowStatus("busy", "c", 1);
  form.ShowError("failed", "Error");
  EXPECT_EQ(form.NoClose, 0);
  EXPECT_TRUE(form.cmdOK->isVisibleTo(&form));
  form.close();
  EXPECT_FALSE(form.isVisible());
}

// A message of a window that runs modally (the PDO window's "XML" results)
// is kept above it and can be closed while that window blocks the others,
// and it closes with its window instead of staying behind the main window.
TEST(Form7, AMessageOfAModalWindowTakesInputAboveItAndClosesWithIt) {
  QWidget owner;
  owner.setObjectName("Owner");
  owner.resize(300, 200);
  TForm7 form;
  ui::ShowModal(&owner);
  ASSERT_TRUE(owner.isVisible());

  form.ShowErrorFor(&owner, "Save succesful", "XML");
  ASSERT_TRUE(form.isVisible());
  ASSERT_NE(form.windowHandle(), nullptr);
  EXPECT_EQ(form.windowHandle()->transientParent(), owner.windowHandle());
  // Through the window system, as the user's click comes: a window the
  // modal one blocks never gets it.
  QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.cmdOK->geometry().center());
  EXPECT_TRUE(test::WaitFor([&] { return !form.isVisible(); }));

  form.ShowErrorFor(&owner, "File not saved!", "XML");
  owner.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.windowHandle()->transientParent(), nullptr);

  // Let go, the window is its own again: the former owner's close takes
  // nothing with it, and a status that may not be closed stays anyway.
  form.ShowError("later", "Error");
  owner.show();
  owner.close();
  EXPECT_TRUE(form.isVisible());
  owner.show();
  form.ShowErrorFor(&owner, "XML", "XML");
  form.ShowStatus("Finalizing File...", "Please Wait", 1);
  owner.close();
  EXPECT_TRUE(form.isVisible());
  form.HideStatus();
}

// Only the message shown for a modal window goes with it: a later message
// that is not that window's (an engine error, a report, a status) is the
// message window's own again and is still there to be read when the modal
// window closes.
TEST(Form7, ALaterMessageNotForTheModalWindowStaysWhenItCloses) {
  QWidget owner;
  owner.resize(300, 200);
  TForm7 form;
  Form7 = &form;
  InstallMessageWindowSink();
  const auto uninstall = qScopeGuard([] {
    ui::SetMessageWindowSink(nullptr);
    Form7 = nullptr;
  });
  struct Later {
    const char* what;
    std::function<void()> show;
    std::string shown;
  };
  const Later cases[] = {
      {"ShowError", [&] { form.ShowError("Password not accepted by the chopper", "Error"); },
       "Password not accepted by the chopper"},
      {"a report", [] { ui::ShowInMessageWindow("timer event failed"); }, "timer event failed"},
      {"ShowStatus", [&] { form.ShowStatus("Working", "Corvan", 0); }, "Working"},
  };
  for (const Later& later : cases) {
    SCOPED_TRACE(later.what);
    ui::ShowModal(&owner);
    ASSERT_TRUE(owner.isVisible());
    form.ShowErrorFor(&owner, "Save succesful", "XML");
    ASSERT_EQ(form.windowHandle()->transientParent(), owner.windowHandle());
    // No longer the window's own message: it may stay above the window in
    // use, the modal one too, but does not go with it.
    later.show();
    owner.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.ShownText(), later.shown);
    form.HideStatus();
  }
  // A message for the window again after an ordinary one goes with it.
  ui::ShowModal(&owner);
  form.ShowError("engine", "Error");
  form.ShowErrorFor(&owner, "File not saved!", "XML");
  EXPECT_EQ(form.windowHandle()->transientParent(), owner.windowHandle());
  owner.close();
  EXPECT_FALSE(form.isVisible());
}

TEST(Form7, MessageWindowReportsGoToTheCurrentInstance) {
  TForm7 first, second;
  Form7 = &first;
  InstallMessageWindowSink();
  ui::ShowInMessageWindow("timer event failed");
  EXPECT_EQ(first.ShownText(), "timer event failed");
  Form7 = &second;  // replaced, as the program entry does
  ui::ShowInMessageWindow("again");
  EXPECT_EQ(second.ShownText(), "again");
  EXPECT_EQ(first.ShownText(), "timer event failed");
  ui::SetMessageWindowSink(nullptr);
  Form7 = nullptr;
}

// The small dialogs with no language loaded (their built-in English texts)
// and a working directory of their own; what they change is put back.
class SmallDialog : public ::testing::Test {
 protected:
  SmallDialog() {
    LanguageTexts.fill("");
    LanguageTextsLoaded = false;
    SetFilesDirectoryProvider([this] { return dir_.Path(); });
    test::Responder().Clear();
  }
  ~SmallDialog() override { SetFilesDirectoryProvider(nullptr); }

  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test::Saved<std::array<std::string, kLanguageTextCount>> texts_{LanguageTexts};
  test::Saved<bool> loaded_{LanguageTextsLoaded};
  test::Saved<ProgramConfig> config_{Config};
  test::Saved<std::uint8_t> longTimeout_{LongTimeout};  // read from the file too
  test::WorkDir dir_{false};
};

// A complete configuration file, written by hand: French (1), PEAK (2).
constexpr const char* kConfigFrench =
    "[Serial]\r\nComPort=1\r\n\r\n"
    "[Password]\r\nPassword=\r\n\r\n"
    "[Tester Advanced]\r\nSteps=20\r\nSamples=5\r\n\r\n"
    "[Language]\r\nLingua=1\r\n\r\n"
    "[Morebyte]\r\nMorebyte=0\r\n\r\n"
    "[Device]\r\nDevice=2\r\n\r\n"
    "[ComDevice]\r\nComDevice=0\r\n\r\n"
    "[Baudrate]\r\nBaudrate=4\r\n\r\n"
    "[Board]\r\nBoard=0\r\n\r\n"
    "[SegmentIxxat]\r\nSegment=0\r\n\r\n"
    "[IrqIxxat]\r\nSIrq=0\r\n\r\n"
    "[PannelIxxat]\r\nPannel=0\r\n\r\n"
    "[CanOpen]\r\nCanOpen=0\r\n\r\n"
    "[ForceRemoteProt]\r\nForceRemoteProt=0\r\n\r\n"
    "[VectorChn]\r\nVectorChn=0\r\n\r\n"
    "[VectorEF]\r\nVectorEF=0\r\n\r\n"
    "[LongTimeout]\r\nLongTimeout=0\r\n\r\n"
    "[Stop]\r\n";

using LangForm = SmallDialog;

TEST_F(LangForm, OkStoresTheChoiceOnly) {
  std::ofstream(dir_ / "config.wlx", std::ios::binary) << kConfigFrench;
  seams::LanguageIndex() = 0;
  TLangForm form;
  form.show();
  EXPECT_EQ(form.windowTitle().toStdString(), "Language Configuration");
  EXPECT_EQ(test::Text(&form, "LangGroup"), "Select Language");
  EXPECT_EQ(test::Text(&form, "Button1"), "&OK");
  EXPECT_EQ(test::Text(&form, "Button2"), "&Cancel");
  const char* items[] = {"English", "French", "German", "Other"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Items[i]->text().toStdString(), items[i]);
  EXPECT_EQ(form.ItemIndex(), 0);

  // Cancel changes nothing.
  form.Items[2]->setChecked(true);
  test::Click(&form, "Button2");
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(seams::LanguageIndex(), 0);

  // Opened again it shows the index in use; OK reads the file again (its
  // settings replace those changed in memory) and then takes the choice.
  form.show();
  EXPECT_EQ(form.ItemIndex(), 0);
  Config.BitRateIndex = 6;
  form.Items[2]->setChecked(true);
  test::Click(&form, "Button1");
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(seams::LanguageIndex(), 2);
  EXPECT_EQ(Config.BitRateIndex, 4);
  EXPECT_EQ(Config.DeviceIndex, 2);
  EXPECT_TRUE(test::Responder().Records().empty());
  // The texts shown stay, and the file is written at program end only.
  EXPECT_FALSE(LanguageTextsLoaded);
  EXPECT_EQ(Read("config.wlx"), kConfigFrench);
  form.show();
  EXPECT_EQ(form.ItemIndex(), 2);
  form.hide();

  // Any index above 3 is the user's own language.
  seams::LanguageIndex() = 7;
  form.show();
  EXPECT_EQ(form.ItemIndex(), 3);
  form.hide();
}

TEST_F(LangForm, OkWithoutAConfigurationFileWarnsAndLoadsTheDefaults) {
  Config.BitRateIndex = 6;
  TLangForm form;
  form.show();
  form.Items[1]->setChecked(true);
  test::Click(&form, "Button1");
  EXPECT_EQ(test::Responder().MessageTexts(),
            std::vector<std::string>{"File CONFIG.WLX is corrupted and will be rewritten"});
  EXPECT_EQ(Config.BitRateIndex, 0);  // the default
  EXPECT_EQ(seams::LanguageIndex(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.wlx"));
}

using EditForm = SmallDialog;

TEST_F(EditForm, EnterClosesAndTheCommentStays) {
  TEditForm form;
  form.show();
  EXPECT_EQ(form.windowTitle().toStdString(), " Corvan - Enter a Comment -");
  EXPECT_EQ(test::Text(&form, "Label1"), "Enter a Comment");
  EXPECT_EQ(test::Text(&form, "OkButton"), "Ok");
  const std::string longComment(40000, 'c');  // no length limit
  form.EdEdit->setText(QString::fromStdString(longComment));
  QTest::keyClick(form.EdEdit, Qt::Key_Return);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  form.show();
  EXPECT_EQ(test::Text(&form, "EdEdit"), longComment);
  test::Click(&form, "OkButton");
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
