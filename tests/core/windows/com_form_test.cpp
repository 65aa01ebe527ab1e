#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/windows/com_form_args.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "tests/core/windows/command_window_fixture.h"

namespace {

// ------------------------------------------------------------------ open options per adapter entry

bool SameArgs(const AdapterOpenArgs& a, const AdapterOpenArgs& b) {
  // Compares all seven fields in the order the Case comment lists them; because EXPECT_TRUE only
  // reports true or false, a failure does not say which field differs.
  return a.device == b.device && a.bitRate == b.bitRate && a.hardware == b.hardware && a.channel == b.channel &&
         a.spare == b.spare && a.errorFrames == b.errorFrames && a.extendedIds == b.extendedIds;
}

// Every case uses bit-rate index 3, board type 0x22 and board number 7, so only the kind-specific
// fields vary: IXXAT V2 expects device 0x22 and hardware 7 with channel and spare 0xFF, and IFAK
// instance 2 expects device 3.
TEST(ComOpenArgs, EachAdapterEntryGetsItsKindAndOptions) {
  struct Case {
    int deviceIndex;
    int comDeviceIndex;
    bool errorFrames;
    bool extendedIds;
    AdapterKind kind;
    // Extended ids come out as 0 for IFAK and Intrepid even when the choice asks for them; those
    // rows check that.
    AdapterOpenArgs args;  // device, bitRate, hardware, channel, spare, errorFrames, extendedIds
  } cases[] = {
      // IXXAT V2: board type and number from the board selection.
      {0, 2, true, true, AdapterKind::IxxatV2, {0x22, 3, 7, 0xFF, 0xFF, 1, 1}},
      // IFAK: 1 USB, 2 PCI, 3 PCMCIA; never extended.
      {1, 2, true, true, AdapterKind::Ifak, {3, 3, 0, 0, 0, 1, 0}},
      {2, 0, true, false, AdapterKind::Peak, {0, 3, 0, 0, 0, 1, 0}},
      {3, 0, false, true, AdapterKind::Kvaser, {0, 3, 0, 0, 0, 0, 1}},
      // Vector: the listed channel.
      {4, 1, true, true, AdapterKind::Vector, {0, 3, 0, 1, 0, 1, 1}},
      // Intrepid: devices count from 1, hardware word 1; never extended.
      {5, 1, true, true, AdapterKind::Intrepid, {2, 3, 1, 0, 0, 1, 0}},
      {5, -1, false, false, AdapterKind::Intrepid, {1, 3, 1, 0, 0, 0, 0}},
      {6, 2, false, true, AdapterKind::IxxatV4, {2, 3, 0, 0, 0, 0, 1}},
  };
  // The SCOPED_TRACE names the entry and instance, so a failing row of the table can be
  // identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.deviceIndex << " instance " << c.comDeviceIndex);
    ComChoices choices;
    choices.deviceIndex = c.deviceIndex;
    choices.comDeviceIndex = c.comDeviceIndex;
    choices.bitRateIndex = 3;
    choices.errorFrames = c.errorFrames;
    choices.extendedIds = c.extendedIds;
    choices.boardType = 0x22;
    choices.boardNumber = 7;
    // The mapping depends on the choices alone; no adapter is opened here.
    const ComOpen open = ComOpenArgs(choices);
    EXPECT_EQ(open.kind, c.kind);
    EXPECT_TRUE(SameArgs(open.args, c.args));
  }
  // Entry indices outside the seven listed kinds, such as 7 and -1, map to no adapter.
  EXPECT_EQ(KindOfDeviceIndex(7), AdapterKind::None);
  EXPECT_EQ(KindOfDeviceIndex(-1), AdapterKind::None);
}

// ------------------------------------------------------------------ the dialog

using commands_test::CommandWindows;
using DeviceDialog = CommandWindows;

// Collects the group's entry texts in order, so that a whole list can be compared with a vector in
// one check.
std::vector<std::string> Items(const TRadioGroup* group) {
  std::vector<std::string> items;
  for (int i = 0; i < group->Count(); ++i) items.push_back(group->Item(i));
  return items;
}

