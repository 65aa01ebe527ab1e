// The CANopen master panel and its module layout, driven by their controls:
// frames captured through the panel's transmit hook, module files written by
// hand.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canopen/canopen_custom.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "canopen/panel_widgets.h"
#include "core/engine/engine_state.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/analog_meter.h"
#include "platform/ui/scope.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/wheel.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace panel_window_test {

// Drive (0x181) sent every 20 ticks, Status (0x191) and a signed reading
// (0x192) shown, one button.
const char* const kModule =
    "* hand-written test module\n"
    "[PDO1TX]\n"
    "NAME;Drive\n"
    "ID;385\n"
    "TRANSMIT;20\n"
    "TVRWHEEL;Speed;8;12;-2000;2000;0;0;rpm;sign\n"
    "TCHECKBOX;Run;0;1;0;1;0;0;-\n"
    "STUFFING_BIT;Alive;1;1;0;1;0;0;-\n"
    "TVRNUMEDIT;Mode;24;8;0;255;0;0;-\n"
    "TCOUNTERPDO;Frames;32;8;0;100;0;0;-\n"
    "[PDO1RX]\n"
    "NAME;Status\n"
    "ID;401\n"
    "TLABEL;<b>Volt</b>;0;16;0;65535;0,1;0;V\n"
    "TANALOGMETER;Temp;16;8;-40;150;0;0;C\n"
    "TVRSCOPE;Current;24;8;0;255;0;0;A\n"
    "TCOUNTERPDO;Rx;40;8;0;65535;0;0;-\n"
    "TCHECKBOX;Fault;48;1;0;1;0;0;-\n"
    "[PDO3RX]\n"
    "ID;402\n"
    "TLABEL;Signed;0;12;-2048;2047;0;0;x;sign\n"
    "[BUTTON]\n"
    "TBUTTON;Reset;1793;1;2;3;4;5;6;7;8\n";

// Builds a frame whose length is the vector's size, so an empty vector gives a zero-length frame.
// Bytes past that length keep the default CanFrame values.
CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> data) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  return f;
}

// Copies only the first length bytes, so comparisons ignore anything past the frame's length.
std::vector<std::uint8_t> Data(const CanFrame& f) { return {f.data, f.data + f.length}; }

// Drives the panel with no adapter. The transmit hook records each frame in sent, and AdapterOpen
// reports adapterOpen, which a test flips to act as a closed adapter.
class CanOpenPanelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared first, so messages left by an earlier test are not counted.
    test::Responder().Clear();
    CanOpenPanelHooks& h = CanOpenPanelWindowHooks();
    h.Transmit = [this](const CanFrame& f) { sent.push_back(f); };
    h.AdapterOpen = [this] { return adapterOpen; };
    // The same order as the live fixture: the module layout and the dialog exist and are published
    // before the panel is built.
    custom = std::make_unique<TFCanOpenCustom>();
    FCanOpenCustom = custom.get();
    wheelDialog = std::make_unique<TFChangeWheel>();
    FChangeWheel = wheelDialog.get();
    panel = std::make_unique<TFCanOpen>();
    panel->show();
    test::Pump();
    panel->SetNodeTag(1);
  }
  void TearDown() override {
    panel.reset();
    FChangeWheel = nullptr;
    wheelDialog.reset();
    FCanOpenCustom = nullptr;
    custom.reset();
    // Resetting the hooks drops the lambdas that capture this, so no later code calls into a
    // destroyed fixture.
    CanOpenPanelWindowHooks() = CanOpenPanelHooks{};
    test::Responder().Clear();
  }

  // The inner scope closes the stream, flushing the text before the panel opens the file. The
  // queued name then answers the file dialog that BitBtn1 opens.
  void Load(const std::string& text, const char* name = "module.txt") {
    { std::ofstream(dir / name, std::ios::binary) << text; }
    test::Responder().QueueFile(dir / name);
    test::Click(panel.get(), "BitBtn1");
  }

  test::WorkDir dir{false};
  std::vector<CanFrame> sent;
  // The AdapterOpen hook reads this on every check, so a test can close or reopen the adapter
  // between calls.
  bool adapterOpen = true;
  std::unique_ptr<TFCanOpenCustom> custom;
  std::unique_ptr<TFChangeWheel> wheelDialog;
  std::unique_ptr<TFCanOpen> panel;
};

