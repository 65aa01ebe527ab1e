/*
 * Tests of the main window itself: its controls, menus and timers as built, the shared state the
 * constructor sets, the resize rule that spreads the bottom buttons, the reduction to a frameless
 * strip in Multi Window mode, activation with its alarm table, and closing. MainFormTest builds a
 * fresh TMainForm for each test after closing the alarm table and clearing the shared flags;
 * ReduceFormTest adds a parameter window and the window directory so a function window can be
 * visible. The small free helpers the window uses (TogliVuoti, WorkingDirectoryText, FitLabelFont)
 * and the help viewer are tested alone.
 */
#include "core/windows/main_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <memory>
#include <vector>

#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/windows/form7.h"
#include "core/windows/help_viewer.h"
#include "foundation/alarm_table.h"
#include "parameters/param_form.h"
#include "platform/os/paths.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"
#include "wiring/window_directory_install.h"

namespace {

class MainFormTest : public ::testing::Test {
 protected:
  // The alarm table and its flags are shared between tests, so they are closed and cleared before
  // each new window is built.
  void SetUp() override {
    AlarmTable().Close();
    AlarmTableOpen = AlarmTableFailed = MainReduced = 0;
    test::Responder().Clear();
    form = std::make_unique<TMainForm>();
  }
  void TearDown() override {
    // The window is destroyed before the timer thread is stopped; its constructor creates
    // MainTimerThread (see ConstructorSetsTheSharedState).
    form.reset();
    StopMainTimerThread();
  }
  // The constructor records the working directory.
  test::Saved<NextMsg> workingDirectory_{WorkingDirectory};
  test::Saved<TForm7*> messageWindow_{Form7};
  std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, ControlsStartAsDesigned) {
  struct Control {
    const char* name;
    bool enabled;
    bool hidden;
    const char* hint;
  };
  const Control controls[] = {
      {"Apri1Button", true, false, "Verify Parameters"},
      {"Save1Button", true, false, "Save Parameters"},
      {"StaccaDevice", false, false, nullptr},
      {"ComPort1Button", true, false, nullptr},
      {"Password1Button", true, false, nullptr},
      {"SetNodeButton", false, false, nullptr},
      {"ParameterButton", true, false, nullptr},
      {"PcTestButton", true, false, nullptr},
      {"AlLogButton", true, false, nullptr},
      {"MotorAcq", false, false, "Motor Autotuning"},
      {"SensAcq", false, false, "Sensor Autoteaching"},
      {"FluxMap", false, false, "Flux Acquisition"},
      {"RMenu", false, true, "RMenu"},
      {"cmdPdoMapping", false, true, nullptr},
      {"CanControl", false, false, "CanModule"},
      {"ReplyTrace", false, true, "Replay trace"},
      {"SwDownload", false, false, nullptr},
      {"KvBackToBack", true, true, "Flux Acquisition"},
      {"TrbButton", true, true, "Trouble Shooting"},
      {"StartButton", false, false, nullptr},
      {"StopButton", false, false, nullptr},
      {"ExitButton", true, false, nullptr},
      {"PanelMain", true, false, nullptr},
      {"PanelSN", true, true, nullptr},
      {"PanelIxxat", true, true, nullptr},
      {"DBMemoAlarms", true, true, nullptr},
      {"Logo", true, true, nullptr},
      {"PanelSlip", true, true, nullptr},
  };
  std::vector<QImage> pictures;
  // Each control is looked up by object name, then its enabled and hidden states and, where given,
  // its tool tip are checked.
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* w = test::Find(form.get(), c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(w->isHidden(), c.hidden);
    if (c.hint) {
      EXPECT_EQ(w->toolTip().toStdString(), c.hint);
    }
    // Every tool button must have the standard size, no caption, a tool tip and its own picture.
    if (auto* b = qobject_cast<QToolButton*>(w)) {
      // 35 x 35 with a picture of its own and a tool tip, no words.
      EXPECT_EQ(b->size(), QSize(35, 35));
      EXPECT_TRUE(b->text().isEmpty());
      EXPECT_FALSE(b->toolTip().isEmpty());
      const QImage picture = b->icon().pixmap(24, 24).toImage();
      ASSERT_FALSE(picture.isNull());
      // Each picture is compared with all the ones before it, so any two tool buttons sharing a
      // picture fail.
      for (const QImage& other : pictures) EXPECT_NE(picture, other);
      pictures.push_back(picture);
    }
  }
  EXPECT_EQ(test::Text(form.get(), "ConLabel"), "NOT CONNECTED");
  EXPECT_EQ(test::Text(form.get(), "StartButton"), " &Start");
  EXPECT_EQ(test::Text(form.get(), "StopButton"), " S&top");
  EXPECT_EQ(test::Text(form.get(), "ExitButton"), "&Exit");
  EXPECT_TRUE(form->AlLabel->font().bold());

  // Menus: the items that start disabled or hidden.
  EXPECT_FALSE(form->SetNode1->isEnabled());
  EXPECT_FALSE(form->Start1->isEnabled());
  EXPECT_FALSE(form->Stop1->isEnabled());
  EXPECT_FALSE(form->Txfromfile1->isVisible());
  EXPECT_FALSE(form->DwlDef->isVisible());
  EXPECT_FALSE(form->Extras1->menuAction()->isVisible());
  EXPECT_FALSE(form->Extras1->menuAction()->isEnabled());
  EXPECT_FALSE(form->Client->isVisible());
  EXPECT_EQ(form->PcTest->text().toStdString(), "Tester    ");

  // Timers: none runs before the window is shown; the remote protocol's
  // state-machine timer waits for the protocol to take over.
  struct Timer {
    FormTimer* timer;
    int interval;
    bool active;
  };
  // Each timer's interval is fixed at construction, and none is running yet.
  const Timer timers[] = {{form->OutTimer, 500, false},
                          {form->TxTimer, 5, false},
                          {form->RxTimer1, 5, false},
                          {form->TimerInfoBus, 200, false},
                          {form->Timer100ms, 100, false}};
  for (const Timer& t : timers) {
    SCOPED_TRACE(t.timer->objectName().toStdString());
    EXPECT_EQ(t.timer->interval(), t.interval);
    EXPECT_EQ(t.timer->isActive(), t.active);
  }
  // Showing the window starts only the 100 ms timer among those checked here.
  form->show();
  EXPECT_TRUE(form->Timer100ms->isActive());
  // As the user first sees it, with a picture to look at.
  test::Pump();
  test::CheckLayout(form.get(), "MainWindow");
}

// The constructor reads Form7 and neither creates a TForm7 nor assigns the global, whether Form7
// is null or set.
TEST(MainFormMessageWindow, OnlyTheProgramEntryCreatesIt) {
  // One message window, the program entry's: a main window made without it
  // neither makes one nor points the global at one of its own.
  test::Saved<TForm7*> messageWindow(Form7);
  test::Saved<NextMsg> workingDirectory(WorkingDirectory);
  Form7 = nullptr;
  {
    TMainForm form;
    EXPECT_EQ(Form7, nullptr);
    EXPECT_EQ(form.findChild<TForm7*>(), nullptr);
  }
  TForm7 entrys;
  Form7 = &entrys;
  {
    TMainForm form;
    EXPECT_EQ(Form7, &entrys);
    EXPECT_EQ(form.findChild<TForm7*>(), nullptr);
  }
  StopMainTimerThread();
}

TEST_F(MainFormTest, ConstructorSetsTheSharedState) {
  // Every menu's parameter count starts at 255.
  for (std::uint16_t count : MenuParameterCount) EXPECT_EQ(count, 255);
  EXPECT_EQ(WorkingDirectory.Text, os::CurrentDirectory().string());
  ASSERT_NE(MainTimerThread, nullptr);
  EXPECT_EQ(MainTimerThread->Interval.load(), 10);
  // The timer thread exists but is suspended, with a 10 ms interval, until something resumes it.
  EXPECT_TRUE(MainTimerThread->Suspended());
  EXPECT_EQ(MainTimerThread->Running.load(), 0);
  EXPECT_EQ(help::ContextOf(form.get()), 23);
  EXPECT_EQ(help::ContextOf(form->File1), 2);
  EXPECT_EQ(help::ContextOf(form->Help1), 2);
  EXPECT_EQ(help::ContextOf(form->DBMemoAlarms), 24);
  // A control with no help context of its own takes its window's.
  EXPECT_EQ(help::ContextOf(form->ConLabel), 23);  // from its window
}

TEST(WorkingDirectoryText, LinuxForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"/home/tech", "/home/tech"}, {"/home/tech/", "/home/tech"}, {"/data/./corvan//", "/data/corvan"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(WorkingDirectoryText(in), out) << in;
}

TEST_F(MainFormTest, ResizeKeepsTheWidthAndSpreadsTheButtons) {
  form->show();
  struct Case {
    int width;
    int expectedWidth;
    int start, stop, exit;
  };
  // The expected positions fit g = (width - 360) / 4 with start = g, stop = 2g + 120 and exit = 3g
  // + 240; for 1000, g = 160 gives 160, 440 and 720. Widths below 800 become 800.
  const Case cases[] = {
      {700, 800, 110, 340, 570},   // too narrow: made 800 wide
      {800, 800, 110, 340, 570},
      {803, 803, 110, 340, 570},   // (803 - 360) / 4 truncated
      {1000, 1000, 160, 440, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    form->resize(c.width, 559);
    test::Pump();
    EXPECT_EQ(form->width(), c.expectedWidth);
    EXPECT_EQ(form->StartButton->x(), c.start);
    EXPECT_EQ(form->StopButton->x(), c.stop);
    EXPECT_EQ(form->ExitButton->x(), c.exit);
  }
}

class ReduceFormTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // A function window is needed because reduction happens only while one is visible.
    ParamForm = new TParamForm();
    InstallWindowDirectory();
    form->show();
    form->resize(800, 559);
    test::Pump();
  }
  void TearDown() override {
    UninstallWindowDirectory();
    delete ParamForm;
    ParamForm = nullptr;
    MainFormTest::TearDown();
  }
  bool Reduced() const {
    // Where the frameless strip lies is known once the frame it had is gone.
    test::Pump();
    // Reduced: a frameless, always-on-top strip 85 high at the top of the screen, with the main
    // panel hidden and the strip panel shown.
    return MainReduced == 1 && form->height() == 85 && form->PanelMain->isHidden() && !form->PanelSlip->isHidden() &&
           form->y() == 0 && (form->windowFlags() & Qt::WindowStaysOnTopHint) &&
           (form->windowFlags() & Qt::FramelessWindowHint);
  }
  bool Full() const {
    // Full: the height saved before reducing, 559, with the main panel back and no strip flags.
    return MainReduced == 0 && form->height() == 559 && !form->PanelMain->isHidden() && form->PanelSlip->isHidden() &&
           !(form->windowFlags() & Qt::WindowStaysOnTopHint) && !(form->windowFlags() & Qt::FramelessWindowHint);
  }
};

