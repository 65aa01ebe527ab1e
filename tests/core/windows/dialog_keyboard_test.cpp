// Every dialog and small window a technician opens, opened twice as the
// technician opens it and driven by keys alone, the keys going wherever the
// keyboard is: at each opening the keyboard is in the first input, with its
// start text selected; typed text replaces that text; Tab moves on and
// Shift+Tab comes back; Return does the dialog's default; Escape closes a
// dialog that has a cancel or close button; nothing of the last opening is
// shown again; and what follows the default action within the same opening
// (a second value, a value after a refusal, Ctrl+A, a held Return) does what
// the technician meant. A dialog joins the table by one row (see Row), and a
// window the program creates that takes the keyboard and has no row fails
// EveryWindow.TakingTheKeyboardHasARow.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "app/project_entry.h"
#include "tests/app/whole_program_fixture.h"
#include "bench/kv_bench_hooks.h"
#include "bench/test_btb_form.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "core/access/access_rules.h"
#include "core/can/front_end_seams.h"
#include "core/engine/request_secrets.h"
#include "core/engine/default_table_ops.h"
#include "core/engine/engine_records.h"
#include "core/engine/connection_engine.h"
#include "core/engine/main_globals.h"
#include "core/engine/parameter_view.h"
#include "core/engine/parameter_editing.h"
#include "core/windows/change_form.h"
#include "core/remote/remote_session.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/edit_form.h"
#include "core/windows/lang_form.h"
#include "core/windows/latency_form.h"
#include "core/windows/pass_form.h"
#include "core/windows/profile_seams.h"
#include "core/windows/set_node_form.h"
#include "diagnostics/bus_tools/free_msg_form.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/firmware/sw_download_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "diagnostics/service/eeprom_range_form.h"
#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/live_chart.h"
#include "parameters/default_table_window.h"
#include "parameters/main_window_link.h"
#include "parameters/param_form.h"
#include "parameters/value_dialogs.h"
#include "foundation/client_profiles.h"
#include "foundation/config_file.h"
#include "foundation/default_table_model.h"
#include "foundation/language_texts.h"
#include "foundation/text_file.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/wheel.h"
#include "tests/core/windows/command_window_fixture.h"
#include "tests/support/window_test.h"
#include "tuning/tuning_frame.h"
#include "tests/support/saved_state.h"
#include "tests/support/work_dir.h"
#include "wiring/install_bench.h"
#include "wiring/install_canopen_panel.h"
#include "wiring/install_download_update.h"
#include "wiring/install_tuning_windows.h"
#include "wiring/parameter_window_links.h"

namespace dialog_keyboard_test {

// Keys in a row's script besides the characters typed. HeldEnter is Return
// held down: its press, three repeats of the key and its release.
const std::string Tab = "\t", ShiftTab = "\x14", Enter = "\n", Escape = "\x1b", Up = "\x11", Down = "\x12",
                  Right = "\x13", CtrlA = "\x01", HeldEnter = "\x0e";
// Return's key code on an X server, which the window system's own key events carry.
constexpr std::uint32_t kReturnScanCode = 36;

class DialogKeyboard;

// What follows within the same opening: more keys, then what must hold.
struct Step {
  std::string keys;
  std::function<void(DialogKeyboard&)> check{};
};

// One dialog of the table, written with designated initializers; a field
// left out takes its default.
struct Row {
  const char* dialog = "";  // as a failure names it
  // The window that opens.
  std::function<QWidget*()> window{};
  // Once, before the first opening: what the row starts from, so that it
  // does not depend on what the rows before it left (optional).
  std::function<void(DialogKeyboard&)> setUp{};
  // Once, after the second opening: puts back what setUp changed beyond the
  // row's own window, for the rows after it (optional).
  std::function<void(DialogKeyboard&)> tearDown{};
  // Brings the program to where the technician opens the dialog (optional).
  std::function<void(DialogKeyboard&)> prepare{};
  // Opens it as the technician does: one command or click. It may run the
  // dialog modally and return only once the dialog has closed.
  std::function<void(DialogKeyboard&)> open{};
  // The control that holds the keyboard at each opening.
  const char* firstInput = "";
  // The text it starts with at each opening, all of it selected; null for a
  // control without text (or whose text the row does not fix).
  const char* startText = nullptr;
  // Its text at the second opening where that is the one typed at the first
  // (null: the start text again).
  const char* startTextAgain = nullptr;
  // A result text that must be blank at each opening (null: none).
  const char* blankAtOpening = nullptr;
  // Where Tab takes the keyboard from the first input (Shift+Tab must bring
  // it back); null where the row does not check it.
  const char* tabTo = nullptr;
  // Then, by keys alone: characters are typed, Tab, Enter, Escape and the
  // arrows pressed, each sent to whatever holds the keyboard.
  std::string keys;
  // The keys leave the window closed; otherwise it must still be open, and
  // Escape must close it after where `escapeCloses` (a window without a
  // cancel or close button is closed by its title bar).
  bool closes = true;
  bool escapeCloses = true;
  // The window that holds the keyboard again once the window has closed:
  // the technician goes on there without a click (optional).
  std::function<QWidget*(DialogKeyboard&)> keyboardBackTo{};
  // What must hold once the keys are done, at each opening (optional).
  std::function<void(DialogKeyboard&)> after{};
  // What follows the keys in the same opening, each step's keys sent where
  // the keyboard is and then checked (optional; before Escape closes it).
  std::vector<Step> then{};
};

std::string Named(const QWidget* w) { return w ? w->objectName().toStdString() : std::string("(nothing)"); }

class DialogKeyboard : public commands_test::CommandWindows, public ::testing::WithParamInterface<bool> {
 public:
  QWidget* Main() { return form.get(); }
  using CommandWindows::Connected;
  using CommandWindows::OpenByCommand;

