// What a configuration file kept from an earlier run brings to the windows
// when the program starts again, and that a start earlier in the same
// process brings nothing: the whole program's entry runs in a working
// directory with a profile file and a configuration file of the test's own.

#include <gtest/gtest.h>

#include <QPoint>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

#include "app/project_entry.h"
#include "canopen/canopen_panel.h"
#include "core/access/access_rules.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/main_form.h"
#include "core/windows/pass_form.h"
#include "diagnostics/tester/tester_form.h"
#include "foundation/config_file.h"
#include "foundation/profile_data.h"
#include "parameters/param_form.h"
#include "tests/app/whole_program_fixture.h"
#include "tests/core/access/profile_fixture.h"
#include "tests/support/window_test.h"

namespace {

// A complete configuration file as an earlier run leaves it, with or without
// the extended access kept, and the window places kept: main top 40 left 50,
// parameters 60/70, tester 80/90, CANopen panel 100/110.
std::string ConfigFile(bool extendedAccess) {
  std::string file =
      "[Serial]\r\nComPort=1\r\n\r\n[Password]\r\nPassword=\r\n\r\n"
      "[Tester Advanced]\r\nSteps=20\r\nSamples=5\r\n\r\n[Language]\r\nLingua=0\r\n\r\n"
      "[Morebyte]\r\nMorebyte=0\r\n\r\n[Device]\r\nDevice=0\r\n\r\n[ComDevice]\r\nComDevice=0\r\n\r\n"
      "[Baudrate]\r\nBaudrate=0\r\n\r\n[Board]\r\nBoard=0\r\n\r\n[SegmentIxxat]\r\nSegment=0\r\n\r\n"
      "[IrqIxxat]\r\nSIrq=0\r\n\r\n[PannelIxxat]\r\nPannel=0\r\n\r\n[CanOpen]\r\nCanOpen=0\r\n\r\n"
      "[ForceRemoteProt]\r\nForceRemoteProt=0\r\n\r\n[VectorChn]\r\nVectorChn=0\r\n\r\n"
      "[VectorEF]\r\nVectorEF=0\r\n\r\n[LongTimeout]\r\nLongTimeout=0\r\n\r\n";
  if (extendedAccess) file += "[Tarvik]\r\nTarvik=1\r\n\r\n";
  file +=
      "[MultiWindows]\r\nMultiWindows=0\r\n\r\n[LatencyTask]\r\nLatencyTask=100\r\n\r\n"
      "[PositionForms]\r\n1;40;50;60;70;80;90;100;110;\r\n\r\n[Stop]\r\n";
  return file;
}

// Another site's profile file: the tests' own with another maker code, and
// another start profile, named otherwise and starting at level 3.
std::string OtherSiteProfiles() {
  std::string file = test::ProfileFixtureFile();
  const auto replace = [&file](const std::string& from, const std::string& to) {
    const std::size_t at = file.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the profile fixture has no \"" << from << "\"";
      return;
    }
    file.replace(at, from.size(), to);
  };
  replace("MakerCode=MKRABC\r\n", "MakerCode=MKRXYZ\r\n");
  replace("\r\nTESTCO;", "\r\nOTHERSITE;");
  replace(";DLOAD27;1\r\n", ";DLOAD27;3\r\n");
  return file;
}

class KeptSettingsAtStart : public test::WholeProgram {
 protected:
  // The configuration a start of the program finds. Nothing of an earlier
  // run in this process is put back here: the program's own end clears it.
  void Prepare(bool extendedAccess) {
    std::ofstream(dir / kConfigFileName, std::ios::binary) << ConfigFile(extendedAccess);
  }

  // Runs the program; `look` sees its windows once the main window is up,
  // then the program is ended by its Exit button.
  void Run(const std::function<void()>& look) {
    QTimer::singleShot(0, [&] {
      look();
      if (MainForm) test::Click(MainForm, "ExitButton");
    });
    EXPECT_EQ(app::ProjectEntry(), 0);
    EXPECT_EQ(MainForm, nullptr);
  }
};