TEST_F(CanOpenPanelWindow, FixedLayoutShowsTheWheelsAndCommandBoxes) {
  EXPECT_EQ(panel->size(), QSize(TFCanOpen::kWidth, TFCanOpen::kHeight));
  EXPECT_EQ(panel->windowTitle(), "CANOPEN MODULE V0.03");
  EXPECT_EQ(test::Text(panel.get(), "R2"), "Lc Enable");
  EXPECT_EQ(test::Text(panel.get(), "LWheel1"), "SETPOINT");
  EXPECT_EQ(test::Text(panel.get(), "Lsteerangle"), "0");
  EXPECT_EQ(test::Text(panel.get(), "LifeTime"), "2000");
  // In the fixed layout the four PDO LEDs and the receive tabs stay hidden; they appear only with
  // a module.
  for (const char* led : {"EnablePdo1tx", "EnablePdo2tx", "EnablePdo3tx", "EnablePdo4tx"})
    EXPECT_FALSE(test::Find(panel.get(), led)->isVisibleTo(panel.get())) << led;
  EXPECT_FALSE(panel->PagePdoRx->isVisibleTo(panel.get()));
  test::CheckLayout(panel.get(), "CanOpenPanelFixed");
}

TEST_F(CanOpenPanelWindow, RpdoFramesFollowTheControlsAndASyncFollowsPdo1Only) {
  // Trace for node 1: target speed 500 is 0x01F4, sent low byte first as F4 01. R[0] sets bit 0 of
  // byte 2 and brake 7 is byte 4. Steer angle -1 becomes FF FF in bytes 4 and 5 of the PDO2 frame
  // (0x301).
  panel->VrTargetSpeed->setValue(500);
  panel->VrBrake->setValue(7);
  panel->VrSteerAngle->setValue(-1);
  panel->R[0]->setChecked(true);
  panel->R[15]->setChecked(true);  // not part of the command word
  panel->Csync->setChecked(true);
  // With sync on, each PDO1 send is followed by a zero-length 0x080 frame and PDO2's is not. Three
  // sends therefore give five frames.
  panel->Pdo1TxON();
  panel->Pdo1TxON();
  panel->Pdo2TxON();
  ASSERT_EQ(sent.size(), 5U);
  EXPECT_EQ(sent[0].identifier, 0x201U);
  EXPECT_EQ(Data(sent[0]), (std::vector<std::uint8_t>{0xF4, 0x01, 0x01, 0x00, 7, 0, 0, 0}));
  EXPECT_EQ(sent[1].identifier, 0x080U);
  EXPECT_EQ(sent[1].length, 0);
  EXPECT_EQ(sent[2].data[3], 0x80) << "the second frame carries the life bit";
  EXPECT_EQ(sent[3].identifier, 0x080U);
  EXPECT_EQ(sent[4].identifier, 0x301U);
  EXPECT_EQ(sent[4].data[4], 0xFF);
  EXPECT_EQ(sent[4].data[5], 0xFF);
}

