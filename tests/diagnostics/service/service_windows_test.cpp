// The service windows driven by their controls' names, offscreen, with the
// engine idle or busy (no controller behind it), and the rules they use.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRect>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/eeprom_range_form.h"
#include "diagnostics/service/motor_data_forms.h"
#include "diagnostics/service/vacc_form.h"
#include "diagnostics/service_rules.h"
#include "diagnostics/tester/graph_form.h"
#include "platform/ui/analog_meter.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

// Each case gives the text typed, the word before, then the text the field shows and the word
// after. Four hexadecimal digits in either case set the word, so "Ff00" gives 0xFF00. Any other
// character turns the text back into the old word, so "12G4" over 0xABCD shows "ABCD". Shorter or
// empty text is kept as typed and leaves the word as it was.
TEST(ServiceRules, FourCharacterEditRule) {
  struct Case {
    const char* typed;
    std::uint16_t before;
    const char* shown;
    std::uint16_t after;
  } cases[] = {
      {"ff00", 0x1234, "ff00", 0xFF00}, {"FF00", 0, "FF00", 0xFF00}, {"Ff00", 0, "Ff00", 0xFF00},
      {"12G4", 0xABCD, "ABCD", 0xABCD},  // one non-hexadecimal character: the word as it was
      {"12", 0xABCD, "12", 0xABCD},      // shorter: nothing changes
      {"", 0x0001, "", 0x0001},          {"0000", 0xFFFF, "0000", 0},
  };
  // The typed text is streamed into each failure so a failing case can be told apart from the
  // others.
  for (const Case& c : cases) {
    const HexEditResult r = ApplyHexEdit(c.typed, c.before);
    EXPECT_EQ(r.text, c.shown) << c.typed;
    EXPECT_EQ(r.word, c.after) << c.typed;
  }
}

// Addresses are padded on the left to four characters: "F" gives "000F" and the empty text gives
// "0000". A range line is two words, each as four uppercase digits followed by a semicolon, so
// 0x10 and 0xFF give "0010;00FF;".
TEST(ServiceRules, RangeAddressesAreLedByZerosAndLinesHaveFourDigits) {
  struct Case {
    const char* typed;
    const char* read;
  } cases[] = {{"12", "0012"}, {"", "0000"}, {"F", "000F"}, {"ABCD", "ABCD"}, {"0010", "0010"}};
  for (const Case& c : cases) EXPECT_EQ(RangeAddressText(c.typed), c.read) << c.typed;
  EXPECT_EQ(EepromRangeLine(0x10, 0xFF), "0010;00FF;");
  EXPECT_EQ(EepromRangeLine(0xFFFF, 0), "FFFF;0000;");
}

// Engine state as a test finds it, put back afterwards.
class ServiceWindow : public testing::Test {
 protected:
  // Engine state, window requests and queued dialog answers are reset on both sides of every test,
  // so nothing left by one test can leak into the next.
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetWindowRequestsForTesting();
    test::Responder().Clear();
  }
  void TearDown() override {
    ResetWindowRequestsForTesting();
    ResetEngineStateForTesting();
    test::Responder().Clear();
  }
  // Sets only the connected flag and the running operation; pending requests are left as they are.
  static void Connected(OperationCode current) {
    ControllerConnected.store(1);
    CurrentOperation.store(current);
  }
};