  void SetUp() override {
    CommandWindows::SetUp();
    // The modal windows run as they do for the technician; a row that stops
    // early still closes its window, so nothing waits for ever.
    commands::SetModalRunner(nullptr);
    Own(ChangeForm);
    Own(PassForm);
    Own(LangForm);
    Own(SetNodeForm);
    Own(EditForm);
    Own(FClientConnection);
    Own(FLatencyTask);
    Own(FrmDefault);
    Own(FormChangeNumValue);
    Own(PTabForm);
    Own(InsertValue);
    Own(EEpSaveR);
    Own(FTestBTB);
    Own(FChangeWheel);
    Own(FCanOpenFreeMsg);
    Own(FReplyTrace);
    Own(GraphForm);
    Own(ChangeValueForm);
    Own(FRemoteConnection);
    Own(FCheckUpdates);
    commands_test::LinkWindowOnLoopback();
    InstallCanOpenPanel();
    InstallBenchWindows();
    wheel = std::make_unique<ui::Wheel>();
    wheel->setObjectName("Wheel");
    wheel->setRange(0, 100);
    wheel->setValue(20);
    InstallParameterWindowLinks();
    InstallTuningWindows();
    InstallDownloadAndUpdate();
    LanguageTexts[TxtPasswordMismatch] = "PASSWORD MISMATCH";
    ResetEngineRecordsForTesting();
    ResetParameterEditingForTesting();
    for (auto& m : MenuAccess) m = {true, true};
    SdoSession.store(1);
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != form.get()) w->hide();
    wheel.reset();
    UninstallBenchWindows();
    UninstallCanOpenPanel();
    UninstallTuningWindows();
    UninstallDownloadAndUpdate();
    UninstallParameterWindowLinks();
    ResetParameterEditingForTesting();
    ResetEngineRecordsForTesting();
    CommandWindows::TearDown();
    Access.Reset();
  }

  // The wheel the wheel dialog edits, as a test panel's.
  std::unique_ptr<ui::Wheel> wheel;

  // What the rows change beyond the fixture's own, put back after the test.
  test::Saved<std::array<MenuAccessPair, 15>> menuAccess_{MenuAccess};
  test::Saved<std::uint8_t> selectedNode_{SelectedNode};
  test::Saved<std::uint8_t> selectedSubNode_{SelectedSubNode};
  test::Saved<std::uint32_t> hourMeter2_{HourMeter2Value};

  // The parameter window open on a read list: a number and a table.
  void ParameterWindowWithAList() {
    if (ParamForm->isVisible()) {
      // The technician clicks in it once it is back and holds the keyboard.
      // A click sent sooner, before the window system has even shown it,
      // would open a window that its own late activation then covers.
      EXPECT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == ParamForm; }))
          << "the keyboard is in " << Named(QApplication::activeWindow());
      return;
    }
    OpenByCommand("Parameter", ParamForm);
    ReadTheList();
  }

  // The list as a read leaves it: the number at 10, the table 11, 22, 33.
  static void ReadTheList() {
    const ParameterRecord number = commands_test::MaxSpeedNumber();
    ParameterRecord table = number;
    table.Kind = ParamKind::Table;
    table.Name = "CURVE";
    table.TableLength = 3;
    table.TableValues = {11, 22, 33};
    table.TableRaw = {11, 22, 33};
    {
      auto lock = RecordsLock();
      ParameterList = {number, table};
      ParameterCount = 2;
      ParameterListAllocated = 1;
    }
    MenuPresent.fill(0);
    MenuPresent[0] = 1;
    ParametersLoaded.store(1);
    ParamForm->ScriviParametri_corvan(false);
  }

  // Start was pressed, not Stop and Clear; then the window as the engine
  // leaves it once the download has ended, the layout still to type.
  static void StartPressed() {
    EXPECT_EQ(CurrentOperation.load(), Op::DownloadDefaultTable) << "Start not pressed";
    EXPECT_EQ(DownloadActive.load(), 1) << "the download was stopped";
    DownloadActive.store(0);
    ResetTable();
    CurrentOperation.store(Op::None);
    FrmDefault->EnableInputs(true);
  }

  // The controller's answer to the write, as the engine ends it: the
  // operation over, and the numeric dialog told.
  static void WriteAccepted() {
    CurrentOperation.store(Op::None);
    if (const auto& answered = ParameterViewHooks().WriteAnswered) answered();
  }

  // The controller's refusal of the write, as the engine takes it: the
  // value before the write put back, the operation over, the dialog told.
  static void WriteRefused() {
    if (const auto& restore = EngineViewHooks().RestoreEditedParameter) restore();
    WriteAccepted();
  }

  static ParameterRecord Record(std::size_t i) {
    auto lock = RecordsLock();
    return ParameterList.at(i);
  }

  // The row's own start: the parameter window on a freshly read list.
  void FreshList() {
    ParameterWindowWithAList();
    ReadTheList();
    CurrentOperation.store(Op::None);
  }

  // Runs both openings of a row.
  void Run(const Row& row) {
    if (row.setUp) row.setUp(*this);
    for (int opening = 1; opening <= 2; ++opening) {
      SCOPED_TRACE(std::string(row.dialog) + ", opening " + std::to_string(opening));
      if (row.prepare) row.prepare(*this);
      QWidget* window = row.window();
      ASSERT_NE(window, nullptr);
      bool driven = false;
      // Armed now, so that it runs inside a modal dialog's own loop as well.
      QTimer::singleShot(0, window, [&] {
        Drive(row, window, opening);
        if (window->isVisible()) window->close();
        driven = true;
      });
      // The row's own bound: a dialog that never gets its keys (or whose
      // modal loop the keys never end) is closed, and the row fails, rather
      // than the test program hanging.
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, window, [&] {
        ADD_FAILURE() << row.dialog << " still open after " << kRowBound.count() << " s";
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w != form.get() && w->isVisible()) w->close();
      });
      bound.start(kRowBound);
      row.open(*this);
      ASSERT_TRUE(test::WaitFor([&] { return driven || !bound.isActive(); }, kRowBound + std::chrono::seconds(5)));
      bound.stop();
      ASSERT_TRUE(driven);
      test::Pump();
      if (row.keyboardBackTo) {
        QWidget* back = row.keyboardBackTo(*this);
        EXPECT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == back; }))
            << "the keyboard is in " << Named(QApplication::activeWindow()) << " after " << row.dialog << " closed";
      }
    }
    if (row.tearDown) row.tearDown(*this);
  }

  static constexpr std::chrono::seconds kRowBound{60};

 private:
  static QWidget* Keyboard() { return QApplication::focusWidget(); }

  static bool KeysCanLand() {
    QWidget* active = QApplication::activeWindow();
    QWidget* modal = QApplication::activeModalWidget();
    return active != nullptr && active->isEnabled() && (modal == nullptr || modal == active);
  }

  // Sends the row's keys to whatever holds the keyboard.
  static void Press(const std::string& keys) {
    for (char c : keys) {
      // A window that opens or closes on the last key takes the keyboard
      // once the window manager activates it; until then a key would land in
      // the window it disabled or blocks, where the technician would wait.
      if (!test::WaitFor(KeysCanLand)) {
        const QWidget* modal = QApplication::activeModalWidget();
        ADD_FAILURE() << "no window that takes keys got the keyboard in time: it is in "
                      << Named(QApplication::activeWindow()) << (modal ? ", under " + Named(modal) : std::string());
        return;
      }
      QWidget* target = QApplication::activeWindow();
      switch (c) {
        case '\t': test::PressKeyIn(target, Qt::Key_Tab); break;
        case '\x14': test::PressKeyIn(target, Qt::Key_Backtab); break;
        case '\n': test::PressKeyIn(target, Qt::Key_Return); break;
        case '\x1b': test::PressKeyIn(target, Qt::Key_Escape); break;
        case '\x11': test::PressKeyIn(target, Qt::Key_Up); break;
        case '\x12': test::PressKeyIn(target, Qt::Key_Down); break;
        case '\x13': test::PressKeyIn(target, Qt::Key_Right); break;
        case '\x01': QTest::keyClick(target->windowHandle(), Qt::Key_A, Qt::ControlModifier); break;
        case '\x0e': {
          // As the X server sends it on a loaded machine: each repeat a
          // release and a press with one time stamp, which Qt has no time to
          // mark as a repeat.
          QWindow* handle = target->windowHandle();
          static std::uint64_t time = 1000000;
          const auto send = [handle](QEvent::Type type, std::uint64_t at) {
            QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, kReturnScanCode, 0, 0, "\r");
            key.setTimestamp(at);
            QCoreApplication::sendEvent(handle, &key);
          };
          time += 10000;
          send(QEvent::KeyPress, time);
          time += 660;
          for (int repeat = 0; repeat < 3 && target->isVisible(); ++repeat, time += 40) {
            test::Pump();
            send(QEvent::KeyRelease, time);
            send(QEvent::KeyPress, time);
          }
          send(QEvent::KeyRelease, time);
          break;
        }
        default: test::TypeInto(target, QString(QChar::fromLatin1(c)));
      }
      test::Pump();
    }
  }

  void Drive(const Row& row, QWidget* window, int opening) {
    ASSERT_TRUE(test::WaitFor([&] { return window->isVisible() && QApplication::activeWindow() == window; }))
        << row.dialog << " is not the active window: the keyboard is in " << Named(QApplication::activeWindow());
    ASSERT_TRUE(test::WaitFor([&] { return Keyboard() != nullptr && Keyboard()->objectName() == row.firstInput; }))
        << "the keyboard is in " << Named(Keyboard());
    if (row.startText != nullptr) {
      QLineEdit* edit = qobject_cast<QLineEdit*>(Keyboard());
      if (auto* combo = qobject_cast<QComboBox*>(Keyboard())) edit = combo->lineEdit();
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->text().toStdString(), opening > 1 && row.startTextAgain ? row.startTextAgain : row.startText);
      EXPECT_EQ(edit->selectedText(), edit->text()) << "the start text is not selected";
    }
    if (auto* grid = qobject_cast<QTableWidget*>(Keyboard())) {
      EXPECT_EQ(grid->selectedItems(), QList<QTableWidgetItem*>{grid->item(0, 0)}) << "not the first cell alone";
      EXPECT_EQ(grid->currentItem(), grid->item(0, 0));
    }
    if (row.blankAtOpening != nullptr) {
      EXPECT_EQ(test::Text(window, row.blankAtOpening), "") << "left by the last opening";
    }
    if (row.tabTo != nullptr) {
      Press(Tab);
      EXPECT_EQ(Named(Keyboard()), row.tabTo);
      test::PressKeyIn(window, Qt::Key_Backtab);
      EXPECT_EQ(Named(Keyboard()), row.firstInput);
    }
    Press(row.keys);
    if (row.closes) {
      EXPECT_TRUE(test::WaitFor([&] { return !window->isVisible(); })) << "the keys left it open";
    } else {
      EXPECT_TRUE(window->isVisible()) << "the keys closed it";
    }
    if (row.after) row.after(*this);
    for (std::size_t i = 0; i < row.then.size(); ++i) {
      SCOPED_TRACE("then, step " + std::to_string(i + 1));
      Press(row.then[i].keys);
      if (row.then[i].check) row.then[i].check(*this);
    }
    if (window->isVisible() && row.escapeCloses) {
      Press(Escape);
      EXPECT_TRUE(test::WaitFor([&] { return !window->isVisible(); })) << "Escape left it open";
    }
  }
};

