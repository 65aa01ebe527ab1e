// The service windows against a simulated controller that speaks only the
// remote ASCII protocol: the engine hands it over, the real windows ask for
// their operations and show what the protocol reads.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>
#include <set>
#include <string>

#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/motor_data_forms.h"
#include "diagnostics/service/vacc_form.h"
#include "foundation/language_texts.h"
#include "platform/ui/analog_meter.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "tests/core/remote/remote_bus_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace {

std::string Builtin(int row) { return std::string(BuiltInLanguageText(row)); }

class ServiceWindowsOverRemote : public test::RemoteBusTest {
 protected:
  ServiceWindowsOverRemote() : RemoteBusTest("remote-service") {}

  void SetUp() override {
    RemoteBusTest::SetUp();
    test::Responder().Clear();
    ResetWindowRequestsForTesting();
    // What the wiring does with the hour meter window.
    RemoteView& r = RemoteViewHooks();
    r.HourMeter2Shown = [this](const std::string& text) {
      if (hourMeter_) hourMeter_->ShowReadValue(text);
    };
    r.CloseHourMeterWindow = [this] {
      if (hourMeter_) hourMeter_->close();
    };
    r.ErrorBox = [](const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok); };
  }

  void TearDown() override {
    alarm_.reset();
    vacc_.reset();
    motor_.reset();
    hourMeter_.reset();
    RemoteBusTest::TearDown();
    ports::ClearPortsForTesting();
    ResetWindowRequestsForTesting();
    test::Responder().Clear();
  }

  // The remote-only controller with what the windows read.
  static sim::ControllerConfig Controller() {
    sim::ControllerConfig c = RemoteOnlyController();
    c.alarmTexts = {{160, "PUMP OVERLOAD"}, {161, "PUMP MOTOR HOT"}};
    sim::RemoteDiagnosticsSim d;
    d.logbook = {{160, 2, 55, 2390}, {12, 1, -4, 2301}, {161, 3, 72, 2288}, {66, 6, 21, 2105},
                 {30, 1, 30, 1980},  {78, 2, 19, 1712}, {13, 1, 14, 1540},  {82, 4, 35, 1411},
                 {60, 1, 18, 1202},  {74, 3, 44, 900},  {53, 1, 27, 640},   {161, 1, 22, 3}};
    // 5 V accelerator (scale 5, c = 2.5): forward 2.9 V / 2.1 V is plausible,
    // backward 4.7 V / 0.3 V is not.
    d.acceleratorType = 6;
    d.accelerator = {149, 106, 238, 17};
    d.acquired = {151, 108, 240, 15};
    d.motorValue = 42;
    d.motorSteps = 4;
    c.remoteDiagnostics = d;
    c.remote->hourMeter2 = 42;
    return c;
  }

  // Runs the program until `done`, the windows' queued work included.
  template <typename Pred>
  bool Until(Pred done) {
    return RunUntil([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }

  void Connect(const sim::ControllerConfig& c) {
    Start(c);
    ASSERT_TRUE(Until([&] { return Idle(); }));
  }

  std::unique_ptr<TAlarmForm> alarm_;
  std::unique_ptr<TPVaccForm> vacc_;
  std::unique_ptr<TMDataForm> motor_;
  std::unique_ptr<TSetHmForm> hourMeter_;
};

TEST_F(ServiceWindowsOverRemote, LogbookOfTwelveEntriesIsReadThenCleared) {
  Connect(Controller());
  alarm_ = std::make_unique<TAlarmForm>();
  alarm_->show();
  alarm_->FormActivate();
  ASSERT_TRUE(Until([&] { return AlarmLogValid != 0 && Idle(); }));
  const LogbookGrid grid = alarm_->GridCells();
  for (int row = 1; row <= 12; ++row) EXPECT_FALSE(grid[static_cast<std::size_t>(row)][1].empty()) << row;
  EXPECT_TRUE(grid[13][1].empty());
  // Codes of 160 and up are named by the controller (a packed text of 16
  // characters and more, blanks after the name).
  EXPECT_TRUE(grid[1][1].starts_with("PUMP OVERLOAD")) << grid[1][1];
  EXPECT_EQ(grid[1][2], "2");
  EXPECT_TRUE(grid[3][1].starts_with("PUMP MOTOR HOT")) << grid[3][1];
  EXPECT_TRUE(alarm_->UpButton->isEnabled());
  test::CheckLayout(alarm_.get(), "LogbookTwelveRows");

  test::Responder().QueueButton(ui::Ok);
  test::Click(alarm_.get(), "ClrButton");
  ASSERT_TRUE(Until([&] { return Written().logbookClears == 1 && AlarmLogValid != 0 && Idle(); }));
  // Read again after the clear: the controller's logbook is empty now.
  ASSERT_TRUE(Until([&] { return alarm_->GridCells()[1][1].empty() && Idle(); }));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ServiceWindowsOverRemote, AcceleratorIsAcquiredJudgedAndSaved) {
  Connect(Controller());
  vacc_ = std::make_unique<TPVaccForm>();
  vacc_->show();
  vacc_->FormActivate();
  ASSERT_TRUE(Until([&] { return vacc_->AcVacc->isEnabled() && test::Text(vacc_.get(), "MaxFwd") == "2.9 V"; }));
  EXPECT_EQ(test::Text(vacc_.get(), "MinFwd"), "2.1 V");

  test::Click(vacc_.get(), "AcVacc");
  ASSERT_TRUE(Until([&] {
    return test::Text(vacc_.get(), "MaxFwd") == "3.0 V" && test::Text(vacc_.get(), "MaxBkw") == "4.7 V" &&
           vacc_->SvVacc->isEnabled();
  }));
  EXPECT_EQ(test::Text(vacc_.get(), "MinBkw"), "0.3 V");
  // Forward plausible: the OK zone between 40 and 60 %; backward not.
  EXPECT_EQ(vacc_->FWmaxAnalogMeter->LowZone(), 40);
  EXPECT_EQ(vacc_->FWmaxAnalogMeter->HighZone(), 60);
  EXPECT_EQ(vacc_->BWmaxAnalogMeter->LowZone(), 0);
  EXPECT_EQ(vacc_->BWmaxAnalogMeter->HighZone(), 80);
  test::CheckLayout(vacc_.get(), "AcceleratorOverRemote");

  test::Click(vacc_.get(), "SvVacc");
  ASSERT_TRUE(Until([&] { return Written().acceleratorSaves == 2; }));
  EXPECT_EQ(Written().accelerator, (std::array<std::uint8_t, 4>{151, 108, 240, 15}));

  test::Click(vacc_.get(), "ClVacc");
  ASSERT_TRUE(Until([&] { return Commands(0x83) == 1 && Idle(); }));
  EXPECT_FALSE(vacc_->AcVacc->isEnabled());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ServiceWindowsOverRemote, AcceleratorWithoutTheFunctionIsRefused) {
  sim::ControllerConfig c = Controller();
  c.remoteDiagnostics->acceleratorType = 0;
  Connect(c);
  vacc_ = std::make_unique<TPVaccForm>();
  vacc_->show();
  vacc_->FormActivate();
  ASSERT_TRUE(Until([&] { return vacc_->NotAvLabel->isVisible() && Idle(); }));
  EXPECT_EQ(ui::FromQString(vacc_->NotAvLabel->text()), Builtin(TxtVaccNotAvailable));
  EXPECT_FALSE(vacc_->AcVacc->isEnabled());
  EXPECT_EQ(Written().acceleratorSaves, 0u);
}

TEST_F(ServiceWindowsOverRemote, MotorDataMovesThenFinishes) {
  sim::ControllerConfig c = Controller();
  // A value that flips every 200 ms while the window waits.
  c.remoteDiagnostics->motorWave = sim::Waveform{sim::Waveform::Shape::Step, 30, 60, 400};
  Connect(c);
  motor_ = std::make_unique<TMDataForm>();
  motor_->show();
  motor_->FormActivate();
  std::set<std::string> seen;
  ASSERT_TRUE(Until([&] {
    seen.insert(test::Text(motor_.get(), "MDataEdit"));
    return seen.contains("30") && seen.contains("60") && motor_->InButton->isEnabled();
  }));
  test::Click(motor_.get(), "InButton");
  test::Click(motor_.get(), "SaButton");
  EXPECT_EQ(test::Text(motor_.get(), "MDLabel"), Builtin(TxtReadingMotorData));
  ASSERT_TRUE(Until([&] { return test::Text(motor_.get(), "MDLabel") == Builtin(TxtMotorDataFinished) && Idle(); }));
  EXPECT_EQ(test::Text(motor_.get(), "MDataEdit"), "");
  EXPECT_FALSE(motor_->SaButton->isEnabled());
  EXPECT_EQ(MotorDataStart.load(), 0);
  EXPECT_EQ(Written().motorAcquisitions, 1u);
  EXPECT_EQ(Commands(0x93), 4u);
  test::CheckLayout(motor_.get(), "MotorDataFinished");
}

TEST_F(ServiceWindowsOverRemote, MotorDataNotAvailable) {
  sim::ControllerConfig c = Controller();
  c.remoteDiagnostics->motorValue.reset();
  Connect(c);
  motor_ = std::make_unique<TMDataForm>();
  motor_->show();
  motor_->FormActivate();
  ASSERT_TRUE(Until([&] { return test::Text(motor_.get(), "MDLabel") == Builtin(TxtMotorDataNotAvailable) && Idle(); }));
  EXPECT_FALSE(motor_->InButton->isEnabled());
  EXPECT_EQ(Written().motorAcquisitions, 0u);
}

// The second hour meter: read into the edit, then written back (or refused);
// a controller without one has the window closed with a message.
class HourMeterOverRemote : public ServiceWindowsOverRemote {
 protected:
  void Run(std::optional<std::uint32_t> hours, bool writable) {
    test::Saved<std::uint32_t> saved(HourMeter2Value);
    sim::ControllerConfig c = Controller();
    c.remote->hourMeter2 = hours;
    c.remote->hourMeter2Writable = writable;
    Connect(c);
    hourMeter_ = std::make_unique<TSetHmForm>();
    PendingRequests.fetch_or(Req::ReadHourMeter2);
    hourMeter_->show();
    if (!hours) {
      ASSERT_TRUE(Until([&] { return !hourMeter_->isVisible() && Idle(); }));
      EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{Builtin(TxtNotSupported)});
      EXPECT_TRUE(errors.empty());
      return;
    }
    ASSERT_TRUE(Until([&] { return test::Text(hourMeter_.get(), "Hm_Edit") == std::to_string(*hours) && Idle(); }));
    EXPECT_EQ(HourMeter2Value, *hours);
    if (writable) test::CheckLayout(hourMeter_.get(), "HourMeterOverRemote");
    hourMeter_->Hm_Edit->setText("1250");
    hourMeter_->Hm_EditChange();
    test::Click(hourMeter_.get(), "Save_Button");
    ASSERT_TRUE(Until([&] { return !hourMeter_->isVisible() && Idle(); }));
    if (writable) {
      EXPECT_EQ(simulator.State(0).remote.hourMeter2, 1250u);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_FALSE(simulator.State(0).remote.hourMeter2);
      EXPECT_EQ(boxes, std::vector<std::string>{Builtin(TxtInhibited)});
    }
    EXPECT_TRUE(errors.empty());
  }
};

