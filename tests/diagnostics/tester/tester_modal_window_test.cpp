// The tester's modal windows driven by input that travels through the window
// system, as a user's does: there Qt drops every click a modal window blocks,
// so a block left behind after a window closes shows as a lost click.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <optional>

#include "diagnostics/language_appliers.h"
#include "diagnostics/tester/tester_hooks.h"
#include "foundation/language_texts.h"
#include "tests/diagnostics/tester/tester_windows_fixture.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

// A left click on `control`, handed to the window system at its place.
void UserClick(QWidget* control) {
  QWidget* top = control->window();
  ASSERT_NE(top->windowHandle(), nullptr);
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, control->mapTo(top, control->rect().center()));
}

// The close box of the window's frame.
void CloseBox(QWidget* window) { window->windowHandle()->close(); }

// Shows a top-level window and waits until the window system shows it.
void ShowForReal(QWidget* window) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

class TesterModalWindows : public test::TesterWindowsTest {
 protected:
  void SetUp() override {
    TesterWindowsTest::SetUp();
    QObject::connect(TestForm->ResetGraph, &QPushButton::clicked, [this] { ++resetClicks_; });
    TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "SPEED");
    ShowForReal(TestForm);
  }

  // Whether a user's click on the tester's Reset button reaches it.
  bool TesterTakesAClick() {
    const int before = resetClicks_;
    UserClick(TestForm->ResetGraph);
    return resetClicks_ == before + 1;
  }

  int resetClicks_ = 0;
};

TEST_F(TesterModalWindows, ClosingTheGraphOrTheSettingsLiftsTheirBlock) {
  struct Case {
    const char* what;
    QPushButton* (*opener)();
    QWidget* (*window)();
    void (*close)();
  };
  const Case cases[] = {
      {"graph, its Close button", [] { return TestForm->EnlargeButton; }, []() -> QWidget* { return GraphForm; },
       [] { UserClick(GraphForm->TestClose); }},
      {"graph, the close box", [] { return TestForm->EnlargeButton; }, []() -> QWidget* { return GraphForm; },
       [] { CloseBox(GraphForm); }},
      {"settings, Cancel", [] { return TestForm->Button1; }, []() -> QWidget* { return TestAdvanced; },
       [] { UserClick(TestAdvanced->Cancel_Button); }},
      {"settings, the close box", [] { return TestForm->Button1; }, []() -> QWidget* { return TestAdvanced; },
       [] { CloseBox(TestAdvanced); }},
  };
  // Twice round: a window closed once opens modal again.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      UserClick(c.opener());
      QWidget* window = c.window();
      ASSERT_TRUE(window->isVisible());
      EXPECT_EQ(QApplication::activeModalWidget(), window);
      EXPECT_EQ(window->windowHandle()->transientParent(), TestForm->windowHandle());
      EXPECT_FALSE(TesterTakesAClick());

      c.close();
      ASSERT_FALSE(window->isVisible());
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
      EXPECT_TRUE(TesterTakesAClick());
    }
  }
}

TEST_F(TesterModalWindows, TheLimitDialogStaysAboveTheGraphAndBlocksItWhileOpen) {
  UserClick(TestForm->EnlargeButton);
  ASSERT_TRUE(GraphForm->isVisible());
  UserClick(GraphForm->AutoMaxCheckBox1);
  ASSERT_TRUE(GraphForm->ChangeMaxButton->isEnabled());

  UserClick(GraphForm->ChangeMaxButton);
  ASSERT_TRUE(ChangeValueForm->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), ChangeValueForm);
  EXPECT_EQ(ChangeValueForm->windowHandle()->transientParent(), GraphForm->windowHandle());
  // A click on the graph meanwhile is not taken: the dialog is still the one to answer.
  UserClick(GraphForm->Bgo);
  EXPECT_TRUE(GraphForm->Running());
  ChangeValueForm->Edit1->setText("250");
  UserClick(ChangeValueForm->BitBtn1);
  ASSERT_FALSE(ChangeValueForm->isVisible());
  EXPECT_EQ(GraphForm->Chart1->Maximum(ChartAxis::Left), 250);

  // Back to the graph alone: it takes clicks again, the tester not yet.
  EXPECT_EQ(QApplication::activeModalWidget(), GraphForm);
  UserClick(GraphForm->Bgo);
  EXPECT_FALSE(GraphForm->Running());
  EXPECT_FALSE(TesterTakesAClick());
  CloseBox(GraphForm);
  EXPECT_TRUE(GraphForm->Running());  // closing resumes
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(TesterTakesAClick());
}