QWidget* Shown(QWidget* w) { return w; }

// The numeric dialog opened on the first menu's number as the technician
// opens it: a double click on its row.
void OpenNumericDialog(DialogKeyboard&) {
  ParamGrid* grid = ParamForm->Grids[0];
  test::DoubleClickAt(grid->viewport(), grid->visualItemRect(grid->item(1, 0)).center());
}

// The device dialog's choices as the open adapter's: PEAK at 500 kbit/s.
void ThePeakAdapterChosen() {
  Config.DeviceIndex = 2;
  Config.ComDeviceIndex = 0;
  Config.BitRateIndex = 4;
}

// The graph on its left axis with a fixed maximum, which its Change button
// sets in the limit dialog.
void GraphWithAFixedMaximum(int maximum) {
  GraphForm->show();
  GraphForm->DefaultGraphClick();  // automatic limits
  GraphForm->AutoMaxCheckBox1->click();
  GraphForm->Chart1->SetMaximum(ChartAxis::Left, maximum);
}

// The table.
std::vector<Row> Rows() {
  const auto click = [](const char* command) {
    return [command](DialogKeyboard& f) {
      DialogKeyboard::Connected();
      test::Click(f.Main(), command);
    };
  };
  return {
      // "New, Tab, confirm, Enter"; a mismatch first, whose text must not
      // greet the next opening.
      {.dialog = "change password, mismatch",
       .window = [] { return Shown(ChangeForm); },
       .open = click("ChangePwd"),
       .firstInput = "NewEdit",
       .startText = "",
       .blankAtOpening = "OkLabel",
       .tabTo = "CfmEdit",
       .keys = "abc1" + Tab + "abd1" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(test::Text(ChangeForm, "OkLabel"), "PASSWORD MISMATCH");
             EXPECT_EQ(Named(QApplication::focusWidget()), "NewEdit");
             EXPECT_TRUE(Config.StoredPassword.empty());
           }},
      {.dialog = "change password",
       .window = [] { return Shown(ChangeForm); },
       .open = click("ChangePwd"),
       .firstInput = "NewEdit",
       .startText = "",
       .blankAtOpening = "OkLabel",
       .keys = "abc1" + Tab + "abc1" + Enter,
       .after = [](DialogKeyboard&) { EXPECT_EQ(Config.StoredPassword, TChangeForm::Codifica("abc1")); }},
      {.dialog = "password",
       .window = [] { return Shown(PassForm); },
       .prepare = [](DialogKeyboard&) { Config.TarvikMode = 0; },
       .open = click("Password1"),
       .firstInput = "PassEdit",
       .startText = "",
       .tabTo = "OkButton",
       .keys = "x9" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"Invalid password!"});
             EXPECT_EQ(test::Text(PassForm, "PassEdit"), "");
             test::Responder().Clear();
           }},
      // The language in use holds the keyboard; Down chooses another, Escape
      // cancels it, and the next opening shows the one in use again.
      {.dialog = "language",
       .window = [] { return Shown(LangForm); },
       .open = click("Language"),
       .firstInput = "LangEnglish",
       .keys = Down + Escape,
       .after = [](DialogKeyboard&) { EXPECT_EQ(seams::LanguageIndex(), 0); }},
      {.dialog = "language, OK",
       .window = [] { return Shown(LangForm); },
       .open = click("Language"),
       .firstInput = "LangEnglish",
       .keys = Enter,
       .after = [](DialogKeyboard&) { EXPECT_EQ(seams::LanguageIndex(), 0); }},
      // The node typed replaces the one shown: 5 at both openings, never 55.
      {.dialog = "node",
       .window = [] { return Shown(SetNodeForm); },
       .prepare = [](DialogKeyboard&) { ControllerConnected.store(0); },
       .open = [](DialogKeyboard& f) { test::Click(f.Main(), "SetNode1"); },
       .firstInput = "Edit1Node",
       .startText = "",
       .startTextAgain = "5",
       .keys = "5" + Enter,
       .escapeCloses = false,
       .after = [](DialogKeyboard&) { EXPECT_EQ(SelectedNode, 5); }},
      // The last comment is offered again; typed text replaces it.
      {.dialog = "comment of a parameter save",
       .window = [] { return Shown(EditForm); },
       .prepare = [](DialogKeyboard&) { EditForm->EdEdit->setText("last comment"); },
       .open = [](DialogKeyboard&) { MainWindowLinks().AskText(); },
       .firstInput = "EdEdit",
       .startText = "last comment",
       .tabTo = "OkButton",
       .keys = "new" + Enter,
       .escapeCloses = false,
       .after = [](DialogKeyboard&) { EXPECT_EQ(test::Text(EditForm, "EdEdit"), "new"); }},
      {.dialog = "client connection",
       .window = [] { return Shown(FClientConnection); },
       .open = click("Client"),
       .firstInput = "ProfileItem27",
       .tabTo = "BOk",
       .keys = Up + Escape,
       .after = [](DialogKeyboard&) { EXPECT_EQ(FClientConnection->SelectedProfile(), 27); }},
      {.dialog = "client connection, OK",
       .window = [] { return Shown(FClientConnection); },
       .open = click("Client"),
       .firstInput = "ProfileItem27",
       .keys = Enter,
       .after = [](DialogKeyboard&) { EXPECT_EQ(Access.AppliedProfile, 27); }},
      {.dialog = "latency",
       .window = [] { return Shown(FLatencyTask); },
       .open = click("LatencyTask1"),
       .firstInput = "TrackBar",
       .tabTo = "BClose",
       .keys = Enter},
      {.dialog = "latency, Escape",
       .window = [] { return Shown(FLatencyTask); },
       .open = click("LatencyTask1"),
       .firstInput = "TrackBar",
       .keys = Escape},
      // Opened first with the layout to type (the controller had none to
      // give), before the row below opens it: Return in a field presses
      // Start, never Ask, which is the first button after the fields; and so
      // does Return with the keyboard on Stop and Clear, which only a click
      // or Space presses.
      {.dialog = "download default, a layout to type",
       .window = [] { return Shown(FrmDefault); },
       .setUp = [](DialogKeyboard&) { FrmDefault->EnableInputs(true); },
       .tearDown = [](DialogKeyboard&) { FrmDefault->EnableInputs(false); },
       .open = click("DwlDef"),
       .firstInput = "txtStartAddress",
       .keys = "100" + Enter,
       .closes = false,
       .after = [](DialogKeyboard&) { DialogKeyboard::StartPressed(); },
       .then = {{.keys = ShiftTab, .check = [](DialogKeyboard&) { EXPECT_EQ(Named(QApplication::focusWidget()), "Button1"); }},
                {.keys = Enter, .check = [](DialogKeyboard&) { DialogKeyboard::StartPressed(); }}}},
      // Enter asks; the keyboard must not fall onto Stop and Clear.
      {.dialog = "download default",
       .window = [] { return Shown(FrmDefault); },
       .open = click("DwlDef"),
       .firstInput = "cmdAsk",
       .keys = Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(CurrentOperation.load(), Op::ReadDefaultTableLayout);
             EXPECT_NE(Named(QApplication::focusWidget()), "Button1");
             // The controller has no layout to give: the engine opens the
             // fields for the technician to type it.
             FrmDefault->EnableInputs(true);
           },
       .then = {{.keys = "",
                 .check = [](DialogKeyboard&) { EXPECT_EQ(Named(QApplication::focusWidget()), "txtStartAddress"); }},
                // Return in a field presses Start, which asks for the
                // download; Stop and Clear would have ended the reading.
                {.keys = "100" + Enter,
                 .check =
                     [](DialogKeyboard&) {
                       EXPECT_EQ(CurrentOperation.load(), Op::DownloadDefaultTable) << "Start not pressed";
                       // As the engine leaves it once the layout is read.
                       ResetTable();
                       CurrentOperation.store(Op::None);
                     }}}},
      // Typed replaces the start value, Enter asks for the write and leaves
      // the dialog open, Escape closes it.
      {.dialog = "numeric value",
       .window = [] { return Shown(FormChangeNumValue); },
       .setUp = [](DialogKeyboard& f) { f.FreshList(); },
       .open = OpenNumericDialog,
       .firstInput = "txtNewValue",
       .startText = "10",
       .startTextAgain = "7",
       .tabTo = "OkParam",
       .keys = "12" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(DialogKeyboard::Record(0).Value, 12u);
             EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
             DialogKeyboard::WriteAccepted();
           },
       // After the write the value shown is selected: the next one typed
       // replaces it (7, never 127).
       .then = {{.keys = "",
                 .check =
                     [](DialogKeyboard&) {
                       EXPECT_EQ(FormChangeNumValue->txtNewValue->text().toStdString(), "12");
                       EXPECT_EQ(FormChangeNumValue->txtNewValue->selectedText(), "12");
                     }},
                {.keys = "7" + Enter,
                 .check =
                     [](DialogKeyboard&) {
                       EXPECT_EQ(DialogKeyboard::Record(0).Value, 7u);
                       DialogKeyboard::WriteAccepted();
                     }}}},
      // A refused value: the dialog shows the value the controller kept,
      // selected, and the next one typed replaces it (7, never 57 or 107).
      {.dialog = "numeric value, refused",
       .window = [] { return Shown(FormChangeNumValue); },
       .setUp = [](DialogKeyboard& f) { f.FreshList(); },
       .open = OpenNumericDialog,
       .firstInput = "txtNewValue",
       .startText = "10",
       .keys = "5" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(DialogKeyboard::Record(0).Value, 5u);
             DialogKeyboard::WriteRefused();
             EXPECT_EQ(DialogKeyboard::Record(0).Value, 10u) << "not put back";
             EXPECT_EQ(FormChangeNumValue->txtNewValue->text().toStdString(), "10");
             EXPECT_EQ(FormChangeNumValue->txtNewValue->selectedText(), "10");
           },
       .then = {{.keys = "7" + Enter,
                 .check =
                     [](DialogKeyboard&) {
                       EXPECT_EQ(DialogKeyboard::Record(0).Value, 7u);
                       DialogKeyboard::WriteAccepted();
                       DialogKeyboard::ReadTheList();
                     }}}},
      // Ctrl+A selects what was typed, and the next digit replaces it.
      {.dialog = "numeric value, Ctrl+A",
       .window = [] { return Shown(FormChangeNumValue); },
       .setUp = [](DialogKeyboard& f) { f.FreshList(); },
       .open = OpenNumericDialog,
       .firstInput = "txtNewValue",
       .startText = "10",
       .startTextAgain = "8",
       .keys = "11" + CtrlA + "8" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(DialogKeyboard::Record(0).Value, 8u) << "not 118";
             DialogKeyboard::WriteAccepted();
           }},
      // Return held down writes once: the repeats neither write again nor
      // move the point a refusal restores to the value just written.
      {.dialog = "numeric value, held Return",
       .window = [] { return Shown(FormChangeNumValue); },
       .prepare = [](DialogKeyboard& f) { f.FreshList(); },
       .open = OpenNumericDialog,
       .firstInput = "txtNewValue",
       .startText = "10",
       .keys = "12" + HeldEnter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(DialogKeyboard::Record(0).Value, 12u);
             EXPECT_EQ(SavedValue, 10u) << "a repeat wrote again";
             EXPECT_TRUE(FormChangeNumValue->isVisible());
             CurrentOperation.store(Op::None);
           }},
      // The arrows choose an element, Return opens it in the numeric dialog,
      // Escape closes that and then the table window; the parameter window
      // it disabled takes the keyboard back.
      {.dialog = "table",
       .window = [] { return Shown(PTabForm); },
       .prepare = [](DialogKeyboard& f) { f.ParameterWindowWithAList(); },
       .open =
           [](DialogKeyboard&) {
             QWidget* cell = ParamForm->Grids[0]->cellWidget(2, 2);
             ASSERT_NE(cell, nullptr);
             test::ClickOn(cell->findChild<QPushButton*>());
           },
       .firstInput = "Grid",
       .tabTo = "TCh",
       .keys = Right + Enter + Escape + Escape,
       .keyboardBackTo = [](DialogKeyboard&) -> QWidget* { return ParamForm; },
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(DialogKeyboard::Record(1).TableIndex, 1);
             EXPECT_FALSE(FormChangeNumValue->isVisible());
           }},
      // The tuning windows' number input: typed digits replace the start
      // value (42 at both openings, never 4242), and Enter, a key the edit
      // does not take, closes it.
      {.dialog = "insert value",
       .window = [] { return Shown(InsertValue); },
       .open = [](DialogKeyboard&) { TuningHooks().InsertValue(9999); },
       .firstInput = "Edit",
       .startText = "",
       .startTextAgain = "42",
       .keys = "42" + Enter,
       .after = [](DialogKeyboard&) { EXPECT_EQ(InsertValue->Edit->Value(), 42); }},
      // The download's number input, its start value set by the caller at
      // each opening: selected, so the digit typed replaces it (7, never 57).
      // The technician leaves by OK; the next opening starts in the field.
      {.dialog = "insert value, start value given",
       .window = [] { return Shown(InsertValue); },
       .open = [](DialogKeyboard&) { DownloadHooks().InsertValue(" Node: ", 127, 5); },
       .firstInput = "Edit",
       .startText = "5",
       .tabTo = "Bok",
       .keys = "7" + Tab + Enter,
       .after = [](DialogKeyboard&) { EXPECT_EQ(InsertValue->Edit->Value(), 7); }},
      // The address typed replaces the one shown; Return and Escape are not
      // the function window's.
      {.dialog = "RAM function",
       .window = [] { return Shown(RamForm); },
       .open = click("RamFun"),
       .firstInput = "ARam1Edit",
       .startText = "FF00",
       .startTextAgain = "2000",
       .tabTo = "ARam2Edit",
       .keys = "1000" + Enter + Escape,
       .closes = false,
       .escapeCloses = false,
       .keyboardBackTo = [](DialogKeyboard& f) { return f.Main(); },
       .after = [](DialogKeyboard&) { EXPECT_EQ(test::Text(RamForm, "ARam1Edit"), "1000"); },
       // Once the cell is read the address is selected: the next one typed
       // replaces it.
       .then = {{.keys = "",
                 .check =
                     [](DialogKeyboard&) {
                       RamForm->AggiornaCellaRam();  // as the engine does once it has read the cell
                       EXPECT_EQ(RamForm->ARam1Edit->selectedText(), "1000");
                     }},
                {.keys = "2000", .check = [](DialogKeyboard&) { EXPECT_EQ(test::Text(RamForm, "ARam1Edit"), "2000"); }}}},
      {.dialog = "EEPROM function",
       .window = [] { return Shown(E2pForm); },
       .open = click("EepFun"),
       .firstInput = "AEepEdit",
       .startText = "0000",
       .startTextAgain = "0020",
       .keys = "0010" + Enter + Escape,
       .closes = false,
       .escapeCloses = false,
       .keyboardBackTo = [](DialogKeyboard& f) { return f.Main(); },
       .after = [](DialogKeyboard&) { EXPECT_EQ(test::Text(E2pForm, "AEepEdit"), "0010"); },
       .then = {{.keys = "",
                 .check =
                     [](DialogKeyboard&) {
                       E2pForm->AggiornaCellaEep();  // as the engine does once it has read the cell
                       EXPECT_EQ(E2pForm->AEepEdit->selectedText(), "0010");
                     }},
                {.keys = "0020", .check = [](DialogKeyboard&) { EXPECT_EQ(test::Text(E2pForm, "AEepEdit"), "0020"); }}}},
      // "12 Tab 34 Return" saves 0012 to 0034 (the file dialog answered
      // with no file); the next opening offers that range.
      {.dialog = "EEPROM range save",
       .window = [] { return Shown(EEpSaveR); },
       .prepare =
           [](DialogKeyboard& f) {
             if (!E2pForm->isVisible()) f.OpenByCommand("EepFun", E2pForm);
             // The engine runs the window's cell operation and opens its
             // controls, the range button among them; no engine runs here.
             E2pForm->EnableEepromEditing(true);
           },
       .open = [](DialogKeyboard&) { test::ClickOn(E2pForm->EepromRngBtn); },
       .firstInput = "Estart",
       .startText = "0000",
       .startTextAgain = "12",
       .tabTo = "Eend",
       .keys = "12" + Tab + "34" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(test::Text(EEpSaveR, "Estart") + "-" + test::Text(EEpSaveR, "Eend"), "12-34");
           }},
      // The node typed replaces the one shown (5, never 15 or 55).
      {.dialog = "back to back",
       .window = [] { return Shown(FTestBTB); },
       .open = [](DialogKeyboard&) { CanOpenPanelWindowHooks().ShowBackToBack(); },
       .firstInput = "Enode1",
       .startText = "1",
       .startTextAgain = "5",
       .keys = "5" + Enter + Escape,
       .closes = false,
       .escapeCloses = false,
       .after = [](DialogKeyboard&) { EXPECT_EQ(test::Text(FTestBTB, "Enode1"), "5"); }},
      // The position typed replaces the one shown; Return applies it, and
      // Escape applies what was typed as well.
      {.dialog = "wheel",
       .window = [] { return Shown(FChangeWheel); },
       .setUp = [](DialogKeyboard& f) { f.wheel->setValue(20); },
       .open = [](DialogKeyboard& f) { KvBenchWindowHooks().ChangeWheel(f.wheel.get()); },
       .firstInput = "EditValue",
       .startText = "20",
       .startTextAgain = "30",
       .keys = "30" + Enter,
       .after = [](DialogKeyboard& f) { EXPECT_EQ(f.wheel->value(), 30); }},
      {.dialog = "wheel, Escape",
       .window = [] { return Shown(FChangeWheel); },
       .setUp = [](DialogKeyboard& f) { f.wheel->setValue(20); },
       .open = [](DialogKeyboard& f) { KvBenchWindowHooks().ChangeWheel(f.wheel.get()); },
       .firstInput = "EditValue",
       .startText = "20",
       .startTextAgain = "40",
       .keys = "40" + Escape,
       .after = [](DialogKeyboard& f) { EXPECT_EQ(f.wheel->value(), 40); }},
      // Row 1's ID takes the typed identifier at every opening; Return only
      // ends the cell, it never switches a row on. The technician leaves the
      // window on a row's button: the next opening starts at the ID again.
      {.dialog = "free messages",
       .window = [] { return Shown(FCanOpenFreeMsg); },
       .open = [](DialogKeyboard&) { CanOpenPanelWindowHooks().ShowFreeMessages(); },
       .firstInput = "GridFreeMsg",
       .keys = "181" + Enter,
       .closes = false,
       .escapeCloses = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(test::Cell(FCanOpenFreeMsg->GridFreeMsg, 0, 0), "181");
             for (QPushButton* button : FCanOpenFreeMsg->RowButtons) EXPECT_FALSE(button->isChecked());
             FCanOpenFreeMsg->RowButtons[2]->setFocus();
           }},
      // The file trigger's ID, selected, at every opening: the typed ID
      // replaces it and no data byte takes it.
      {.dialog = "trace replay",
       .window = [] { return Shown(FReplyTrace); },
       .open = click("ReplyTrace"),
       .firstInput = "GridTrigger",
       .keys = "181" + Enter,
       .closes = false,
       .escapeCloses = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(test::Cell(FReplyTrace->GridTrigger, 0, 0), "181");
             EXPECT_EQ(test::Cell(FReplyTrace->GridTrigger, 0, 1), "X");
             FReplyTrace->GridTrigger->setCurrentCell(0, 1);
           }},
      // The remote dialect's second hour meter: Return saves and keeps the
      // window open with the number selected, so the next one typed
      // replaces it (1300, never 12501300); Escape closes it.
      {.dialog = "second hour meter",
       .window = [] { return Shown(SetHmForm); },
       .setUp =
           [](DialogKeyboard&) {
             SdoSession.store(0);
             HourMeter2Value = 0;
           },
       .tearDown = [](DialogKeyboard&) { SdoSession.store(1); },
       .prepare = [](DialogKeyboard&) { PendingRequests.store(0); },
       .open = click("SetExtraHm"),
       .firstInput = "Hm_Edit",
       .startText = "0",
       .startTextAgain = "1300",
       .keys = "1250" + Enter,
       .closes = false,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(HourMeter2Value, 1250u);
             EXPECT_NE(PendingRequests.load() & Req::WriteHourMeter2, 0u) << "Save not pressed";
             PendingRequests.store(0);  // the controller took it
           },
       .then = {{.keys = "1300" + Enter,
                 .check =
                     [](DialogKeyboard&) {
                       EXPECT_EQ(HourMeter2Value, 1300u);
                       EXPECT_NE(PendingRequests.load() & Req::WriteHourMeter2, 0u) << "Save not pressed";
                       PendingRequests.store(0);
                     }}}},
      // The adapter kind in use holds the keyboard; Return is OK, which
      // opens that adapter again.
      {.dialog = "device",
       .window = [] { return Shown(ComForm); },
       .setUp = [](DialogKeyboard&) { ThePeakAdapterChosen(); },
       .open = click("ComPort1"),
       .firstInput = "RadioCom2",
       .keys = Enter,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
             EXPECT_EQ(Config.DeviceIndex, 2);
           }},
      // Down chooses another kind, Escape cancels it: the next opening shows
      // the kind in use again.
      {.dialog = "device, Escape",
       .window = [] { return Shown(ComForm); },
       .setUp = [](DialogKeyboard&) { ThePeakAdapterChosen(); },
       .open = click("ComPort1"),
       .firstInput = "RadioCom2",
       .keys = Down + Escape,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(Config.DeviceIndex, 2);
             EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
           }},
      // The graph's limit: the one in force, selected; the typed one
      // replaces it and Return applies it.
      {.dialog = "graph limit",
       .window = [] { return Shown(ChangeValueForm); },
       .setUp = [](DialogKeyboard&) { GraphWithAFixedMaximum(200); },
       .tearDown = [](DialogKeyboard&) { GraphForm->hide(); },
       .open = [](DialogKeyboard&) { test::ClickOn(GraphForm->ChangeMaxButton); },
       .firstInput = "Edit1",
       .startText = "200",
       .startTextAgain = "250",
       .tabTo = "BitBtn1",
       .keys = "250" + Enter,
       .after =
           [](DialogKeyboard&) {
             EXPECT_EQ(GraphForm->Chart1->Maximum(ChartAxis::Left), 250);
             EXPECT_EQ(GraphForm->MaxText5->text().toStdString(), "250");
           }},
      {.dialog = "graph limit, Escape",
       .window = [] { return Shown(ChangeValueForm); },
       .setUp = [](DialogKeyboard&) { GraphWithAFixedMaximum(200); },
       .tearDown = [](DialogKeyboard&) { GraphForm->hide(); },
       .open = [](DialogKeyboard&) { test::ClickOn(GraphForm->ChangeMaxButton); },
       .firstInput = "Edit1",
       .startText = "200",
       .keys = "300" + Escape,
       .after = [](DialogKeyboard&) { EXPECT_EQ(GraphForm->Chart1->Maximum(ChartAxis::Left), 200); }},
      // The PC link: the other PC's host holds the keyboard while there is
      // no link, and the typed host replaces the one shown.
      {.dialog = "PC link",
       .window = [] { return Shown(FRemoteConnection); },
       .open = click("RemoteControl"),
       .firstInput = "ERemoteHost",
       .keys = "pc2",
       .closes = false,
       .escapeCloses = false,
       .after = [](DialogKeyboard&) { EXPECT_EQ(test::Text(FRemoteConnection, "ERemoteHost"), "pc2"); }},
  };
}