// When idle, activation takes the logbook read as the current operation. When another operation
// runs, the read waits in PendingRequests instead.
TEST_F(ServiceWindow, LogbookActivationTakesTheReadWhenIdleAndQueuesItWhenBusy) {
  TAlarmForm form;
  form.show();
  test::CheckLayout(&form, "AlarmLogbook");

  // Op::None stands for an idle engine, so FormActivate takes the read at once.
  Connected(Op::None);
  form.FormActivate();
  EXPECT_EQ(CurrentOperation.load(), Op::ReadLogbook);
  EXPECT_TRUE(test::Find(&form, "UpButton")->isEnabled());
  // Deactivation disables the clear button.
  form.FormDeactivate();
  EXPECT_FALSE(test::Find(&form, "ClrButton")->isEnabled());

  // A running clear is not cut: the read waits behind it, and deactivation withdraws it.
  Connected(Op::ClearLogbook);
  // A running clear keeps its place: the read is only queued behind it.
  form.FormActivate();
  EXPECT_EQ(CurrentOperation.load(), Op::ClearLogbook);
  EXPECT_TRUE(PendingRequests.load() & Req::ReadLogbook);
  // Deactivation takes back the queued read bit.
  form.FormDeactivate();
  EXPECT_FALSE(PendingRequests.load() & Req::ReadLogbook);

  // A RAM-cell operation is also left running, with the read queued behind it.
  Connected(Op::RamCells);
  form.FormActivate();
  EXPECT_EQ(CurrentOperation.load(), Op::RamCells);
  EXPECT_TRUE(PendingRequests.load() & Req::ReadLogbook);
}

// Long alarm names are shown whole, at the window's own size and on a
// 1024 x 768 screen.
TEST_F(ServiceWindow, LogbookShowsLongAlarmNamesWhole) {
  TAlarmForm form;
  form.show();
  // The title row as the main window writes it.
  const char* titles[] = {"ID", "Alarm Name", "Repetitions", "Temperature", "Hour"};
  // Row 0 is the title row; the log rows start at 1.
  for (int column = 0; column < 5; ++column) form.LogGrid->item(0, column)->setText(titles[column]);
  // The literal is split after "\xB0" because a hex escape runs on through following hex digits,
  // and "\xB0C" would be read as one escape.
  form.WriteLogRow(1, {"1", "CONTROLLER TEMPERATURE HIGH", "12", "85 \xB0" "C", "1234 h"});
  form.WriteLogRow(2, {"2", "MOTOR TEMPERATURE HIGH", "3", "120 \xB0" "C", "1200 h"});
  // Row 50 with the widest counts and a negative temperature tests the extremes of the last row.
  form.WriteLogRow(50, {"50", "CURRENT SENSOR FAULT", "65535", "-40 \xB0" "C", "65535 h"});
  test::CheckLayout(&form, "AlarmLogbookLongNames");
  test::CheckFitted(&form, QRect(0, 0, 1024, 768), "AlarmLogbookAt1024x768");

  // Longer than the column was made for: it widens, the grid scrolls sideways.
  const int designed = form.LogGrid->columnWidth(1);
  form.WriteLogRow(3, {"3", "CONTROLLER TEMPERATURE HIGH WITH MOTOR TEMPERATURE HIGH", "1", "90 \xB0" "C", "1300 h"});
  // Pump lets the grid carry out its queued resize before the width is read.
  test::Pump();
  EXPECT_GT(form.LogGrid->columnWidth(1), designed);
  for (const std::string& fault : test::LayoutFaults(&form)) ADD_FAILURE() << fault;
  // Clearing the table must bring column 1 back to its designed width.
  form.AzzeraTabella();
  EXPECT_EQ(form.LogGrid->columnWidth(1), designed) << "a cleared logbook has the designed columns";
}

// Each case resets engine state and queues the answer before the click. A clear is requested only
// when the controller is connected and the question is answered Ok.
TEST_F(ServiceWindow, LogbookClearAsksOnlyWhenConfirmedAndConnected) {
  TAlarmForm form;
  form.show();
  struct Case {
    bool connected;
    ui::MsgButton answer;
    bool asked;
  } cases[] = {{true, ui::Cancel, false}, {false, ui::Ok, false}, {true, ui::Ok, true}};
  for (const Case& c : cases) {
    ResetEngineStateForTesting();
    ControllerConnected.store(c.connected ? 1 : 0);
    CurrentOperation.store(Op::ReadLogbook);
    test::Responder().QueueButton(c.answer);
    form.ClrButtonClick();
    EXPECT_EQ((PendingRequests.load() & Req::ClearLogbook) != 0, c.asked) << c.connected << c.answer;
  }
}