// Each keystroke changes the text and writes the factor, the text divided by 32, to 0x601 and then
// 0x602. For example, 2 and 20 give 0, 200 gives 6 and 2000 gives 62.
TEST_F(CanOpenPanelWindow, LifeTimeTypedDigitByDigitWritesEveryIntermediateValue) {
  panel->LifeTime->clear();
  QTest::keyClicks(panel->LifeTime, "2000");
  std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
  for (const CanFrame& f : sent) writes.emplace_back(f.identifier, f.data[4]);
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> expected = {
      {0x601, 0}, {0x602, 0}, {0x601, 0}, {0x602, 0}, {0x601, 6}, {0x602, 6}, {0x601, 62}, {0x602, 62}};
  EXPECT_EQ(writes, expected);
  // 0x22 followed by index 0x100D, low byte first, is the CANopen SDO expedited download of object
  // 100Dh; the value sits in byte 4.
  EXPECT_EQ(sent[0].data[0], 0x22);
  EXPECT_EQ(sent[0].data[1], 0x0D);
  EXPECT_EQ(sent[0].data[2], 0x10);

  sent.clear();
  // 2000x does not parse, so nothing is written and only the message appears.
  QTest::keyClicks(panel->LifeTime, "x");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"'2000x' is not a valid integer value"});
}