TEST_P(DialogKeyboard, EveryDialogByKeysAloneAtEveryOpening) {
  form->MultiWindows->setChecked(GetParam());
  OpenPeak();
  for (const Row& row : Rows()) Run(row);
}

// What a message box of the dialog service held when it was answered.
struct BoxAnswer {
  bool answered = false;
  std::string text;
  std::string keyboard;  // the text of the button that held it
};

// Answers the next message box the dialog service shows by `key`, sent where
// the keyboard is once the box holds it (a box run modally returns only when
// answered, so the answer is armed before the box opens).
void AnswerNextBox(Qt::Key key, BoxAnswer& answer, QObject* context) {
  auto* watch = new QTimer(context);
  watch->setInterval(5);
  QObject::connect(watch, &QTimer::timeout, context, [watch, key, &answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || QApplication::activeWindow() != box) return;
    watch->stop();
    watch->deleteLater();
    answer.text = box->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
      answer.keyboard = button->text().remove('&').toStdString();
    test::PressKeyIn(box, key);
    answer.answered = true;
  });
  watch->start();
}

// The update check's boxes, shown by the dialog service as the technician
// sees them: each holds the keyboard on its OK, Return or Escape answers it,
// and the check goes on; twice, as the technician checks again.
TEST_P(DialogKeyboard, TheUpdateCheckBoxesByKeysAlone) {
  form->MultiWindows->setChecked(GetParam());
  test::Saved<UpdateSources> updates{UpdateHooks()};
  UpdateHooks().MakeClient = [] { return std::make_unique<update::FailingFtpClient>(); };
  // The real boxes, not the test program's answers, until the test ends.
  struct RealBoxes {
    ui::Responder* responder = ui::CurrentResponder();
    RealBoxes() { ui::SetResponder(nullptr); }
    ~RealBoxes() { ui::SetResponder(responder); }
  } realBoxes;
  // A box that never gets its key is closed by the test's own bound.
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, form.get(), [] {
    ADD_FAILURE() << "a box still open after " << kRowBound.count() << " s";
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) box->reject();
  });
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    bound.start(kRowBound);
    BoxAnswer notice, failure;
    AnswerNextBox(Qt::Key_Return, notice, form.get());
    test::Click(form.get(), "CheckForUpdates1");
    EXPECT_TRUE(notice.answered);
    EXPECT_EQ(notice.text, "You may need to run the program as administrator");
    EXPECT_EQ(notice.keyboard, "OK");
    // No account to log in with: the check fails in a box of its own.
    AnswerNextBox(Qt::Key_Escape, failure, form.get());
    EXPECT_TRUE(test::WaitFor([&] { return failure.answered || !bound.isActive(); }, kRowBound + std::chrono::seconds(5)));
    EXPECT_EQ(failure.text, "Fail Connection.");
    EXPECT_EQ(failure.keyboard, "OK");
    bound.stop();
    FCheckUpdates->close();
    test::Pump();
  }
}