// Config selects IFAK (entry 1), instance 2 and bit-rate index 5. Xtd_Can is checked before show()
// to prove that activation clears it and disables it for a kind that never uses extended ids.
TEST_F(DeviceDialog, ActivationRestoresTheChoicesOfTheConfiguration) {
  Config.DeviceIndex = 1;
  Config.ComDeviceIndex = 2;
  Config.BitRateIndex = 5;
  Config.CanOpenMode = 1;
  Config.ForceRemoteProt = 1;
  LongTimeout = 1;
  ComForm->Xtd_Can->setChecked(true);
  ComForm->show();
  EXPECT_EQ(Items(ComForm->ComDevice), (std::vector<std::string>{"USB", "PCI", "PCMCIA"}));
  EXPECT_EQ(ComForm->ComDevice->ItemIndex(), 2);
  EXPECT_FALSE(ComForm->Xtd_Can->isEnabled());
  EXPECT_FALSE(ComForm->Xtd_Can->isChecked());
  EXPECT_EQ(ComForm->RadioCom->ItemIndex(), 1);
  EXPECT_EQ(ComForm->Baudrate_group->ItemIndex(), 5);
  EXPECT_EQ(ComForm->canopen_group->ItemIndex(), 1);
  EXPECT_TRUE(ComForm->CForce_RP->isChecked());
  EXPECT_TRUE(ComForm->cbLongTimeout->isChecked());
  // Zero here means activation has already applied the pending instance restore.
  EXPECT_EQ(ComForm->ComDeviceRestorePending, 0);

  // Choosing another kind lists its instances without restoring the index.
  ComForm->RadioCom->Button(2)->click();
  // Switching to PEAK lists its single instance, leaves no instance selected and enables extended
  // ids again.
  EXPECT_EQ(Items(ComForm->ComDevice), std::vector<std::string>{"USB"});
  EXPECT_EQ(ComForm->ComDevice->ItemIndex(), -1);
  EXPECT_TRUE(ComForm->Xtd_Can->isEnabled());
}

// Error frames start checked and extended ids unchecked, so the expected args are device 0,
// bit-rate index 4 and errorFrames 1; a successful open also enables the main window's start
// commands.
TEST_F(DeviceDialog, OkWithPeakOpensItWithTheDialogsOptions) {
  Config.DeviceIndex = 2;
  Config.ComDeviceIndex = 0;
  Config.BitRateIndex = 4;
  ComForm->show();
  ASSERT_TRUE(ComForm->ErrorFrames->isChecked());
  ASSERT_FALSE(ComForm->Xtd_Can->isChecked());
  test::Click(ComForm, "OKButton");
  EXPECT_TRUE(test::Responder().Records().empty());
  EXPECT_FALSE(ComForm->isVisible());
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Peak);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  EXPECT_TRUE(SameArgs(CanFrontEnd::AdapterArgs, {0, 4, 0, 0, 0, 1, 0}));
  EXPECT_EQ(Config.DeviceIndex, 2);
  EXPECT_EQ(Config.BitRateIndex, 4);
  EXPECT_TRUE(form->StartButton->isEnabled());
  EXPECT_TRUE(form->StaccaDevice->isEnabled());
}

TEST_F(DeviceDialog, OkWithTheSecondIntrepidDevice) {
  Control("intrepid.devices=16,4\n");
  Config.DeviceIndex = 5;
  Config.ComDeviceIndex = 1;
  Config.BitRateIndex = 2;
  ComForm->show();
  ASSERT_EQ(Items(ComForm->ComDevice), (std::vector<std::string>{"ValueCAN 3", "Value CAN 2"}));
  EXPECT_FALSE(ComForm->Xtd_Can->isEnabled());
  ComForm->OKButtonClick();
  // If a message was recorded, its first text is printed to explain the failure.
  EXPECT_TRUE(test::Responder().Records().empty()) << test::Responder().MessageTexts().front();
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Intrepid);
  EXPECT_TRUE(SameArgs(CanFrontEnd::AdapterArgs, {2, 2, 1, 0, 0, 1, 0}));
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
}