// The cases run in order and depend on it. A refused entry keeps the node set by the case before
// it, 127, and the message quotes the text.
TEST_F(CanOpenPanelWindow, NodeBoxTakesDecimalNodesUpTo127) {
  const struct {
    const char* text;
    std::uint32_t node;
    const char* message;
  } cases[] = {{"5", 5, nullptr},
               {"127", 127, nullptr},
               {"128", 127, "'128' is not a node number from 0 to 127"},
               {"1x", 127, "'1x' is not a valid integer value"},
               {"0", 0, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::Responder().Clear();
    panel->NodeId->setText(c.text);
    panel->NodeIdExit();
    EXPECT_EQ(panel->NodeTag(), c.node);
    EXPECT_EQ(test::Responder().MessageTexts(),
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
}

TEST_F(CanOpenPanelWindow, EpsSwitchesCaptionsAndRanges) {
  // Brake is moved off zero first, to show that switching to eps resets it to 0 along with the new
  // range.
  panel->VrBrake->setValue(100);
  test::Click(panel.get(), "eps");
  EXPECT_EQ(test::Text(panel.get(), "R2"), "Enable Power Stage ");
  EXPECT_EQ(test::Text(panel.get(), "R12"), "Bit12");
  EXPECT_EQ(test::Text(panel.get(), "LWheel1"), "POS/SPEED");
  EXPECT_EQ(test::Text(panel.get(), "LWheel4"), "---");
  EXPECT_EQ(panel->VrTargetSpeed->minimum(), -1000);
  EXPECT_EQ(panel->VrBrake->minimum(), -12000);
  EXPECT_EQ(panel->VrBrake->value(), 0);
  test::CheckLayout(panel.get(), "CanOpenPanelEps");
  // Switching back restores the Lc captions and the 255 maximum. The first wheel caption then
  // reads TARGET SPEED, not the SETPOINT shown at start.
  test::Click(panel.get(), "eps");
  EXPECT_EQ(test::Text(panel.get(), "R2"), "Lc Enable");
  EXPECT_EQ(test::Text(panel.get(), "LWheel1"), "TARGET SPEED");
  EXPECT_EQ(panel->VrBrake->maximum(), 255);
}

TEST_F(CanOpenPanelWindow, HeldPlusRepeatsFasterDownToOneMillisecond) {
  // The press steps the wheel once and arms the 400 ms repeat. The first tick drops the interval
  // to 80, and each later tick lowers it by 1 until it reaches 1 at the 80th tick, where it stays.
  // The value is 1 from the press plus 82 ticks, so 83.
  QTest::mousePress(panel->TargetSpeedPlus, Qt::LeftButton);
  EXPECT_EQ(panel->VrTargetSpeed->value(), 1) << "the press moves the wheel at once";
  EXPECT_TRUE(panel->TimerPremuto->isActive());
  EXPECT_EQ(panel->TimerPremuto->interval(), 400);
  std::vector<int> intervals;
  for (int tick = 0; tick < 82; ++tick) {
    panel->TimerPremutoTimer();
    intervals.push_back(panel->TimerPremuto->interval());
  }
  EXPECT_EQ(intervals[0], 80);
  EXPECT_EQ(intervals[1], 79);
  EXPECT_EQ(intervals[79], 1);
  EXPECT_EQ(intervals[81], 1);
  EXPECT_EQ(panel->VrTargetSpeed->value(), 83);
  EXPECT_EQ(test::Text(panel.get(), "Lsetpoint"), "83");
  // Releasing the button stops the repeat timer.
  QTest::mouseRelease(panel->TargetSpeedPlus, Qt::LeftButton);
  EXPECT_FALSE(panel->TimerPremuto->isActive());
}

TEST_F(CanOpenPanelWindow, NameLabelDoubleClickZeroesItsWheel) {
  panel->VrSteerAngle->setValue(-100);
  EXPECT_EQ(test::Text(panel.get(), "Lsteerangle"), "-100");
  // Double-clicking the LWheel8 label zeroes the steer-angle wheel and its value label.
  QTest::mouseDClick(test::Find(panel.get(), "LWheel8"), Qt::LeftButton);
  EXPECT_EQ(panel->VrSteerAngle->value(), 0);
  EXPECT_EQ(test::Text(panel.get(), "Lsteerangle"), "0");
}

TEST_F(CanOpenPanelWindow, HelpButtonShowsTheTwoHints) {
  test::Click(panel.get(), "HelpButton");
  EXPECT_EQ(test::Responder().MessageTexts(),
            std::vector<std::string>{"1) Click right Button of the mouse on the Wheel to change properties\n"
                                     "2) Double Click on label of the Wheel to push setpoint at 0 "});
}

TEST_F(CanOpenPanelWindow, RightClickOnAWheelOpensTheChangeWheelDialogForIt) {
  // A right press opens the dialog for the wheel under the mouse and fills its edits from that
  // wheel's range and value.
  panel->VrBrake->setValue(9);
  QTest::mousePress(panel->VrBrake, Qt::RightButton);
  // Let go, or the held button would stay pressed for the tests after this one.
  QTest::mouseRelease(panel->VrBrake, Qt::RightButton);
  ASSERT_TRUE(wheelDialog->isVisible());
  EXPECT_EQ(wheelDialog->TargetWheel, panel->VrBrake);
  EXPECT_EQ(test::Text(wheelDialog.get(), "EditMax"), "255");
  EXPECT_EQ(test::Text(wheelDialog.get(), "EditValue"), "9");
  wheelDialog->close();
}

TEST_F(CanOpenPanelWindow, LedTagsDecideWhatOperationalStartsAndAClosedAdapterStopsAll) {
  // An interval of 1000000 keeps the senders from ticking, so sent holds only what the clicks
  // send.
  for (int i = 0; i < 4; ++i) panel->PdoTxThread(i)->Interval = 1000000;  // no tick during the test
  // PDO1 switched off by its LED, PDO2 on.
  panel->EnablePdoTx[0]->setChecked(false);
  panel->EnablePdoClick(0);
  panel->EnablePdoTx[1]->setChecked(true);
  panel->EnablePdoClick(1);
  // OPERATIONAL starts only the senders whose LED tag is on, so PDO2 runs and PDO1 stays off. Data
  // 1, 0 on 0x000 is the NMT start command addressed to node 0, meaning all nodes.
  test::Click(panel.get(), "Boperational");
  EXPECT_EQ(panel->PdoTxThread(0)->Running.load(), 0) << "switched off by the user";
  EXPECT_EQ(panel->PdoTxThread(1)->Running.load(), 1);
  ASSERT_GE(sent.size(), 3U);
  EXPECT_EQ(sent[2].identifier, 0x000U);
  EXPECT_EQ(Data(sent[2]), (std::vector<std::uint8_t>{1, 0}));

  // The adapter closes: the next send sends nothing and stops every sender.
  adapterOpen = false;
  sent.clear();
  // With the adapter closed, the send sends nothing, stops every sender and clears every LED.
  panel->Pdo2TxON();
  EXPECT_TRUE(sent.empty());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(panel->PdoTxThread(i)->Running.load(), 0) << i;
    EXPECT_FALSE(panel->EnablePdoTx[static_cast<std::size_t>(i)]->isChecked()) << i;
  }
  EXPECT_EQ(panel->LedTag(1), 1) << "the wish stays for the next OPERATIONAL";

  adapterOpen = true;
  // With the adapter open again, PRE-OPERATIONAL sends NMT command 128 (0x80) to all nodes.
  test::Click(panel.get(), "Bpreoperational");
  EXPECT_EQ(Data(sent.back()), (std::vector<std::uint8_t>{128, 0}));
}

TEST_F(CanOpenPanelWindow, ButtonsReachTheOtherFoldersWindowsThroughTheHooks) {
  std::vector<std::string> called;
  CanOpenPanelHooks& h = CanOpenPanelWindowHooks();
  h.StartConnection = [&] { called.push_back("start"); };
  h.ShowFreeMessages = [&] { called.push_back("free"); };
  h.ShowBackToBack = [&] { called.push_back("btb"); };
  // ControllerConnected is a global. It is saved here and restored at the end, so later tests see
  // it unchanged.
  const std::uint8_t connected = ControllerConnected.load();
  const struct {
    const char* button;
    std::uint8_t connected;
    std::vector<std::string> called;
  } cases[] = {{"BFreeMsg", 0, {"free"}},
               {"BTestBTB", 0, {"btb"}},
               {"Breset", 0, {}},
               {"Breset", 1, {"start"}}};  // a connected controller: the connection starts again
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.connected ? ", connected" : ""));
    called.clear();
    sent.clear();
    ControllerConnected.store(c.connected);
    test::Click(panel.get(), c.button);
    EXPECT_EQ(called, c.called);
    // Reset sends NMT command 129 (0x81, reset node) to all nodes in both cases. Only a connected
    // controller also starts the connection again.
    if (std::string(c.button) == "Breset") {
      ASSERT_EQ(sent.size(), 1U);
      EXPECT_EQ(Data(sent[0]), (std::vector<std::uint8_t>{129, 0}));
    }
  }
  ControllerConnected.store(connected);
}