TEST_F(ReduceFormTest, ReducesOnlyInMultiWindowModeWithAFunctionWindowShown) {
  // Multi Window unchecked: never reduced.
  ParamForm->show();
  // ReduceForm(true) with Multi Window unchecked leaves the window full even with a function
  // window shown.
  form->ReduceForm(true);
  EXPECT_TRUE(Full());

  // Checked, but no function window visible: not reduced.
  form->MultiWindowsClick();
  ParamForm->hide();
  form->ReduceForm(true);
  EXPECT_TRUE(Full());

  // Checked with the parameter window shown: two calls reduce once and keep
  // the full height once.
  ParamForm->show();
  form->ReduceForm(true);
  EXPECT_TRUE(Reduced());
  // The height is saved once, on the first reduction; the second call must not overwrite it with
  // the strip's 85.
  EXPECT_EQ(SavedMainHeight, 559);
  form->ReduceForm(true);
  EXPECT_TRUE(Reduced());
  EXPECT_EQ(SavedMainHeight, 559);
  EXPECT_TRUE(form->isVisible());

  // ReduceForm(false) restores the saved height and flags and keeps the window visible.
  form->ReduceForm(false);
  EXPECT_TRUE(Full());
  EXPECT_TRUE(form->isVisible());
}

TEST_F(ReduceFormTest, TrueWithMultiWindowUncheckedRestoresAReducedWindow) {
  form->MultiWindowsClick();
  ParamForm->show();
  form->ReduceForm(true);
  ASSERT_TRUE(Reduced());
  form->MultiWindowsClick();  // unchecked again
  // With Multi Window unchecked, ReduceForm(true) restores a window that is still reduced.
  form->ReduceForm(true);
  EXPECT_TRUE(Full());
}