TEST_F(DeviceDialog, OpenFailureShowsTheResultTextAndLeavesTheCommandsAlone) {
  Control("peak.fail.CAN_Init=1\n");
  Config.DeviceIndex = 2;
  Config.BitRateIndex = 4;
  ComForm->show();
  ComForm->OKButtonClick();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_TRANSMIT_BUFFER_BUSY"});
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_FALSE(form->StartButton->isEnabled());
  EXPECT_FALSE(form->Start1->isEnabled());
}

// OpenPeak leaves a PEAK adapter open; after the failed Kvaser open nothing is open, yet the
// current kind already reads Kvaser.
TEST_F(DeviceDialog, OkWithAnOpenAdapterClosesItFirstAndAFailedOpenLeavesNoneOpen) {
  OpenPeak();
  Config.DeviceIndex = 3;  // Kvaser, whose library refuses the open
  Control("kvaser.fail.canOpenChannel=-3\n");
  ComForm->show();
  ComForm->OKButtonClick();
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Kvaser);
}

// Instance 3 lies outside PEAK's one-entry list, so nothing is selected; OK then refuses with a
// message and does not hide the dialog.
TEST_F(DeviceDialog, NoInstanceChosenKeepsTheDialogOpen) {
  Config.DeviceIndex = 2;
  Config.ComDeviceIndex = 3;  // PEAK lists one entry only
  ComForm->show();
  ASSERT_EQ(ComForm->ComDevice->ItemIndex(), -1);
  ComForm->OKButtonClick();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"NO COM DEVICE FOUND"});
  EXPECT_TRUE(ComForm->isVisible());
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::None);
}

// OK hides the dialog, so it is shown again before the second round; the main window's reply timer
// switches between 7500 ms and 500 ms.
TEST_F(DeviceDialog, LongTimeoutSetsTheRemoteReplyTimer) {
  Config.DeviceIndex = 2;
  ComForm->show();
  ComForm->cbLongTimeout->setChecked(true);
  ComForm->OKButtonClick();
  EXPECT_EQ(LongTimeout, 1);
  EXPECT_EQ(form->OutTimer->interval(), 7500);
  ComForm->show();
  ComForm->cbLongTimeout->setChecked(false);
  ComForm->OKButtonClick();
  EXPECT_EQ(LongTimeout, 0);
  EXPECT_EQ(form->OutTimer->interval(), 500);
}

// SetUp wrote config.wlx with ScriviCfg; once it is deleted, OK reports it as corrupted and
// rewrites it, the open still succeeds, and the dialog's own choices override the defaults.
TEST_F(DeviceDialog, MissingConfigurationIsRebuiltAndTheOpenGoesOn) {
  std::filesystem::remove(dir / "config.wlx");
  Config.DeviceIndex = 2;
  ComForm->show();
  ComForm->CForce_RP->setChecked(true);
  ComForm->OKButtonClick();
  EXPECT_EQ(test::Responder().MessageTexts(),
            std::vector<std::string>{"File CONFIG.WLX is corrupted and will be rewritten"});
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  // The dialog's own choices go on top of the defaults.
  EXPECT_EQ(Config.ForceRemoteProt, 1);
  EXPECT_EQ(Config.DeviceIndex, 2);
}

// Only choosing the Vector entry, without pressing OK, closes the PEAK adapter that was open and
// sets the kind to Vector, before its channels are listed.
TEST_F(DeviceDialog, ListingVectorChannelsClosesTheOpenAdapterAtOnce) {
  OpenPeak();
  ComForm->show();
  ComForm->RadioCom->Button(4)->click();
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Vector);
  EXPECT_FALSE(Items(ComForm->ComDevice).empty());
}