TEST_F(HourMeterOverRemote, ReadThenWritten) { Run(42, true); }
TEST_F(HourMeterOverRemote, WriteInhibited) { Run(42, false); }
TEST_F(HourMeterOverRemote, NotSupportedClosesTheWindow) { Run(std::nullopt, true); }

// By keyboard alone, opened as Extras -> Set 2nd Hour Meter opens it: the
// field holds the keyboard with the value read selected, so the number typed
// replaces it (appended, 1250 and a typed 1300 made 99999); Return saves it,
// Escape closes without a write.
class HourMeterByKeyboard : public ServiceWindowsOverRemote {
 protected:
  void SetUp() override {
    ServiceWindowsOverRemote::SetUp();
    hourMeter_ = std::make_unique<TSetHmForm>();
  }

  void Open() {
    PendingRequests.fetch_or(Req::ReadHourMeter2);
    hourMeter_->show();
    hourMeter_->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return hourMeter_->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), hourMeter_->Hm_Edit);
  }

  // The value read, shown and selected.
  void ReadShown(const std::string& hours) {
    ASSERT_TRUE(Until([&] { return test::Text(hourMeter_.get(), "Hm_Edit") == hours && Idle(); }));
    EXPECT_EQ(hourMeter_->Hm_Edit->selectedText().toStdString(), hours);
  }

  test::Saved<std::uint32_t> value_{HourMeter2Value};
};