// The extended access kept in the configuration shows the parameter window's
// Receive Cache and Freeze buttons at start, as the main window's extended
// toolbar, and unlocks motor autotuning; without it (and below the top level)
// they stay hidden. The "not kept" start follows a "kept" one in the process.
TEST_F(KeptSettingsAtStart, ExtendedAccessShowsReceiveCacheAndFreeze) {
  const struct Case {
    const char* name;
    bool extendedAccess;
  } cases[] = {{"kept", true}, {"not kept", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.extendedAccess);
    bool extendedToolbar = !c.extendedAccess, paramShown = false;
    bool cacheShown = !c.extendedAccess, freezeShown = !c.extendedAccess;
    int tarvikMode = -1, tuningUnlocked = -1;
    Run([&] {
      tarvikMode = Config.TarvikMode;
      tuningUnlocked = Access.TuningUnlocked;
      if (!MainForm || !ParamForm) return;
      extendedToolbar = !test::Find(MainForm, "FluxMap")->isHidden();
      // Opened as the main window opens it once a controller is connected.
      ParamForm->show();
      paramShown = test::WaitFor([] { return ParamForm->isVisible(); });
      cacheShown = test::Find(ParamForm, "ButtonReceiveCache")->isVisible();
      freezeShown = test::Find(ParamForm, "FreezeButton")->isVisible();
      test::Click(ParamForm, "Canc");
    });
    EXPECT_EQ(tarvikMode, c.extendedAccess ? 1 : 0);
    EXPECT_EQ(tuningUnlocked, c.extendedAccess ? 1 : 0);  // motor autotuning with it
    EXPECT_EQ(extendedToolbar, c.extendedAccess);
    EXPECT_TRUE(paramShown);
    EXPECT_EQ(cacheShown, c.extendedAccess);
    EXPECT_EQ(freezeShown, c.extendedAccess);
  }
}

// The window places kept in the configuration reach the windows created
// before the configuration is read, not only the main window.
TEST_F(KeptSettingsAtStart, KeptPlacesReachTheWindowsCreatedBefore) {
  Prepare(false);
  QPoint param, tester, canOpen;
  Run([&] {
    if (ParamForm) param = ParamForm->pos();
    if (TestForm) tester = TestForm->pos();
    if (FCanOpen) canOpen = FCanOpen->pos();
  });
  EXPECT_EQ(param, QPoint(70, 60));
  EXPECT_EQ(tester, QPoint(90, 80));
  EXPECT_EQ(canOpen, QPoint(110, 100));
}

// Each start reads the profile file again and keeps no access of an earlier
// start in the process: started again with another site's profile file, the
// program lists that site's start profile, grants its level and takes its
// maker code.
TEST_F(KeptSettingsAtStart, AStartAgainReadsTheProfileFileAgain) {
  const struct Case {
    const char* name;
    std::string profiles;
    const char* startProfile;
    int level;
    const char* makerCode;
  } cases[] = {
      {"first start", test::ProfileFixtureFile(), test::kFixtureStartName, 1, "MKRABC"},
      {"started again, another profile file", OtherSiteProfiles(), "OTHERSITE", 3, "MKRXYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(false);
    std::ofstream(dir / kProfileFileName, std::ios::binary) << c.profiles;
    std::string listed;
    int level = -1;
    bool makerCodeTaken = false;
    Run([&] {
      if (FClientConnection) listed = FClientConnection->ProfileItems[kStartProfile]->text().toStdString();
      level = Access.GrantedLevel;
      if (PassForm) makerCodeTaken = PassForm->EvaluatePwdLevel(c.makerCode);
    });
    EXPECT_EQ(listed, c.startProfile);
    EXPECT_EQ(level, c.level);
    EXPECT_TRUE(makerCodeTaken);
  }
}

}  // namespace