// Return pressed and let go at once, as a remote-desktop client, a
// key-sending tool or a quick tap on a busy machine delivers it: the press
// to the window that holds the keyboard, and its release a millisecond later
// to the same window, unless the press closed a menu or a window (the
// release then goes where the keyboard is by then, no window of ours).
void QuickReturn() {
  static std::uint64_t time = 5000000;
  time += 5000;
  QWindow* keys = QGuiApplication::focusWindow();
  QWidget* window = QApplication::activeWindow();
  const QWidget* popup = QApplication::activePopupWidget();
  if (keys == nullptr || window == nullptr) {
    ADD_FAILURE() << "no window holds the keyboard";
    return;
  }
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, kReturnScanCode, 0, 0, "\r");
  press.setTimestamp(time);
  QCoreApplication::sendEvent(keys, &press);
  if (QApplication::activePopupWidget() != popup || !window->isVisible()) return;
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, kReturnScanCode, 0, 0, "\r");
  release.setTimestamp(time + 1);
  QCoreApplication::sendEvent(keys, &release);
}

// A dialog and a menu item chosen by such a Return, whose release never
// reaches the program: the next Return is the technician's own, and acts.
// Then a value and a quick Return in the numeric dialog write it, and the
// next value and Return write that one (9, never 129).
TEST_P(DialogKeyboard, AReturnWhoseReleaseWasLostSwallowsNoLaterOne) {
  form->MultiWindows->setChecked(GetParam());
  Connected();
  const auto closeAll = qScopeGuard([] {
    for (QWidget* w : {static_cast<QWidget*>(FormChangeNumValue), static_cast<QWidget*>(ParamForm)})
      if (w != nullptr) w->close();
  });
  ui::GiveKeyboardTo(form.get());
  ASSERT_TRUE(test::WaitFor([this] { return QApplication::activeWindow() == form.get(); }))
      << "the keyboard is in " << Named(QApplication::activeWindow());

  // The language dialog, chosen (OK) by the quick Return; it runs modally.
  bool chosen = false;
  QTimer::singleShot(0, LangForm, [&] {
    EXPECT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == LangForm; }));
    QuickReturn();
    chosen = !LangForm->isVisible();
    if (LangForm->isVisible()) LangForm->close();
  });
  test::Click(form.get(), "Language");
  EXPECT_TRUE(chosen) << "the language dialog's Return did nothing";

  // Function -> Parameter by keys, the item chosen by the quick Return.
  ui::GiveKeyboardTo(form.get());
  ASSERT_TRUE(test::WaitFor([this] { return QApplication::activeWindow() == form.get(); }));
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_U, Qt::AltModifier);
  ASSERT_TRUE(test::WaitFor([] { return QApplication::activePopupWidget() != nullptr; })) << "no Function menu";
  QuickReturn();
  ASSERT_TRUE(test::WaitFor([] { return ParamForm->isVisible() && QApplication::activeWindow() == ParamForm; }))
      << "the keyboard is in " << Named(QApplication::activeWindow());
  ReadTheList();
  OpenNumericDialog(*this);
  ASSERT_TRUE(test::WaitFor([] {
    return QApplication::activeWindow() == FormChangeNumValue &&
           QApplication::focusWidget() == FormChangeNumValue->txtNewValue;
  }));
  struct Value {
    const char* typed;
    std::uint32_t written;
  };
  for (const Value value : {Value{"12", 12}, Value{"9", 9}}) {
    SCOPED_TRACE(value.typed);
    test::TypeInto(FormChangeNumValue, value.typed);
    QuickReturn();
    EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter) << "the Return was swallowed";
    EXPECT_EQ(Record(0).Value, value.written);
    WriteAccepted();
  }
}