// The limit dialog asked again and again, the value typed straight away each
// time: whichever way it was left last time, its field has the keyboard and
// the limit shown gives way to the typed one.
TEST_F(TesterModalWindows, TheLimitDialogTakesTheTypedValueAtEveryOpening) {
  UserClick(TestForm->EnlargeButton);
  ASSERT_TRUE(GraphForm->isVisible());
  UserClick(GraphForm->AutoMaxCheckBox1);
  enum class Leaving { OkButton, CancelButton, CloseBox, EnterKey };
  struct Round {
    const char* typed;
    Leaving leaving;
    double maximum;  // the left axis's maximum afterwards
  };
  const Round rounds[] = {{"250", Leaving::OkButton, 250},
                          {"300", Leaving::CancelButton, 250},
                          {"350", Leaving::CloseBox, 250},
                          {"400", Leaving::OkButton, 400},
                          {"450", Leaving::EnterKey, 450}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.typed);
    UserClick(GraphForm->ChangeMaxButton);
    ASSERT_TRUE(ChangeValueForm->isVisible());
    ASSERT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == ChangeValueForm; }));
    test::TypeInto(ChangeValueForm, round.typed);
    EXPECT_EQ(test::Text(ChangeValueForm, "Edit1"), round.typed);
    switch (round.leaving) {
      case Leaving::OkButton: UserClick(ChangeValueForm->BitBtn1); break;
      case Leaving::CancelButton: UserClick(ChangeValueForm->BitBtn2); break;
      case Leaving::CloseBox: CloseBox(ChangeValueForm); break;
      case Leaving::EnterKey: test::PressKeyIn(ChangeValueForm, Qt::Key_Return); break;
    }
    ASSERT_FALSE(ChangeValueForm->isVisible());
    EXPECT_EQ(GraphForm->Chart1->Maximum(ChartAxis::Left), round.maximum);
  }
  CloseBox(GraphForm);
}

// The save dialog takes the activation while the recording starts and gives
// it back afterwards; the tester must not come back as if nothing were recorded.
class SaveDialogStandIn : public ui::AutoResponder {
 public:
  std::optional<std::filesystem::path> OnFile(const ui::FileRequest& request) override {
    QWidget dialog(nullptr, Qt::Dialog);
    dialog.setWindowTitle("Save As");
    dialog.show();
    dialog.activateWindow();
    EXPECT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &dialog; }));
    dialog.hide();
    return AutoResponder::OnFile(request);
  }
};

TEST_F(TesterModalWindows, ARecordingKeepsItsControlsWhenTheSaveDialogGivesTheWindowBack) {
  // The program's texts, which empty the recording label on every activation.
  struct HooksBack {
    TesterHooks saved = TesterWindowHooks();
    ~HooksBack() { TesterWindowHooks() = saved; }
  } hooksBack;
  TesterWindowHooks().SetTextsTestForm = &SetTextsTestForm;
  engine::InstallWindowOperations();
  ControllerConnected.store(1);
  SdoSession.store(1);
  TesterList.assign(2, ParameterRecord{});
  TesterList[0].Name = "SPEED";
  TesterItemCount = 1;
  TesterLoaded.store(1);
  TestForm->FillTesterItemList();
  TestForm->activateWindow();
  ASSERT_TRUE(test::WaitFor([] { return TestForm->isActiveWindow(); }));
  ASSERT_TRUE(TestForm->Test1Grid->isEnabled());

  test::WorkDir dir(false);
  SaveDialogStandIn saveDialog;
  saveDialog.QueueFile(dir.Path() / "rec.csv");
  {
    struct ResponderBack {
      ~ResponderBack() { ui::SetResponder(&test::Responder()); }
    } responderBack;
    ui::SetResponder(&saveDialog);
    UserClick(TestForm->StartRecordButton);
  }
  ASSERT_TRUE(TestForm->Recorder().TesterRecording.load());
  TestForm->activateWindow();
  ASSERT_TRUE(test::WaitFor([] { return TestForm->isActiveWindow(); }));
  test::Pump();

  EXPECT_FALSE(TestForm->Test1Grid->isEnabled());
  EXPECT_FALSE(TestForm->TestPrn->isEnabled());
  EXPECT_FALSE(TestForm->StartRecordButton->isEnabled());
  EXPECT_TRUE(TestForm->StopRecordButton->isEnabled());
  EXPECT_TRUE(TestForm->RecLabelCtl->isVisible());
  EXPECT_EQ(test::Text(TestForm, "RecLabel"), std::string(BuiltInLanguageText(TxtRecordingData)));

  UserClick(TestForm->StopRecordButton);
  EXPECT_FALSE(TestForm->Recorder().TesterRecording.load());
  EXPECT_TRUE(TestForm->Test1Grid->isEnabled());
  EXPECT_TRUE(TestForm->TestPrn->isEnabled());
}

}  // namespace