// A German language file written by hand (cp1252): the device dialog's rows
// 31-39 and 187; every other row holds "Zeile" and its number.
std::string GermanLanguageFile() {
  // Row text is written as raw cp1252 bytes, so the expected strings below compare byte for byte
  // after conversion back from QString.
  const std::map<int, std::string> rows = {
      {31, " Corvan - Ger\xE4tekonfiguration -"},
      {32, "&Abbrechen"},
      {33, "\xDC&bernehmen"},
      {34, "Ger\xE4t w\xE4hlen"},
      {35, "IXXAT-GER\xC4T"},
      {36, "IFAK-GER\xC4T"},
      {37, "PEAK-ADAPTER"},
      {38, "KVASER-ADAPTER"},
      {39, "VECTOR-ADAPTER"},
      {187, "Baudrate w\xE4hlen"},
  };
  std::string file;
  // Writes exactly 202 rows, numbered 0 to 201, each ending in CRLF.
  for (int row = 0; row < 202; ++row) {
    const auto it = rows.find(row);
    file += (it != rows.end() ? it->second : "Zeile " + std::to_string(row)) + "\r\n";
  }
  return file;
}

// InitScritte returns 1 when it loads ted_k.lan from the work directory; the window title then
// gets the "ACME" prefix in front of row 31.
TEST_F(DeviceDialog, ShowsTheLoadedLanguageAndItsAdapterListStillWorks) {
  std::ofstream(dir / "ted_k.lan", std::ios::binary) << GermanLanguageFile();
  ASSERT_EQ(InitScritte("ACME", 2), 1);
  Config.DeviceIndex = 1;
  Config.ComDeviceIndex = 1;
  ComForm->show();
  EXPECT_EQ(ui::FromQString(ComForm->windowTitle()), "ACME Corvan - Ger\xE4tekonfiguration -");
  EXPECT_EQ(test::Text(ComForm, "CancButton"), "&Abbrechen");
  EXPECT_EQ(test::Text(ComForm, "OKButton"), "\xDC&bernehmen");
  EXPECT_EQ(test::Text(ComForm, "RadioCom"), "Ger\xE4t w\xE4hlen");
  EXPECT_EQ(test::Text(ComForm, "Baudrate_group"), "Baudrate w\xE4hlen");
  // The first five entries come from rows 35 to 39, while INTREPID and IXXAT V4 keep their
  // built-in texts.
  const std::vector<std::string> adapters = {"IXXAT-GER\xC4T",  "IFAK-GER\xC4T", "PEAK-ADAPTER", "KVASER-ADAPTER",
                                             "VECTOR-ADAPTER", "INTREPID",      "IXXAT V4"};
  EXPECT_EQ(Items(ComForm->RadioCom), adapters);
  // The choice of the configuration is shown on the new list.
  EXPECT_EQ(ComForm->RadioCom->ItemIndex(), 1);
  EXPECT_EQ(Items(ComForm->ComDevice), (std::vector<std::string>{"USB", "PCI", "PCMCIA"}));
  EXPECT_EQ(ComForm->ComDevice->ItemIndex(), 1);

  // Every activation fills the list anew; its entries still list instances.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ComForm->RadioCom->Button(2)->click();
    EXPECT_EQ(Items(ComForm->ComDevice), std::vector<std::string>{"USB"});
    ComForm->RadioCom->Button(1)->click();
    EXPECT_EQ(Items(ComForm->ComDevice), (std::vector<std::string>{"USB", "PCI", "PCMCIA"}));
    ComForm->hide();
    ComForm->show();
    EXPECT_EQ(Items(ComForm->RadioCom), adapters);
  }
}

// The ResetNodeList hook counts calls; Cancel must empty the node list exactly once, hide the
// dialog and open no adapter.
TEST_F(DeviceDialog, ClosingEmptiesTheNodeList) {
  int resets = 0;
  commands::CommandHooks().ResetNodeList = [&resets] { ++resets; };
  ComForm->show();
  test::Click(ComForm, "CancButton");
  EXPECT_EQ(resets, 1);
  EXPECT_FALSE(ComForm->isVisible());
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::None);
}

}  // namespace