TEST_F(MainFormTest, MenuChecksToggle) {
  EXPECT_FALSE(form->MultiWindows->isChecked());
  test::Click(form.get(), "MultiWindows");
  EXPECT_TRUE(form->MultiWindows->isChecked());
  // Clicking the item toggles it and so does calling its handler directly, so both paths are
  // checked.
  form->MultiWindowsClick();
  EXPECT_FALSE(form->MultiWindows->isChecked());
  test::Click(form.get(), "MemoPosition");
  EXPECT_TRUE(form->MemoPosition->isChecked());
  form->MemoPositionClick();
  EXPECT_FALSE(form->MemoPosition->isChecked());
}

TEST_F(MainFormTest, ActivationSetsCaptionAndOpensTheAlarmTable) {
  test::WorkDir dir;  // with the sample table
  WorkingDirectory.Text = dir.Path().string();
  // Activation sets the caption, opens the alarm table from the working directory and shows the
  // first record's description.
  form->FormActivate();
  EXPECT_EQ(form->windowTitle().toStdString(), " Corvan 2.13");
  EXPECT_EQ(AlarmTableOpen, 1);
  EXPECT_EQ(AlarmTableFailed, 0);
  EXPECT_EQ(AlarmTable().Value("ITEM_NAME"), "NO ALARM");
  EXPECT_EQ(form->DBMemoAlarms->toPlainText().toStdString(),
            "No alarm is present.\nThe controller works normally.");

  // Activated again: the open table goes back to its first record.
  AlarmTable().Next();
  form->FormActivate();
  EXPECT_EQ(AlarmTable().Value("ITEM_NAME"), "NO ALARM");
  EXPECT_EQ(AlarmTableOpen, 1);
}

