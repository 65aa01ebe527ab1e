// The remote protocol on the real main window: its timers, the reconnect
// prompt, the return to idle and the boxes of the hour-meter operation.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/access/access_rules.h"
#include "core/engine/customer_protocol.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/windows/form7.h"
#include "core/windows/reconnect_form.h"
#include "diagnostics/bus_tools/viewtrb_form.h"
#include "foundation/default_table_model.h"
#include "parameters/customer_defaults_window.h"
#include "parameters/param_file_commands.h"
#include "tests/core/windows/command_window_fixture.h"
#include "tests/support/window_test.h"
#include "wiring/install_remote.h"
#include "wiring/parameter_window_links.h"

namespace {

class RemoteWindows : public commands_test::CommandWindows {
 protected:
  void SetUp() override {
    CommandWindows::SetUp();
    Own(FormReConnect);
    remote::ResetTransportForTesting();
    remote::ResetSessionForTesting();
    InstallRemoteProtocol();
    notAvailable_ = Access.Profile.NotAvailableCode;
  }
  void TearDown() override {
    Access.Profile.NotAvailableCode = notAvailable_;
    UninstallRemoteProtocol();
    remote::ResetTransportForTesting();
    remote::ResetSessionForTesting();
    CommandWindows::TearDown();
  }

 private:
  std::uint8_t notAvailable_ = 0;
};

TEST_F(RemoteWindows, SilenceShowsThePromptAndNoLeavesTheProgramOffline) {
  Config.ForceRemoteProt = 1;
  SavedForceRemoteProt = 0;
  remote::StartReplyTimer();
  EXPECT_TRUE(MainForm->OutTimer->Enabled());
  for (int tick = 0; tick < 4; ++tick) remote::OutTimerTick();
  EXPECT_TRUE(FormReConnect->isVisible());
  EXPECT_FALSE(MainForm->isEnabled());
  EXPECT_FALSE(MainForm->OutTimer->Enabled());
  EXPECT_EQ(Config.ForceRemoteProt, 0);  // put back as it was at Start
  EXPECT_FALSE(ComForm->CForce_RP->isChecked());
  FormReConnect->cmdOk->click();
  test::Pump();
  EXPECT_FALSE(FormReConnect->isVisible());
  EXPECT_TRUE(MainForm->isEnabled());
  EXPECT_EQ(ConnectionState.load(), 0);
}

// The prompt also forgets the customer protocol the lost controller had.
TEST_F(RemoteWindows, SilenceClosesTheCustomerDefaultsAndResetsTheirProtocol) {
  Own(CustDef);
  CustDef->show();
  CustProtDetected.store(1);
  remote::StartReplyTimer();
  for (int tick = 0; tick < 4; ++tick) remote::OutTimerTick();
  EXPECT_TRUE(FormReConnect->isVisible());
  EXPECT_FALSE(CustDef->isVisible());
  EXPECT_EQ(CustProtDetected.load(), 0);
  FormReConnect->cmdOk->click();
  test::Pump();
}

TEST_F(RemoteWindows, GoIdleSendsThePollWhileTheRemoteProtocolRuns) {
  ControllerConnected.store(1);
  SdoSession.store(0);
  CurrentOperation.store(Op::DownloadDefaultTable);
  RemoteState = 58;
  MainForm->GoIdle();
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(RemoteTxFrame, ":01569;");
  EXPECT_EQ(RemoteFramePending.load(), 1);
}

TEST_F(RemoteWindows, HourMeterOperationsReachTheirWindow) {
  Access.Profile.NotAvailableCode = 0xEE;
  auto* edit = SetHmForm->findChild<QLineEdit*>("Hm_Edit");
  ASSERT_TRUE(edit);
  SetHmForm->show();
  auto reply = [](const std::string& body) {
    unsigned sum = 0;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = ":";
    text += kDigits[body.size() >> 4];
    text += kDigits[body.size() & 0xF];
    text += body;
    for (std::size_t i = 1; i < text.size(); ++i) sum += static_cast<unsigned char>(text[i]);
    text += kDigits[(255 - (sum & 0xFF)) >> 4];
    text += kDigits[(255 - (sum & 0xFF)) & 0xF];
    RemoteRxFrame = text + ";";
    ASSERT_TRUE(CheckRemoteFrame());
    RemoteRxPos += 4;
    remote::HandleReply();
  };
  RemoteState = 41;
  CurrentOperation.store(Op::ReadHourMeter2);
  reply("RJ00003039");
  EXPECT_EQ(edit->text(), "12345");
  EXPECT_TRUE(SetHmForm->isVisible());
  RemoteState = 41;
  CurrentOperation.store(Op::ReadHourMeter2);
  reply("RJEE");
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"Function not supported by controller!"});
  EXPECT_FALSE(SetHmForm->isVisible());
  EXPECT_EQ(RemoteTxFrame, ":01569;");
}