// Every window the program creates that takes the keyboard (it or a control
// in it accepts keys) has a row above or is named here with the reason it has
// none, so that a new window fails this test until someone decides. The
// windows are created as the program creates them, in its own working
// directory; what their creation changes is put back.
using EveryWindow = test::WholeProgram;

bool TakesTheKeyboard(const QWidget* window) {
  if (window->focusPolicy() != Qt::NoFocus) return true;
  for (const QWidget* w : window->findChildren<QWidget*>())
    if (w->focusPolicy() != Qt::NoFocus) return true;
  return false;
}

TEST_F(EveryWindow, TakingTheKeyboardHasARow) {
  // Windows without a row, by the name the program gives them.
  const std::map<std::string, const char*> noRow = {
      // The main window and the function windows: the technician works in
      // them rather than typing a value and going on; their keys have tests
      // of their own (main window, parameter, tester, service, tuning, bus,
      // firmware, CANopen and bench window tests).
      {"MainForm", "the main window"},
      {"ParamForm", "function window"},
      {"TestForm", "function window"},
      {"FCanOpen", "function window"},
      {"FCanOpenCustom", "function window"},
      {"EepForm", "function window"},
      {"AlarmForm", "function window"},
      {"PVaccForm", "function window"},
      {"MDataForm", "function window"},
      {"TestAdvanced", "function window"},
      {"GraphForm", "function window"},
      {"FViewtrbForm", "help page: only a close button"},
      {"Acqform", "function window"},
      {"AcqBattform", "function window"},
      {"MonitorCanbus", "function window"},
      {"FOpenCsV", "function window"},
      {"FSaveExtended", "function window"},
      {"FrmPDOMap", "function window"},
      {"FMotorAcq", "function window"},
      {"FSensAcq", "function window"},
      {"FrmRMenu", "function window"},
      {"Fcache", "function window"},
      {"FFluxMap", "function window"},
      {"FSWDownload", "function window"},
      {"CustDef", "function window"},
      {"FLoadXml", "function window"},
      {"Fcrc2E2", "function window"},
      {"FTorqueMap", "function window"},
      {"FMirror", "function window"},
      {"FKvBench", "function window"},
      {"FKvBenchViewPoint", "function window"},
      {"FKvBenchASySetup", "function window"},
      {"FKvBenchRunning", "function window"},
      // Messages and prompts: their keys are the message window's tests'.
      {"Form7", "the message window"},
      {"Fprompt", "a prompt"},
      {"FormReConnect", "a question: its keys are the reconnect prompt's tests'"},
      {"FCheckUpdates", "a gauge and a status line; its boxes: TheUpdateCheckBoxesByKeysAlone"},
  };
  std::vector<QWidget*> windows;
  app::CreateWindows(windows);
  std::set<const QWidget*> withRow;
  for (const Row& row : Rows()) withRow.insert(row.window());
  std::vector<std::string> missing;
  for (const QWidget* window : windows) {
    const std::string name = window->objectName().toStdString();
    const bool excused = noRow.count(name) != 0;
    if (TakesTheKeyboard(window) && withRow.count(window) == 0 && !excused) missing.push_back(name);
    // A name on the list that got a row, or takes no keys, is to be taken off.
    if (excused) {
      EXPECT_EQ(withRow.count(window), 0u) << name << " has a row: off the list";
    }
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << "windows that take the keyboard without a row";
  app::DestroyWindows(windows);
  StopMainTimerThread();
}

// With Multi Window on the main window stays beside the windows it opens,
// shrunk to its strip, and the keyboard's way back differs.
INSTANTIATE_TEST_SUITE_P(BothWindowSettings, DialogKeyboard, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "MultiWindow" : "OneWindow");
                         });

}  // namespace dialog_keyboard_test