TEST_F(MainFormTest, MissingAlarmTableOnlySetsTheFlags) {
  // An empty working directory, with no alarm table.
  test::WorkDir dir(false);  // empty
  WorkingDirectory.Text = dir.Path().string();
  form->show();
  form->FormActivate();
  EXPECT_EQ(AlarmTableOpen, 0);
  EXPECT_EQ(AlarmTableFailed, 1);
  // The failure is only recorded in the flags: no message is shown and the alarm text stays empty.
  EXPECT_TRUE(test::Responder().Records().empty());
  EXPECT_TRUE(form->DBMemoAlarms->toPlainText().isEmpty());
}

TEST_F(MainFormTest, ExitRunsTheShutdownAndCloses) {
  // Static because the replacement shutdown is a lambda with no captures, and such a lambda can
  // reach only static variables.
  static int shutdowns = 0;
  shutdowns = 0;
  const ShutdownFunction saved = MainCloseShutdown;
  MainCloseShutdown = [] {
    ++shutdowns;
    StopMainTimerThread();
  };
  int closed = 0;
  form->SetOnClosed([&] { ++closed; });
  form->show();
  // The Exit button runs the shutdown once, then closes the window, which calls the close
  // callback.
  test::Click(form.get(), "ExitButton");
  MainCloseShutdown = saved;
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(MainTimerThread, nullptr);
}

// The remote protocol's 5 ms receive timer runs from the engine's hand-over
// until the connection ends, as its reply and send timers do.
TEST_F(MainFormTest, ConnectionEndStopsTheRemoteProtocolTimers) {
  for (FormTimer* t : {form->RxTimer1, form->TxTimer, form->OutTimer}) t->SetEnabled(true);
  // A communication error ends the connection, and with it the remote protocol's receive, send and
  // reply timers.
  CanFrontEnd::CommunicationError(1, 0);
  for (FormTimer* t : {form->RxTimer1, form->TxTimer, form->OutTimer}) {
    SCOPED_TRACE(t->objectName().toStdString());
    EXPECT_FALSE(t->isActive());
  }
  // The error also changes the engine's connection variables, so they are reset for the following
  // tests.
  ResetEngineStateForTesting();  // the connection's variables it reset
}