TEST_F(CanOpenPanelWindow, ModuleLayoutShowsTheLoadedSections) {
  // The mask bits follow the sections: 0x1 is PDO1TX, 0x10 PDO1RX, 0x40 PDO3RX and 0x400 BUTTON.
  // The same indices select PanelC boxes and ControlsOf sections below: 4 is PDO1RX, 6 PDO3RX and
  // 10 the buttons.
  Load(kModule);
  EXPECT_EQ(custom->GetEnabledPdo(), 0x1U | 0x10U | 0x40U | 0x400U);
  EXPECT_EQ(panel->size(), QSize(TFCanOpen::kWidth + TFCanOpen::kExtraWidth, TFCanOpen::kHeight + TFCanOpen::kExtraHeight));
  EXPECT_FALSE(panel->Panel1->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->Panel3->isVisibleTo(panel.get()));
  // Box titles are padded with 17 spaces and show NAME and the identifier in hex, so 385 becomes
  // 181h. PDO3RX has no NAME, so its section tag is shown.
  EXPECT_EQ(panel->PanelC[0]->title().toStdString(), std::string(17, ' ') + "Drive 181h ");
  EXPECT_EQ(panel->PanelC[6]->title().toStdString(), std::string(17, ' ') + "[PDO3RX] 192h ");
  // PDO1TX is the only transmit section, so only its LED shows. With two receive sections loaded,
  // the first two tabs show and the third does not.
  EXPECT_TRUE(panel->EnablePdoTx[0]->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->EnablePdoTx[1]->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->PagePdoRx->isTabVisible(0));
  EXPECT_TRUE(panel->PagePdoRx->isTabVisible(1));
  EXPECT_FALSE(panel->PagePdoRx->isTabVisible(2));
  const TFCanOpenCustom::Controls& volt = custom->ControlsOf(4, 0);
  ASSERT_NE(volt.caption, nullptr);
  EXPECT_EQ(volt.caption->textFormat(), Qt::PlainText) << "a file's caption is never markup";
  EXPECT_EQ(volt.caption->text(), "<b>Volt</b>");
  // The meter range comes from the row's min and max, -40 and 150.
  EXPECT_EQ(custom->ControlsOf(4, 1).meter->Minimum(), -40);
  EXPECT_EQ(custom->ControlsOf(4, 1).meter->Maximum(), 150);
  test::CheckLayout(panel.get(), "CanOpenPanelModule");

  const TFCanOpenCustom::Controls& reset = custom->ControlsOf(10, 0);
  ASSERT_NE(reset.button, nullptr);
  // The button row's identifier 1793 (0x701) and its eight bytes go out exactly as written, one
  // frame per click.
  reset.button->click();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].identifier, 1793U);
  EXPECT_EQ(Data(sent[0]), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // With a module loaded, the first Close unloads it, clearing the mask and restoring the fixed
  // size and panels. Only the second Close hides the window.
  test::Click(panel.get(), "BClose");
  EXPECT_TRUE(panel->isVisible()) << "with a module, Close returns to the fixed layout";
  EXPECT_EQ(custom->GetEnabledPdo(), 0U);
  EXPECT_EQ(panel->size(), QSize(TFCanOpen::kWidth, TFCanOpen::kHeight));
  EXPECT_TRUE(panel->Panel1->isVisibleTo(panel.get()));
  test::Click(panel.get(), "BClose");
  EXPECT_FALSE(panel->isVisible());
}