TEST_F(HourMeterByKeyboard, EachOpeningWritesTheNumberTyped) {
  sim::ControllerConfig c = Controller();
  c.remote->hourMeter2 = 1250;
  Connect(c);
  struct Opening {
    const char* shown;  // read at the opening
    const char* typed;
    bool tabbed;        // Tab on to the next control before the key
    Qt::Key key;
    std::uint32_t written;  // on the controller afterwards
  };
  const Opening openings[] = {{"1250", "1300", false, Qt::Key_Return, 1300},
                              {"1300", "77", true, Qt::Key_Escape, 1300},
                              {"1300", "42", false, Qt::Key_Enter, 42}};
  for (const Opening& o : openings) {
    SCOPED_TRACE(o.typed);
    Open();
    ReadShown(o.shown);
    test::TypeInto(hourMeter_.get(), o.typed);
    EXPECT_EQ(test::Text(hourMeter_.get(), "Hm_Edit"), o.typed);
    if (o.tabbed) {
      test::PressKeyIn(hourMeter_.get(), Qt::Key_Tab);
      EXPECT_NE(QApplication::focusWidget(), hourMeter_->Hm_Edit);
    }
    test::PressKeyIn(hourMeter_.get(), o.key);
    // A write closes the window once the controller took it.
    ASSERT_TRUE(Until([&] { return !hourMeter_->isVisible() && Idle(); }));
    EXPECT_EQ(simulator.State(0).remote.hourMeter2, o.written);
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  EXPECT_TRUE(errors.empty());
}

// A number typed before the controller's value arrives is the one written:
// the value read does not overwrite it.
TEST_F(HourMeterByKeyboard, ANumberTypedBeforeTheReadStays) {
  sim::ControllerConfig c = Controller();
  c.remote->hourMeter2 = 1250;
  Connect(c);
  Open();  // the engine has not run since: nothing read yet
  test::TypeInto(hourMeter_.get(), "900");
  test::PressKeyIn(hourMeter_.get(), Qt::Key_Return);
  ASSERT_TRUE(Until([&] { return !hourMeter_->isVisible() && Idle(); }));
  EXPECT_EQ(simulator.State(0).remote.hourMeter2, 900u);
  EXPECT_EQ(test::Text(hourMeter_.get(), "Hm_Edit"), "900");
}

}  // namespace