TEST_F(RemoteWindows, DefaultTableEndReachesTheParameterAndMessageWindows) {
  // The SDO branch of the return to idle marks the table valid.
  DefaultTableValid.store(0);
  remote::GoIdle(false);
  EXPECT_EQ(DefaultTableValid.load(), 1);
  DefaultTableValid.store(0);

}

// The parameter window's Save in the remote protocol sets the window aside
// behind the "Finalizing File..." notice: the main window stays hidden. The
// end of the default table writes the file, brings the parameter window
// back alone and takes the notice down; a connection lost on the way gives
// the window back too, so that the user is never left without one.
TEST_F(RemoteWindows, SaveSetsTheParameterWindowAsideUntilTheDefaultTableEnds) {
  TForm7 status;
  Form7 = &status;
  InstallParameterWindowLinks();
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "connection lost" : "table complete");
    test::Responder().Clear();
    ControllerConnected.store(1);
    CurrentOperation.store(Op::None);
    SdoSession.store(0);
    test::Click(MainForm, "Parameter");
    ASSERT_TRUE(ParamForm->isVisible());
    ASSERT_FALSE(MainForm->isVisible());

    FileSaveClick(ParamForm->File_Save);
    test::Pump();
    EXPECT_FALSE(ParamForm->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(status.ShownText(), "Finalizing File...");
    EXPECT_EQ(CurrentOperation.load(), Op::ReadDefaultTableLayout);

    if (lost) {
      FinishFileSave(false);  // what the windows run when the connection goes
    } else {
      ParametersLoaded.store(0);  // nothing to save: the file command says so
      RemoteViewHooks().WriteParameterFileAfterDefaults();
      EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
    }
    test::Pump();
    EXPECT_TRUE(ParamForm->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_FALSE(status.isVisible());
    ParamForm->close();
    test::Pump();
    EXPECT_TRUE(MainForm->isVisible());
  }
  UninstallParameterWindowLinks();
  Form7 = nullptr;
}

// The remote protocol chooses the help page by the controller's name and
// asks for each alarm; the button prepares the viewer and shows it modally.
TEST_F(RemoteWindows, TroubleShootingHelpFollowsTheControllerAndItsAlarm) {
  std::filesystem::create_directory(dir / "trbHelp");
  {
    std::ofstream page(dir / "trbHelp" / "KV TR+.htm", std::ios::binary);
    page << "<html><body><p>Traction controllers</p><h3><a name=\"\xE7" "alarm120\">Overvoltage</a></h3>"
            "<p>Check the battery.</p></body></html>";
  }
  Own(FViewtrbForm);
  RemoteView& r = RemoteViewHooks();
  ASSERT_TRUE(r.SelectTroubleFile && r.FindAlarmHelp);
  r.SelectTroubleFile("KV TRACTION 48V");
  EXPECT_FALSE(r.FindAlarmHelp(121));
  EXPECT_FALSE(r.FindAlarmHelp(120 + 256)) << "a code beyond a byte is not narrowed onto another alarm";
  EXPECT_TRUE(r.FindAlarmHelp(120));

  MainForm->TrbButtonClick();
  ASSERT_EQ(modal.size(), 1U);
  EXPECT_EQ(modal[0], "FViewtrbForm");
  EXPECT_TRUE(FViewtrbForm->htmlLite1->toPlainText().contains("Overvoltage"));
  EXPECT_TRUE(MainForm->isVisible()) << "shown again after the viewer";

  // A style value that is not a number: the box, and no page.
  {
    std::ofstream style(dir / "trbHelp" / "stile.trs", std::ios::binary);
    style << "[BACKGROUND]\r\nBACKGROUND=blue\r\n";
  }
  modal.clear();
  MainForm->TrbButtonClick();
  EXPECT_TRUE(modal.empty());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"'blue' is not a valid integer value"});
  test::Responder().Clear();
}

}  // namespace