// The module layout is larger than a 1024 x 768 screen: it scrolls, and
// its controls keep the places they have at full size.
TEST_F(CanOpenPanelWindow, OnASmallScreenTheModuleLayoutScrolls) {
  Load(kModule);
  // The geometry is taken at full size before fitting, so the check shows that fitting scrolls the
  // window instead of moving its controls.
  const QRect buttons = panel->PanelButton->geometry();
  test::CheckFitted(panel.get(), QRect(0, 0, 1024, 768), "CanOpenPanelModuleAt1024x768");
  EXPECT_NE(ui::ScrollOf(panel.get()), nullptr);
  EXPECT_EQ(panel->PanelButton->geometry(), buttons);
}

TEST_F(CanOpenPanelWindow, TransmitSectionPacksItsControlsAndSetsTheSenderInterval) {
  // Trace: Speed 0x123 in 12 bits from bit 8 gives byte 1 = 0x23 and a low nibble of 0x1 in byte
  // 2. Run at bit 0 and Alive at bit 1 make byte 0 = 0x03, and Mode 7 is byte 3. The Frames
  // counter shows 1 after the send while byte 4 stays 0.
  Load(kModule);
  const TFCanOpenCustom::Controls* c[5];
  for (int k = 0; k < 5; ++k) c[k] = &custom->ControlsOf(0, k);
  c[0]->wheel->setValue(0x123);
  EXPECT_EQ(c[0]->value->text(), "291");
  c[1]->check->setChecked(true);
  c[3]->edit->setValue(7);
  panel->Pdo1TxON();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].identifier, 0x181U);
  EXPECT_EQ(Data(sent[0]), (std::vector<std::uint8_t>{0x03, 0x23, 0x01, 0x07, 0, 0, 0, 0}));
  EXPECT_TRUE(c[2]->check->isChecked()) << "the stuffing bit shows what went out";
  EXPECT_EQ(c[4]->value->text(), "1");
  // TRANSMIT 20 becomes the PDO1 sender's interval.
  EXPECT_EQ(panel->PdoTxThread(0)->Interval.load(), 20);
  // -1 in 12 bits is 0xFFF, giving byte 1 = 0xFF and byte 2 = 0x0F. The Alive bit alternates, so
  // it is clear on this frame and byte 0 is 0x01.
  c[0]->wheel->setValue(-1);
  panel->Pdo1TxON();
  EXPECT_EQ(Data(sent[1]), (std::vector<std::uint8_t>{0x01, 0xFF, 0x0F, 0x07, 0, 0, 0, 0}));
  EXPECT_FALSE(c[2]->check->isChecked());

  // A module without identifier or interval: nothing sent (0 is NMT), the panel's own interval.
  Load("[PDO1TX]\nTCHECKBOX;A;0;1;0;1;0;0;-\n", "bare.txt");
  sent.clear();
  panel->Pdo1TxON();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(panel->PdoTxThread(0)->Interval.load(), static_cast<std::int32_t>(panel->DefaultInterval(0)));
}

