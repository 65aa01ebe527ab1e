/*
 * Tests for the main window's commands. The first tests check pure logic without a window: the
 * gate table that decides whether a command may act, given the connection, the forced remote
 * protocol, the adapter and the current operation; the menu-code walkers; and the bus panel's
 * error-rate and speed arithmetic. The CommandWindows fixture then drives the real buttons and
 * menu items against shared globals such as CurrentOperation, PendingRequests, the CanFrontEnd
 * adapter state and the fixture's modal record. Each of these tests sets those globals, clicks,
 * and reads the same globals back to see whether a command was refused, opened its window, claimed
 * its operation or queued its request.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "canopen/canopen_panel.h"
#include "core/can/frame_log.h"
#include "core/engine/main_commands_gates.h"
#include "core/windows/bus_panel.h"
#include "core/windows/change_form.h"
#include "core/windows/com_form.h"
#include "core/windows/lang_form.h"
#include "core/windows/pass_form.h"
#include "diagnostics/firmware/sw_download_form.h"
#include "foundation/language_texts.h"
#include "parameters/customer_defaults_window.h"
#include "platform/ui/cp1252.h"
#include "tests/core/windows/command_window_fixture.h"

namespace {

// ------------------------------------------------------------------ gates

TEST(CommandGates, EachCommandActsOnlyInItsStates) {
  // One row of expected gate behaviour; operations lists the operation codes in which the command
  // may act, needsController demands a connection, and refusedWhenRemoteForced closes the gate
  // when the remote protocol is forced.
  struct Rule {
    GatedCommand command;
    const char* name;
    std::vector<OperationCode> operations;  // empty: any operation
    bool needsController;
    bool refusedWhenRemoteForced;
  };
  const Rule rules[] = {
      {GatedCommand::Parameter, "Parameter", {0, 2, 10}, true, false},
      {GatedCommand::Tester, "Tester", {0, 2, 10}, true, false},
      {GatedCommand::DownloadDefault, "DownloadDefault", {0, 2, 10}, true, false},
      {GatedCommand::AlarmLogbook, "AlarmLogbook", {0, 3, 11}, true, false},
      {GatedCommand::ProgramVacc, "ProgramVacc", {0, 4}, true, false},
      {GatedCommand::MotorData, "MotorData", {0, 5}, true, false},
      {GatedCommand::RamFunction, "RamFunction", {0, 6}, true, false},
      {GatedCommand::EepromFunction, "EepromFunction", {0, 7}, true, false},
      {GatedCommand::MotorAutotuning, "MotorAutotuning", {0}, true, true},
      {GatedCommand::SensorTeaching, "SensorTeaching", {0}, true, true},
      {GatedCommand::TorqueMap, "TorqueMap", {0}, true, true},
      {GatedCommand::RemoteMenu, "RemoteMenu", {0}, true, true},
      {GatedCommand::PdoMapping, "PdoMapping", {0}, true, true},
      {GatedCommand::SetHourMeter2, "SetHourMeter2", {}, true, false},
      {GatedCommand::SwDownload, "SwDownload", {0}, false, false},
  };
  // Every rule meets every combination of connection, three forced values and operation codes 0 to
  // 36, that is 15 x 2 x 3 x 37 = 3330 checks, so a gate that opens in any unlisted state fails
  // here.
  for (const Rule& rule : rules) {
    for (bool connected : {false, true})
      for (std::uint8_t forced : {0, 1, 2})
        for (OperationCode op = 0; op <= 36; ++op) {
          SCOPED_TRACE(testing::Message() << rule.name << " connected " << connected << " forced " << int(forced)
                                          << " operation " << op);
          GateInputs in;
          in.connected = connected;
          in.operation = op;
          in.forceRemoteProt = forced;
          // The adapter stays open throughout, so the expected value below ignores it; only Detach
          // depends on it, in the next test.
          in.adapterOpen = true;
          // An empty list admits every operation, as for SetHourMeter2.
          const bool opAllowed = rule.operations.empty() ||
                                 std::find(rule.operations.begin(), rule.operations.end(), op) != rule.operations.end();
          // Only the value 1 forces the remote protocol.
          const bool expected = (connected || !rule.needsController) && opAllowed &&
                                !(rule.refusedWhenRemoteForced && forced == 1);
          // Example: TorqueMap, connected, operation 0 gives true with forced 0 or 2 and false
          // with forced 1; SwDownload, not connected, operation 0 gives true because it does not
          // need the controller.
          EXPECT_EQ(GateOpen(rule.command, in), expected);
        }
  }
}

// Detach is decided by the adapter alone: refused while connected if the adapter is closed,
// accepted while disconnected in operation 13 if it is open.
TEST(CommandGates, DetachNeedsAnOpenAdapterWhateverTheConnection) {
  GateInputs in;
  in.connected = true;
  in.adapterOpen = false;
  EXPECT_FALSE(GateOpen(GatedCommand::Detach, in));
  in.connected = false;
  in.operation = 13;
  in.adapterOpen = true;
  EXPECT_TRUE(GateOpen(GatedCommand::Detach, in));
}

// ------------------------------------------------------------------ menu codes

TEST(MenuCodes, PiuMenuWalksTheSixMenus) {
  // code carries over from one call to the next, so each iteration checks the state the previous
  // call left; the calls must run in this order.
  std::uint8_t code = 0;
  const int expectedIndex[] = {0, 1, 2, 3, 4, 5};
  const std::uint8_t expectedCode[] = {1, 2, 3, 131, 129, 255};
  // Trace: code 0 gives index 0 and moves code to 1, then 1 to 2, 2 to 3, 3 to 131, 131 to 129 and
  // finally to 255 with index 5.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PiuMenuIndex(code), expectedIndex[i]);
    EXPECT_EQ(code, expectedCode[i]);
  }
  // Past the last menu, and any unknown code, stays past it.
  for (std::uint8_t unknown : {std::uint8_t{255}, std::uint8_t{7}, std::uint8_t{130}}) {
    // 255, a code between the small ones and the high ones, and 130 next to the high ones all end
    // on 255 with index 5.
    code = unknown;
    EXPECT_EQ(PiuMenuIndex(code), 5);
    EXPECT_EQ(code, 255);
  }
}

TEST(MenuCodes, NumMenuMapsTheTwoHighCodes) {
  // Only 131 and 129 are remapped, to 4 and 5; other codes, 200 included, come back as their own
  // index.
  const std::pair<std::uint8_t, int> cases[] = {{0, 0}, {3, 3}, {131, 4}, {129, 5}, {200, 200}};
  for (const auto& [code, index] : cases) EXPECT_EQ(NumMenuIndex(code), index) << int(code);
}

// ------------------------------------------------------------------ bus panel arithmetic

TEST(BusPanelArithmetic, ErrorFrameRateNeverGrowsFromAFallingCounter) {
  // rate is the previous smoothed rate, last and count are the error counter at the previous and
  // the current tick, and expected is the new rate.
  struct Case {
    std::uint32_t rate, last, count, expected;
  } cases[] = {
      {0, 0, 100, 166},                // 500 per second, weighed 1:2
      {166, 100, 0, 110},              // counter reset: contributes 0, the rate decays
      {300, 10, 10, 200},              // no new errors
      {0, 0, 20000, 21666},            // growth limited to 65000
      {0, 0xFFFFFFF0u, 5, 0},          // a falling counter is not a huge growth
      {65000, 0, 0xFFFFFFFFu, 65000},  // the widest growth is still limited
  };
  // The expected values fit (2 * rate + min(5 * growth, 65000)) / 3, with growth zero when count
  // is below last: (0 + 500) / 3 = 166, (2 * 166 + 0) / 3 = 110, (0 + 65000) / 3 = 21666, (130000
  // + 65000) / 3 = 65000.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.last << " " << c.count);
    EXPECT_EQ(buspanel::NextErrorFrameRate(c.rate, c.last, c.count), c.expected);
  }
}

TEST(BusPanelArithmetic, SpeedIsBitsPerTickOver205) {
  // The text is the bit count over 205, truncated: 204.9 gives 0, 102500.7 / 205 = 500.003 gives
  // 500; NaN and negative counts give 0 rather than an undefined conversion.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0Kbit/s"},
      {204.9, "0Kbit/s"},
      {205.0, "1Kbit/s"},
      {102500.7, "500Kbit/s"},
      {std::nan(""), "0Kbit/s"},
      {-5.0, "0Kbit/s"},
  };
  for (const auto& [bits, text] : cases) EXPECT_EQ(buspanel::SpeedText(bits), text) << bits;
}

// ------------------------------------------------------------------ commands on the main window

using commands_test::CommandWindows;
using MainCommands = CommandWindows;

// The controls start disabled or hidden, so they are forced enabled and visible first; otherwise
// the click would never reach the handlers and the checks below would prove nothing about the
// gates.
TEST_F(MainCommands, CommandsNeedingTheControllerDoNothingWhileNotConnected) {
  const char* controls[] = {"ParameterButton", "PcTestButton", "AlLogButton", "MotorAcq", "SensAcq", "FluxMap",
                            "RMenu",           "cmdPdoMapping"};
  for (const char* name : controls) {
    SCOPED_TRACE(name);
    QWidget* control = test::Find(form.get(), name);
    control->setEnabled(true);
    control->setVisible(true);
    test::Click(form.get(), name);
  }
  // Menu items have no enabled state to force here; trigger calls their handlers directly.
  for (QAction* item : {form->ProgVacc, form->MotorData, form->RamFun, form->EepFun, form->DwlDef}) item->trigger();
  EXPECT_TRUE(form->isVisible());
  for (QWidget* w : {static_cast<QWidget*>(ParamForm), static_cast<QWidget*>(TestForm),
                     static_cast<QWidget*>(AlarmForm), static_cast<QWidget*>(PVaccForm),
                     static_cast<QWidget*>(FMotorAcq)})
    EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  // Every refused command must leave the engine untouched: no operation claimed, no request
  // queued, no hook armed, no modal dialog and no message.
  EXPECT_EQ(CurrentOperation.load(), 0);
  EXPECT_EQ(PendingRequests.load(), 0u);
  EXPECT_EQ(MotorAcqHookOn.load(), 0);
  EXPECT_TRUE(modal.empty());
  EXPECT_TRUE(test::Responder().Records().empty());
}

TEST_F(MainCommands, ParameterOpensWhileTheTesterReadsAndLeavesTheChecksumPending) {
  Connected(Op::ReadTesterList);
  // A size other than the default, so copying the main window's size onto the parameter window can
  // be seen.
  form->resize(820, 600);
  test::Click(form.get(), "ParameterButton");
  EXPECT_TRUE(ParamForm->isVisible());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(ParamForm->size(), form->size());
  // The click only queues the checksum request; the tester's operation stays current rather than
  // being replaced.
  EXPECT_EQ(PendingRequests.load(), Req::ReadParameterChecksum);
  EXPECT_EQ(CurrentOperation.load(), Op::ReadTesterList);
}

TEST_F(MainCommands, MultiWindowKeepsTheMainWindowBesideTheTester) {
  Connected(Op::TesterLiveValues);
  // With Multi Window checked, the main window is reduced instead of hidden.
  form->MultiWindows->setChecked(true);
  test::Click(form.get(), "PcTestButton");
  EXPECT_TRUE(TestForm->isVisible());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(MainReduced, 1);  // shrunk to its strip beside a function window
}

TEST_F(MainCommands, CustomerDefaultItemShowsOnlyForControllersWithCustomerDefaults) {
  // The parameter window's own "Customer Default" item.
  auto* customer = ParamForm->findChild<QAction*>("Customer");
  ASSERT_NE(customer, nullptr);
  Own(CustDef);
  bool allowed = true;
  // The hook is read on each ParameterClick, so changing allowed between cases changes the result.
  commands::CommandHooks().CustomerDefaultsAllowed = [&allowed] { return allowed; };
  struct Case {
    std::uint16_t capability;
    bool allowed;
    bool visible;
  } cases[] = {{0xA0, true, true}, {0x20, true, false}, {0x80, true, false}, {0xA0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    Connected();
    CapabilityWord.store(c.capability);
    allowed = c.allowed;
    // The item starts in the opposite state, so a correct result proves ParameterClick set it.
    customer->setVisible(!c.visible);
    form->ParameterClick();
    EXPECT_EQ(customer->isVisible(), c.visible);
  }
}

TEST_F(MainCommands, TuningWindowsRefuseWhileTheRemoteProtocolIsForced) {
  struct Case {
    const char* button;
    std::uint32_t bit;
    std::atomic<std::uint8_t>* hook;
    QWidget* window;
  } cases[] = {
      {"MotorAcq", Req::MotorAutotuning, &MotorAcqHookOn, FMotorAcq},
      {"SensAcq", Req::SensorTeaching, &SensAcqHookOn, FSensAcq},
      {"FluxMap", Req::TorqueMap, &TorqueMapHookOn, FTorqueMap},
      {"RMenu", Req::RemoteCalibrationMenu, &RMenuHookOn, FrmRMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    test::Find(form.get(), c.button)->setEnabled(true);
    test::Find(form.get(), c.button)->setVisible(true);
    Connected();
    // Cleared for each case because the accepted click below is compared with a single request
    // bit.
    PendingRequests.store(0);
    // 1 is the only value that forces the remote protocol (see the gate test), and it refuses all
    // four tuning commands.
    Config.ForceRemoteProt = 1;
    test::Click(form.get(), c.button);
    EXPECT_EQ(PendingRequests.load(), 0u);
    EXPECT_EQ(c.hook->load(), 0);
    EXPECT_FALSE(c.window->isVisible());

    // Three clicks per case: forced, then busy with another operation, then idle; only the last
    // may queue the request, arm the hook and open the window.
    Config.ForceRemoteProt = 0;
    CurrentOperation.store(Op::TesterLiveValues);  // busy: refused too
    test::Click(form.get(), c.button);
    EXPECT_EQ(PendingRequests.load(), 0u);

    CurrentOperation.store(Op::None);
    test::Click(form.get(), c.button);
    EXPECT_EQ(PendingRequests.load(), c.bit);
    EXPECT_EQ(c.hook->load(), 1);
    EXPECT_TRUE(c.window->isVisible());
    // The window is hidden and the main window shown again, so the next case starts from the same
    // state.
    c.window->hide();
    form->show();
  }
}

TEST_F(MainCommands, LogbookWritesItsHeaderEnablesItsButtonsAndAsksForTheLog) {
  auto* grid = AlarmForm->findChild<QTableWidget*>("LogGrid");
  ASSERT_TRUE(grid);
  auto* up = AlarmForm->findChild<QPushButton*>("UpButton");
  ASSERT_TRUE(up);
  // The buttons start disabled so that, enabled at the end, they show the command enabled them.
  up->setEnabled(false);
  auto* clear = AlarmForm->findChild<QPushButton*>("ClrButton");
  ASSERT_TRUE(clear);
  clear->setEnabled(false);
  // The current operation is changed from ClearLogbook to ReadLogbook below, which shows the
  // logbook takes over from the clear.
  Connected(Op::ClearLogbook);
  form->AlLog->trigger();
  EXPECT_TRUE(AlarmForm->isVisible());
  const std::string header[] = {"ID", std::string(BuiltInLanguageText(TxtAlarmName)),
                                std::string(BuiltInLanguageText(TxtRepetitions)),
                                std::string(BuiltInLanguageText(TxtTemperature)),
                                std::string(BuiltInLanguageText(TxtHour))};
  for (int column = 0; column < 5; ++column) {
    ASSERT_TRUE(grid->item(0, column)) << column;
    // A header text that is empty would make the comparison below pass vacuously.
    EXPECT_FALSE(header[column].empty());
    EXPECT_EQ(ui::FromQString(grid->item(0, column)->text()), header[column]) << column;
  }
  EXPECT_TRUE(up->isEnabled());
  EXPECT_TRUE(clear->isEnabled());
  EXPECT_EQ(CurrentOperation.load(), Op::ReadLogbook);
}

TEST_F(MainCommands, WindowCommandsClaimTheirOperation) {
  struct Case {
    QAction* item;
    QWidget* window;
    OperationCode own;
    // other is another row's own operation, so each window is tried while a neighbouring window's
    // operation is current.
    OperationCode other;
  } cases[] = {
      {form->ProgVacc, PVaccForm, Op::AcceleratorRange, Op::MotorData},
      {form->MotorData, MDataForm, Op::MotorData, Op::RamCells},
      {form->RamFun, RamForm, Op::RamCells, Op::EepromCell},
      {form->EepFun, E2pForm, Op::EepromCell, Op::AcceleratorRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->objectName().toStdString());
    // Another window's operation is running: the item is refused and the operation is left as it
    // was.
    Connected(c.other);
    c.item->trigger();
    EXPECT_FALSE(c.window->isVisible());
    EXPECT_EQ(CurrentOperation.load(), c.other);
    // Its own operation is current: the window opens and the operation is kept.
    Connected(c.own);  // its own operation: the window opens again
    c.item->trigger();
    EXPECT_TRUE(c.window->isVisible());
    EXPECT_EQ(CurrentOperation.load(), c.own);
    c.window->hide();
    // Idle: the item claims its own operation.
    CurrentOperation.store(Op::None);
    c.item->trigger();
    EXPECT_EQ(CurrentOperation.load(), c.own);
    c.window->hide();
    form->show();
  }
}

TEST_F(MainCommands, SecondHourMeterWarnsWithoutAController) {
  form->SetExtraHmClick();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"NO CHOPPER CONNECTED!"});
  EXPECT_FALSE(SetHmForm->isVisible());
  EXPECT_EQ(PendingRequests.load(), 0u);

  test::Responder().Clear();
  // SetHourMeter2's gate admits any operation, so the tester's live reading does not block it.
  Connected(Op::TesterLiveValues);
  form->SetExtraHmClick();
  EXPECT_TRUE(test::Responder().Records().empty());
  EXPECT_TRUE(SetHmForm->isVisible());
  EXPECT_EQ(PendingRequests.load(), Req::ReadHourMeter2);
}

TEST_F(MainCommands, ModalDialogsOfTheConfigurationMenu) {
  Own(PassForm);
  Own(ChangeForm);
  Own(LangForm);
  form->Password1->trigger();
  form->ChangePwd->trigger();
  form->Language->trigger();
  test::Click(form.get(), "ComPort1Button");
  // The record follows the order of the triggers; with no detached adapter, the device button
  // shows the communication dialog.
  EXPECT_EQ(modal, (std::vector<QString>{"PassForm", "ChangeForm", "LangForm", "ComForm"}));
}

TEST_F(MainCommands, OpeningAnAdapterEnablesTheConnectionCommands) {
  // Enables the connection commands as opening an adapter does.
  form->Abilita_oggetti_comunicazioni();
  for (QAction* item : {form->Start1, form->Stop1, form->SetNode1}) EXPECT_TRUE(item->isEnabled());
  for (const char* name :
       {"StartButton", "StopButton", "SetNodeButton", "ComPort1Button", "SwDownload", "CanControl", "ReplyTrace"})
    EXPECT_TRUE(test::Find(form.get(), name)->isEnabled()) << name;
  // The detach button follows the driver, not this.
  EXPECT_FALSE(form->StaccaDevice->isEnabled());
}

TEST_F(MainCommands, DetachThenReattachWithoutTheDialog) {
  // OpenPeak opens an adapter, which enables the detach button, unlike
  // Abilita_oggetti_comunicazioni in the test above.
  OpenPeak();
  EXPECT_TRUE(form->StaccaDevice->isEnabled());
  test::Click(form.get(), "StaccaDevice");
  EXPECT_EQ(AdapterDetached, 1);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  // The detach keeps the adapter kind so the device command can reopen it.
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Peak);
  EXPECT_FALSE(form->StaccaDevice->isEnabled());
  EXPECT_FALSE(form->StartButton->isEnabled());

  // The device command reopens the same adapter with the same options.
  test::Click(form.get(), "ComPort1Button");
  // No dialog: the detached adapter is reopened directly, with the bit-rate option it had before.
  EXPECT_TRUE(modal.empty());
  EXPECT_EQ(AdapterDetached, 0);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  EXPECT_EQ(CanFrontEnd::AdapterArgs.bitRate, 4);
  EXPECT_TRUE(form->StartButton->isEnabled());
  EXPECT_TRUE(form->StaccaDevice->isEnabled());
  EXPECT_TRUE(test::Responder().Records().empty());

  // The channel really is open again: a frame reaches the bus.
  auto peer = Peer(500000);
  ASSERT_EQ(CanFrontEnd::Transmit(1, Frame(0x321, 2)), 0);
  auto frame = NextFrame(*peer);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->id, 0x321u);
}

TEST_F(MainCommands, FailedReattachShowsTheErrorThenTheDialog) {
  OpenPeak();
  form->StaccaDeviceClick();
  ASSERT_EQ(AdapterDetached, 1);
  // Requests a CAN_Init failure, so the reopen below fails.
  Control("peak.fail.CAN_Init=1\n");
  form->MostraImpostazioniCAN();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_TRANSMIT_BUFFER_BUSY"});
  // After the failure the error is shown first, then the communication dialog; the detached flag
  // is cleared although the adapter stays closed.
  EXPECT_EQ(modal, std::vector<QString>{"ComForm"});
  EXPECT_EQ(AdapterDetached, 0);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

TEST_F(MainCommands, FirmwareDownloadReopensTheAdapterAndStopsWhenNoFileIsChosen) {
  Own(FSWDownload);
  OpenPeak();
  bool chosen = false;
  int begun = 0;
  // The hooks stand in for the file dialog and the download start; chosen decides whether a file
  // was picked.
  commands::CommandHooks().FirmwareOpenDialog = [&chosen] { return chosen; };
  commands::CommandHooks().FirmwareBegin = [&begun] { ++begun; };

  CurrentOperation.store(Op::TesterLiveValues);  // busy: refused
  form->SwDownloadClick();
  EXPECT_TRUE(modal.empty());

  CurrentOperation.store(Op::None);
  // The adapter is closed first, so the click has to reopen it before asking for a file.
  CanFrontEnd::Stop();
  form->SwDownloadClick();  // reopened, but no file chosen
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  EXPECT_EQ(begun, 0);
  EXPECT_TRUE(modal.empty());

  chosen = true;
  // With a file chosen, the download begins once and its window opens modally.
  form->SwDownloadClick();
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(modal, std::vector<QString>{"FSWDownload"});

  // A reopen that fails ends the command after the front end's message.
  modal.clear();
  // Closed again and the next init set to fail: the command ends after the message, before the
  // file dialog or the download.
  CanFrontEnd::Stop();
  Control("peak.fail.CAN_Init=1\n");
  form->SwDownloadClick();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_TRANSMIT_BUFFER_BUSY"});
  EXPECT_EQ(begun, 1);
  EXPECT_TRUE(modal.empty());
}

TEST_F(MainCommands, CanModuleRestartsTheAdapterOnlyOnce) {
  Own(FCanOpen);
  OpenPeak();
  form->CanControlClick();
  // The first click restarts the adapter and records that it did.
  EXPECT_EQ(AdapterReinitDone, 1);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  EXPECT_TRUE(FCanOpen->isVisible());
  // Open and already restarted once: the adapter is left alone.
  Control("peak.fail.CAN_Init=1\n");
  form->CanControlClick();
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  EXPECT_TRUE(test::Responder().Records().empty());
}

TEST_F(MainCommands, DetachIsRefusedWithoutAnOpenAdapter) {
  form->StaccaDeviceClick();
  // Refused because no adapter has been opened.
  EXPECT_EQ(AdapterDetached, 0);
}

TEST_F(MainCommands, BusPanelStaysHiddenWithPeak) {
  OpenPeak();
  form->Abilita_oggetti_comunicazioni();
  // Only the Ixxat adapter in the next test shows the bus panel; with Peak both the panel and its
  // timer stay off.
  EXPECT_FALSE(form->PanelIxxat->isVisible());
  EXPECT_FALSE(form->TimerInfoBus->Enabled());
}

TEST_F(MainCommands, BusPanelOfAnIxxatV2Adapter) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::IxxatV2), 0);
  ASSERT_EQ(CanFrontEnd::Start(0x11, 4, 0, 0xFF, 0xFF, 1, 0), 0);
  Config.DeviceIndex = 0;
  LastErrorFrames = 0;
  ErrorFrameRate = 0;
  // InfoBus(true) shows the panel, starts its timer and lights each lamp green.
  form->InfoBus(true);
  EXPECT_TRUE(form->PanelIxxat->isVisible());
  EXPECT_TRUE(form->TimerInfoBus->Enabled());
  for (const buspanel::Lamp& lamp : buspanel::kLamps) {
    auto* label = form->findChild<QLabel*>(lamp.name);
    ASSERT_TRUE(label) << lamp.name;
    EXPECT_EQ(label->property("lampColor").toString(), "green");
    EXPECT_TRUE(label->property("lampLit").toBool());
  }

  // 100 errors since a last count of 0 give (0 + 500) / 3 = 166; 2050 bits / 205 give 10Kbit/s,
  // and the tick clears the bit count so each tick measures its own interval.
  CanFrontEnd::ErrorFrameCount.store(100);
  CanFrontEnd::TxBitCount.store(2050.0);
  form->TimerInfoBusTimer();
  EXPECT_EQ(form->Lerror_tot->text(), "100");
  EXPECT_EQ(form->Lerr_per_s->text(), "166");
  EXPECT_EQ(form->LspeedTX->text(), "10Kbit/s");
  EXPECT_EQ(CanFrontEnd::TxBitCount.load(), 0.0);

  // The counter is reset: the rate decays instead of jumping.
  CanFrontEnd::ErrorFrameCounter(0);
  form->TimerInfoBusTimer();
  EXPECT_EQ(form->Lerror_tot->text(), "0");
  EXPECT_EQ(form->Lerr_per_s->text(), "110");

  // Lamps that keep their colour are not re-styled (nor repainted) by the refresh.
  struct StyleChanges : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::StyleChange) ++count;
      return false;
    }
  } changes;
  for (const buspanel::Lamp& lamp : buspanel::kLamps) form->findChild<QLabel*>(lamp.name)->installEventFilter(&changes);
  form->TimerInfoBusTimer();
  EXPECT_EQ(changes.count, 0);
  for (const buspanel::Lamp& lamp : buspanel::kLamps) form->findChild<QLabel*>(lamp.name)->removeEventFilter(&changes);

  // Closed adapter: the timer switches itself off.
  CanFrontEnd::Stop();
  form->TimerInfoBus->SetEnabled(true);
  form->TimerInfoBusTimer();
  EXPECT_FALSE(form->TimerInfoBus->Enabled());

  // InfoBus(false) turns every lamp yellow and unlit.
  form->InfoBus(false);
  for (const buspanel::Lamp& lamp : buspanel::kLamps) {
    auto* label = form->findChild<QLabel*>(lamp.name);
    EXPECT_EQ(label->property("lampColor").toString(), "yellow");
    EXPECT_FALSE(label->property("lampLit").toBool());
  }
}

TEST_F(MainCommands, DisconnectResetsTheEngineDataAndTheMainWindow) {
  OpenPeak();
  Connected(Op::TesterLiveValues);
  // Each piece of state the disconnect must reset is set first, so the checks below prove the
  // reset.
  PendingRequests.store(Req::ReadLogbook);
  ConnectionState.store(kStateIdle);
  ReplyReceived.store(1);
  form->ConLabel->setText("CONNECTED");
  // Stop1Click ends the connection: it clears the connection flag, the operation and the requests,
  // returns the state to kStateStartConnection, and relabels the window so it can be started
  // again.
  form->Stop1Click();
  EXPECT_EQ(ControllerConnected.load(), 0);
  EXPECT_EQ(CurrentOperation.load(), 0);
  EXPECT_EQ(PendingRequests.load(), 0u);
  EXPECT_EQ(ConnectionState.load(), kStateStartConnection);
  EXPECT_EQ(form->ConLabel->text(), "NOT CONNECTED");
  EXPECT_TRUE(form->StartButton->isEnabled());
  // Stop ends the connection, not the adapter.
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
}

}  // namespace