// A save is refused while an operation runs. When idle, it writes every grid row with CRLF line
// ends. When the file cannot be opened, the user gets an error message.
TEST_F(ServiceWindow, LogbookSavesEveryRowAndReportsAFailedWrite) {
  test::WorkDir dir{false};
  TAlarmForm form;
  form.show();
  form.WriteLogRow(1, {"1", "OVERVOLTAGE", "3", "45 \xB0" "C", "1200 h"});
  const std::filesystem::path target = dir.Path() / "log.csv";

  CurrentOperation.store(Op::ReadLogbook);
  test::Responder().QueueFile(target);
  form.SaveClick();
  // The file is queued as the answer to the save dialog, but with ReadLogbook running nothing may
  // be written.
  EXPECT_FALSE(std::filesystem::exists(target)) << "no save while an operation runs";
  test::Responder().Clear();

  CurrentOperation.store(Op::None);
  test::Responder().QueueFile(target);
  form.SaveClick();
  // The file is opened in binary mode so the CRLF pairs are read as written and not changed.
  std::ifstream in(target, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string saved = text.str();
  std::size_t lines = 0;
  // The search moves on by two past each match, so every CRLF is counted once. The file must hold
  // 56 of them.
  for (std::size_t at = saved.find("\r\n"); at != std::string::npos; at = saved.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 5u + 51u);
  // A filled row is its fields joined by semicolons, with a trailing semicolon.
  EXPECT_NE(saved.find("\r\n1;OVERVOLTAGE;3;45 \xB0" "C;1200 h;\r\n"), std::string::npos);
  // Empty rows are saved too, as five empty fields.
  EXPECT_NE(saved.find("\r\n;;;;;\r\n"), std::string::npos);

  // The parent folder does not exist, so the write fails and the last dialog record must carry the
  // error icon.
  test::Responder().QueueFile(dir.Path() / "missing-folder" / "log.csv");
  form.SaveClick();
  ASSERT_FALSE(test::Responder().Records().empty());
  EXPECT_EQ(test::Responder().Records().back().icon, ui::MsgIcon::Error);
}

TEST_F(ServiceWindow, RamEditsKeepTheirWordAndSpinsStopAtTheEnds) {
  // The Saved guard puts the first RAM cell address back when the test ends.
  test::Saved<std::uint32_t> a0(reinterpret_cast<std::uint32_t&>(RamCellAddress[0]));
  TRamForm form;
  form.show();
  test::CheckLayout(&form, "RamFunction");
  Connected(Op::None);
  form.FormActivate();
  EXPECT_EQ(CurrentOperation.load(), Op::RamCells);
  auto* edit = test::FindAs<QLineEdit>(&form, "ARam1Edit");
  ASSERT_FALSE(edit->isReadOnly());
  // The word is set to 0xFF00 first, so the refused "12G4" must show "FF00".
  RamCellAddress[0].store(0xFF00);
  edit->setText("12G4");
  EXPECT_EQ(test::Text(&form, "ARam1Edit"), "FF00");
  edit->setText("12");
  EXPECT_EQ(test::Text(&form, "ARam1Edit"), "12");
  EXPECT_EQ(RamCellAddress[0].load(), 0xFF00u);
  // The spin buttons stop at the ends: down from 0000 and up from FFFF leave the text unchanged.
  edit->setText("0000");
  test::Click(&form, "ARam1SpinDown");
  EXPECT_EQ(test::Text(&form, "ARam1Edit"), "0000");
  edit->setText("FFFF");
  test::Click(&form, "ARam1SpinUp");
  EXPECT_EQ(test::Text(&form, "ARam1Edit"), "FFFF");
  EXPECT_EQ(RamCellAddress[0].load(), 0xFFFFu);

  // Starting a write locks the address field and opens the value field for editing.
  test::Click(&form, "SWButton");
  EXPECT_EQ(RamWriteStart.load(), 1);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_FALSE(test::FindAs<QLineEdit>(&form, "VRam1Edit")->isReadOnly());
  // Deactivation ends the RAM operation and clears the write start flag.
  form.FormDeactivate();
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(RamWriteStart.load(), 0);
  RamCellAddress[0].store(0xFF00);
}

// savedClear restores the remote clear flag after the test. Every case must leave exactly two
// dialog records: the question, then the outcome or the refusal.
TEST_F(ServiceWindow, ClearEepromOnlyWhileConnectedAndFreeInBothDialects) {
  const std::uint8_t savedClear = EepClearRequest;
  TE2pForm form;
  form.show();
  test::CheckLayout(&form, "EepromFunction");
  struct Case {
    bool connected, sdo;
    OperationCode current;
    OperationCode after;
    bool remoteClear;
  } cases[] = {
      {true, true, Op::EepromCell, Op::ClearEeprom, false},    // the window's own operation gives way
      {true, true, Op::None, Op::ClearEeprom, false},
      {true, true, Op::ReadParameterList, Op::ReadParameterList, false},  // busy: refused
      {false, true, Op::None, Op::None, false},
      {true, false, Op::EepromCell, Op::EepromCell, true},     // remote protocol: the flag
  };
  // The loop rebuilds the engine state, the flag and the answer for each case, so the cases do not
  // depend on one another.
  for (const Case& c : cases) {
    ResetEngineStateForTesting();
    EepClearRequest = 0;
    ControllerConnected.store(c.connected ? 1 : 0);
    SdoSession.store(c.sdo ? 1 : 0);
    CurrentOperation.store(c.current);
    test::Responder().Clear();
    test::Responder().QueueButton(ui::Ok);
    form.ClearEEprom();
    EXPECT_EQ(CurrentOperation.load(), c.after) << c.current;
    EXPECT_EQ(EepClearRequest, c.remoteClear ? 1 : 0) << c.current;
    EXPECT_EQ(test::Responder().Records().size(), 2u) << "the question and the outcome or refusal";
  }
  // These are checked after the loop, once at least one clear has gone through.
  EXPECT_EQ(test::Text(&form, "Label1"), "EEPROM CLEARED!");
  EXPECT_FALSE(test::Find(&form, "EepromRngBtn")->isEnabled());
  // Cancel changes nothing.
  ResetEngineStateForTesting();
  Connected(Op::None);
  SdoSession.store(1);
  test::Responder().QueueButton(ui::Cancel);
  form.ClearEEprom();
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EepClearRequest = savedClear;
}

// The voltages shown match raw × scale / 256, rounded to one decimal: 128 × 10 / 256 = 5.0 V and
// 102 × 10 / 256 ≈ 4.0 V. A direction is judged only once its maximum and its minimum are both
// shown.
TEST_F(ServiceWindow, AcceleratorJudgesADirectionOnceBothLimitsAreShown) {
  TPVaccForm form;
  form.show();
  form.FormActivate();
  // Scale 10: c = 5. 5.0 V maximum and 4.0 V minimum are plausible.
  form.ScriviEstremi(128, 10, ports::VaccDirection::Forward, ports::VaccBound::Maximum);
  // With only the maximum written, no zone has been set yet.
  EXPECT_EQ(form.FWmaxAnalogMeter->LowZone(), 0) << "not judged on one limit";
  form.ScriviEstremi(102, 10, ports::VaccDirection::Forward, ports::VaccBound::Minimum);
  EXPECT_EQ(test::Text(&form, "MaxFwd"), "5.0 V");
  EXPECT_EQ(test::Text(&form, "MinFwd"), "4.0 V");
  EXPECT_EQ(form.FWmaxAnalogMeter->LowZone(), 40);
  EXPECT_EQ(form.FWminAnalogMeter->HighZone(), 60);
  // The meter's full scale is the scale passed in, here 10.
  EXPECT_EQ(form.FWmaxAnalogMeter->Maximum(), 10);
  // Backward 7.0 V is at the excluded bound 1.4 c.
  form.ScriviEstremi(179, 10, ports::VaccDirection::Backward, ports::VaccBound::Maximum);
  form.ScriviEstremi(102, 10, ports::VaccDirection::Backward, ports::VaccBound::Minimum);
  EXPECT_EQ(test::Text(&form, "MaxBkw"), "7.0 V");
  EXPECT_EQ(form.BWmaxAnalogMeter->HighZone(), 80);
  EXPECT_EQ(form.BWminAnalogMeter->LowZone(), 20);
  test::CheckLayout(&form, "AcceleratorFourLimits");
}

// The Saved guard restores HourMeter2Value after the test. Activation when idle takes the
// motor-data operation.
TEST_F(ServiceWindow, MotorDataAndHourMeter) {
  test::Saved<std::uint32_t> hours(HourMeter2Value);
  TMDataForm motor;
  motor.show();
  Connected(Op::None);
  motor.FormActivate();
  EXPECT_EQ(CurrentOperation.load(), Op::MotorData);
  motor.EnableInButton(true);
  test::Click(&motor, "InButton");
  test::Click(&motor, "InButton");
  EXPECT_TRUE(test::Find(&motor, "SaButton")->isEnabled());
  // Starting the acquisition sets MotorDataStart and disables InButton.
  test::Click(&motor, "SaButton");
  EXPECT_EQ(MotorDataStart.load(), 1);
  EXPECT_FALSE(test::Find(&motor, "InButton")->isEnabled());
  test::CheckLayout(&motor, "MotorData");
  test::Click(&motor, "ClButton");
  EXPECT_EQ(MotorDataStart.load(), 0) << "closing ends the acquisition";
  EXPECT_EQ(CurrentOperation.load(), Op::None);

  // SDO session: not available, the operation ends.
  Connected(Op::MotorData);
  SdoSession.store(1);
  motor.FormActivate();
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(test::Text(&motor, "MDLabel"), "MOTOR DATA IS NOT AVAILABLE!");
  SdoSession.store(0);

  TSetHmForm hm;
  hm.show();
  test::CheckLayout(&hm, "HourMeter");
  auto* edit = test::FindAs<QLineEdit>(&hm, "Hm_Edit");
  // Values above 99999 are clamped to 99999 and negatives to 0. Non-numbers and empty text raise a
  // message and put back the last accepted value, 42.
  struct Case {
    const char* typed;
    const char* shown;
    std::uint32_t value;
    bool message;
  } cases[] = {{"123456", "99999", 99999, false}, {"-5", "0", 0, false}, {"42", "42", 42, false},
               // Refused: the edit shows again the value a Save writes.
               {"4x", "42", 42, true}, {"", "42", 42, true}};
  for (const Case& c : cases) {
    test::Responder().Clear();
    edit->setText(c.typed);
    hm.Hm_EditChange();
    EXPECT_EQ(test::Text(&hm, "Hm_Edit"), c.shown) << c.typed;
    EXPECT_EQ(HourMeter2Value, c.value) << c.typed;
    EXPECT_EQ(!test::Responder().Records().empty(), c.message) << c.typed;
  }
  // The spin buttons stop at the ends of 0 to 99999.
  HourMeter2Value = 99999;
  test::Click(&hm, "CSpinButton_hmUp");
  EXPECT_EQ(test::Text(&hm, "Hm_Edit"), "99999");
  HourMeter2Value = 0;
  test::Click(&hm, "CSpinButton_hmDown");
  EXPECT_EQ(test::Text(&hm, "Hm_Edit"), "0");
  // Save only queues a WriteHourMeter2 request; it writes nothing itself.
  test::Click(&hm, "Save_Button");
  EXPECT_TRUE(PendingRequests.load() & Req::WriteHourMeter2);
}

// In an SDO session, showing the window withdraws the queued read, shows one message and closes
// the window.
TEST_F(ServiceWindow, HourMeterInAnSdoSessionWithdrawsItsRequestsAndCloses) {
  TSetHmForm hm;
  Connected(Op::None);
  SdoSession.store(1);
  PendingRequests.fetch_or(Req::ReadHourMeter2);
  hm.show();
  EXPECT_FALSE(PendingRequests.load() & Req::ReadHourMeter2);
  EXPECT_TRUE(test::WaitFor([&] { return !hm.isVisible(); }));
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
}

// A key held down acts once in the windows that stay open after their
// action (and in the limit dialog, which a Return held on the button that
// opened it would otherwise accept unread): the repeats of a held Return
// do nothing, wherever the keyboard is in the window; a fresh Return acts.
// Ctrl+Return is not the hour meter's Save, Escape closes it.
TEST_F(ServiceWindow, AHeldReturnActsOnce) {
  // A Return held down acts once, in each of the three places where the keyboard can be.
  Connected(Op::None);
  SdoSession.store(0);
  TSetHmForm hm;
  TChangeValueForm limit;
  int accepted = 0;
  QObject::connect(&limit, &QDialog::accepted, &limit, [&] { ++accepted; });
  // saves reads and clears the write request bit, so each call reports only saves made since the
  // previous call.
  const auto saves = [] {
    const bool asked = (PendingRequests.load() & Req::WriteHourMeter2) != 0;
    PendingRequests.fetch_and(~Req::WriteHourMeter2);
    return asked ? 1 : 0;
  };
  struct Case {
    const char* name;
    QWidget* window;
    QWidget* keys;                     // the control holding the keyboard
    std::function<int()> actions;      // what Return did since last asked
  };
  const Case cases[] = {
      {"hour meter, in the field", &hm, hm.Hm_Edit, saves},
      {"hour meter, on Save", &hm, hm.Save_Button, saves},
      {"limit dialog", &limit, limit.Edit1, [&] { return std::exchange(accepted, 0); }},
  };
  // The event is sent straight to the control and carries the repeat flag. Pump then runs whatever
  // the event queued.
  const auto send = [](QWidget* to, Qt::Key key, Qt::KeyboardModifiers modifiers, bool repeat) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, key == Qt::Key_Escape ? QStringLiteral("\x1b") : QStringLiteral("\r"),
                    repeat);
    QCoreApplication::sendEvent(to, &press);
    test::Pump();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.window->show();
    c.window->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return c.window->isActiveWindow(); }));
    c.keys->setFocus();
    // This first call throws away any action left over before the case starts.
    c.actions();
    // Repeats of a Return pressed before: nothing.
    for (int i = 0; i < 5; ++i) send(c.keys, Qt::Key_Return, Qt::NoModifier, true);
    // The control must not stay shown as pressed after repeats alone.
    EXPECT_TRUE(test::WaitFor([&] { return !c.keys->property("down").toBool(); }));
    EXPECT_EQ(c.actions(), 0);
    EXPECT_TRUE(c.window->isVisible());
    // A fresh press acts once, its repeats do nothing.
    send(c.keys, Qt::Key_Return, Qt::NoModifier, false);
    for (int i = 0; i < 5; ++i) send(c.keys, Qt::Key_Return, Qt::NoModifier, true);
    // The action can arrive through queued events, hence the wait.
    EXPECT_TRUE(test::WaitFor([&] { return c.actions() == 1; }));
    for (int i = 0; i < 5; ++i) send(c.keys, Qt::Key_Return, Qt::NoModifier, true);
    test::Pump();
    EXPECT_EQ(c.actions(), 0);
    c.window->close();
  }
  // The hour meter's own keys: Ctrl+Return does not save, Escape closes.
  hm.show();
  hm.activateWindow();
  ASSERT_TRUE(test::WaitFor([&] { return hm.isActiveWindow(); }));
  hm.Hm_Edit->setFocus();
  saves();
  // Ctrl+Return must not save.
  send(hm.Hm_Edit, Qt::Key_Return, Qt::ControlModifier, false);
  EXPECT_EQ(saves(), 0);
  send(hm.Hm_Edit, Qt::Key_Escape, Qt::NoModifier, false);
  EXPECT_FALSE(hm.isVisible());
}

// When the range file cannot be opened, no save is requested, Bsave stays enabled and the last
// dialog record shows the error icon.
TEST_F(ServiceWindow, RangeSaveThatCannotOpenItsFileAsksNothing) {
  test::WorkDir dir{false};
  TEEpSaveR range;
  range.show();
  test::CheckLayout(&range, "EepromRange");
  Connected(Op::EepromCell);
  test::Responder().QueueFile(dir.Path() / "no-such-folder" / "range.txt");
  range.BsaveClick();
  EXPECT_EQ(PendingRequests.load() & Req::SaveEepromRange, 0u);
  EXPECT_TRUE(range.Bsave->isEnabled());
  EXPECT_EQ(test::Responder().Records().back().icon, ui::MsgIcon::Error);
}

}  // namespace