TEST_F(CanOpenPanelWindow, ReceivedFramesReachTheirControlsAndCountersStayExact) {
  Load(kModule);
  // Trace: 0xD2 0x04 is 1234, low byte first, and the 0,1 factor gives 123.4 with unit V. Byte 2
  // (80) goes to the meter, byte 3 (5) to the scope, and bit 48 (byte 6 = 0x01) checks Fault. On
  // 402, 0xFFF read as a signed 12-bit value is -1, shown with unit x.
  TFCanOpen::Receive(Frame(401, {0xD2, 0x04, 80, 5, 0, 0, 0x01, 0}));
  TFCanOpen::Receive(Frame(402, {0xFF, 0x0F}));
  TFCanOpen::Receive(Frame(403, {1, 2, 3}));  // no section
  const TFCanOpenCustom::Controls& volt = custom->ControlsOf(4, 0);
  // Received frames reach the controls through the user-interface thread, not inside Receive, so
  // the check waits.
  ASSERT_TRUE(test::WaitFor([&] { return volt.value->text() == "123.4V"; }));
  EXPECT_DOUBLE_EQ(custom->ControlsOf(4, 1).meter->Value(), 80);
  EXPECT_EQ(custom->ControlsOf(4, 2).scope->Values(0), std::vector<double>{5});
  EXPECT_EQ(custom->ControlsOf(4, 3).value->text(), "1");
  EXPECT_TRUE(custom->ControlsOf(4, 4).check->isChecked());
  EXPECT_EQ(custom->ControlsOf(6, 0).value->text(), "-1x");

  // Far more frames than a queue holds before the user-interface thread looks.
  for (int i = 0; i < 1000; ++i) TFCanOpen::Receive(Frame(401, {static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0}));
  // 1000 more frames on top of the first make 1001; the count stays exact however many frames wait
  // at once.
  ASSERT_TRUE(test::WaitFor([&] { return custom->ControlsOf(4, 3).value->text() == "1001"; }));
  EXPECT_EQ(custom->FramesCounted(4), 1001U);
  EXPECT_EQ(volt.value->text(), "23.1V") << "the newest frame shows (999 & 0xFF = 231)";

  // A hidden panel drops the frame in Receive itself, so the count is unchanged without any wait.
  panel->hide();
  TFCanOpen::Receive(Frame(401, {}));
  EXPECT_EQ(custom->FramesCounted(4), 1001U) << "a hidden panel takes no frames";
}