TEST_F(MainFormTest, ExitMenuItemCloses) {
  form->show();
  test::Click(form.get(), "Exit1");
  EXPECT_FALSE(form->isVisible());
  // With the shutdown not replaced, closing from the menu ends with the timer thread gone.
  EXPECT_EQ(MainTimerThread, nullptr);  // the default shutdown deletes it
}

TEST(TogliVuoti, RemovesLeadingBlanksKeepingOneOfAnAllBlankText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"   ", " "}, {" ", " "}, {"  word x", "word x"}, {"word ", "word "}, {"a", "a"}, {"\tx", "\tx"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(TogliVuoti(in), out) << '"' << in << '"';
}

TEST(TogliVuoti, PointerFormGivesUnknownForNothing) {
  const std::string empty, blanks = "  ", word = "  ACE2";
  // A null pointer or an empty text gives "UNKNOWN", while blanks give a single space as in the
  // value form.
  EXPECT_EQ(TogliVuotiP(nullptr), "UNKNOWN");
  EXPECT_EQ(TogliVuotiP(&empty), "UNKNOWN");
  EXPECT_EQ(TogliVuotiP(&blanks), " ");
  EXPECT_EQ(TogliVuotiP(&word), "ACE2");
}

TEST(FitLabelFont, ShrinksUntilTheLabelFits) {
  QLabel label;
  struct Case {
    std::string text;
    // The font shrinks until the label fits, stopping at 6 points; a short text fits at the
    // 12-point start and a text too long for any size stops at 6.
    int expected;  // 0: anything from 7 to 11 at which the label just fits
  };
  const Case cases[] = {{"ACE2", 12}, {std::string(200, 'W'), 6}, {"COMBI SX 48V 500A TRAC", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A starting size of 3 points shows that the function sets the size itself rather than only
    // shrinking the current one.
    label.setFont(QFont(label.font().family(), 3));
    label.setText(QString::fromStdString(c.text));
    FitLabelFont(&label, 173);
    const int size = label.font().pointSize();
    if (c.expected) {
      EXPECT_EQ(size, c.expected);
    } else {
      EXPECT_GT(size, 6);
      EXPECT_LT(size, 12);
      EXPECT_LE(label.sizeHint().width(), 173);
      // A label one point larger must not fit, so the size found is the largest that fits.
      QLabel bigger(label.text());
      bigger.setFont(QFont(label.font().family(), size + 1));
      EXPECT_GT(bigger.sizeHint().width(), 173);
    }
  }
}

TEST(HelpViewer, OpensTheContextPageAndStaysInTheHelpFolder) {
  help::SetHelpFolder(test::DataDir() / "help");
  struct Case {
    int context;
    const char* page;
  };
  const Case cases[] = {{23, "context_23.html"}, {2, "context_2.html"}, {24, "context_24.html"},
                        {12, "context_12.html"}, {0, "index.html"}, {999, "index.html"}};
  // Each context opens its own page; 0 and 999 fall back to index.html.
  for (const Case& c : cases) EXPECT_EQ(help::PageFor(c.context).filename(), c.page) << c.context;

  help::ShowContext(23);
  ASSERT_NE(help::Viewer(), nullptr);
  QTextBrowser* browser = help::Viewer()->Browser();
  EXPECT_TRUE(browser->source().toLocalFile().endsWith("context_23.html"));
  EXPECT_TRUE(browser->toPlainText().contains("The main window"));

  // A link out of the folder or off the machine is not followed.
  Q_EMIT browser->anchorClicked(QUrl("../../CMakeLists.txt"));
  Q_EMIT browser->anchorClicked(QUrl("https://example.com/"));
  EXPECT_TRUE(browser->source().toLocalFile().endsWith("context_23.html"));
  Q_EMIT browser->anchorClicked(QUrl("index.html"));
  EXPECT_TRUE(browser->source().toLocalFile().endsWith("index.html"));
  help::Viewer()->hide();
  // The folder is cleared so later tests do not use these pages.
  help::SetHelpFolder({});
}

}  // namespace