// A thread feeds PDO1RX frames without pause while the module is reloaded three times, each after
// another 2000 frames have been fed. Frames in flight at a reload must not appear in the module
// loaded after it.
TEST_F(CanOpenPanelWindow, ReloadingWhileFramesStreamInKeepsTheNewModuleClean) {
  Load(kModule);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> fed{0};
  std::thread receiveThread([&] {
    while (!stop.load()) {
      TFCanOpen::Receive(Frame(401, {0x10, 0, 0, 0, 0, 0, 0, 0}));
      fed.fetch_add(1);
    }
  });
  for (std::uint64_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(test::WaitFor([&] { return fed.load() > round * 2000; }));
    Load(kModule);
  }
  stop = true;
  receiveThread.join();
  // The module is reloaded once the feeder has stopped. Then 50 frames of 0x20 = 32 must show as
  // 3.2V with a count of exactly 50.
  Load(kModule);
  for (int i = 0; i < 50; ++i) TFCanOpen::Receive(Frame(401, {0x20, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(test::WaitFor([&] { return custom->ControlsOf(4, 3).value->text() == "50"; }));
  EXPECT_EQ(custom->FramesCounted(4), 50U) << "nothing of the stream before the reload counts";
  EXPECT_EQ(custom->ControlsOf(4, 0).value->text(), "3.2V");
}

TEST_F(CanOpenPanelWindow, ModuleFilesThatLoadOnlyPartOrNothing) {
  // A receive-only module: mask 0x20 is PDO2RX. It has no transmit box, one tab and no button box,
  // yet the window still takes the extra size.
  Load("[PDO2RX]\nID;500\nTLABEL;A;0;8;0;255;0;0;-\n", "rx2.txt");
  EXPECT_EQ(custom->GetEnabledPdo(), 0x20U);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(panel->PanelC[static_cast<std::size_t>(i)]->isVisibleTo(panel.get())) << i;
  EXPECT_TRUE(panel->PagePdoRx->isTabVisible(0));
  EXPECT_FALSE(panel->PagePdoRx->isTabVisible(1));
  EXPECT_FALSE(panel->PanelButton->isVisibleTo(panel.get()));

  const QSize receiveOnly = panel->size();
  EXPECT_EQ(receiveOnly, QSize(TFCanOpen::kWidth + TFCanOpen::kExtraWidth, TFCanOpen::kHeight + TFCanOpen::kExtraHeight));

  // A refused row: the sections before it stay, the message names file and
  // line, and the panel keeps the layout it had.
  Load("[PDO1TX]\nID;385\nTCHECKBOX;A;0;1;0;1;0;0;-\n[PDO1RX]\nID;386\nTLABEL;B;60;8;0;1;0;0;-\n", "bad.txt");
  EXPECT_EQ(custom->GetEnabledPdo(), 0x1U);
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1U);
  EXPECT_NE(test::Responder().MessageTexts()[0].find("bad.txt, line 6"), std::string::npos)
      << test::Responder().MessageTexts()[0];
  EXPECT_TRUE(panel->PanelC[0]->isVisibleTo(panel.get()));
  EXPECT_EQ(panel->size(), receiveOnly);
  EXPECT_TRUE(panel->PagePdoRx->isTabVisible(0)) << "the layout of the module before";
  EXPECT_FALSE(panel->EnablePdoTx[0]->isVisibleTo(panel.get()));

  // A cancelled dialog changes nothing.
  test::Responder().Clear();
  // No file is queued, so the dialog is answered as cancelled and the mask stays as it was.
  test::Click(panel.get(), "BitBtn1");
  EXPECT_EQ(custom->GetEnabledPdo(), 0x1U);

  // Buttons alone: the window widens for their box, which lies right of the fixed part.
  Load("[BUTTON]\nTBUTTON;Go;1793;1;2;3;4;5;6;7;8\n", "buttons.txt");
  EXPECT_EQ(custom->GetEnabledPdo(), 0x400U);
  // With buttons only, the width grows by kExtraWidth while the height stays at kHeight.
  EXPECT_EQ(panel->size(), QSize(TFCanOpen::kWidth + TFCanOpen::kExtraWidth, TFCanOpen::kHeight));
  // Events are pumped so the box has its final geometry before it is mapped into window
  // coordinates.
  test::Pump();
  const QRect box(panel->PanelButton->mapTo(panel.get(), QPoint(0, 0)), panel->PanelButton->size());
  EXPECT_TRUE(panel->rect().contains(box)) << "the button box inside the window";
}

}  // namespace panel_window_test
