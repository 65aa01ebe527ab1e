/*
 * Checks that the entry point builds and tears down the program's windows. CreateWindows must
 * build every window hidden, in the order of kOrder, and set each global form pointer to it, and
 * DestroyWindows must empty the vector and null every pointer again. The second test runs
 * ProjectEntry's whole message loop, presses Exit from inside it, and then checks the exit code,
 * the configuration file and that every global pointer is null. Both tests use test::WholeProgram
 * for a private working directory and for putting shared state back afterwards.
 */
#include "app/project_entry.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end_seams.h"
#include "core/engine/request_secrets.h"
#include "core/windows/form7.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/text_file.h"
#include "tests/app/whole_program_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

// Demangles the dynamic type, since QWidget is polymorphic, so each form reports its most-derived
// class such as TMainForm. If __cxa_demangle fails (status not 0), the mangled typeid name is
// returned instead and the comparison with kOrder fails visibly. The unique_ptr hands the
// demangler's malloc'd buffer to std::free, and on failure it holds a null pointer, which free
// accepts.
std::string ClassName(const QWidget& w) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(w).name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 ? name.get() : typeid(w).name();
}

// The windows in the order the program creates them: class and global form pointer.
const std::pair<const char*, const char*> kOrder[] = {
    {"TMainForm", "MainForm"},
    {"TFLatencyTask", "FLatencyTask"},
    {"TParamForm", "ParamForm"},
    {"TTestForm", "TestForm"},
    {"TFCanOpen", "FCanOpen"},
    {"TFCanOpenCustom", "FCanOpenCustom"},
    {"TFClientConnection", "FClientConnection"},
    {"TComForm", "ComForm"},
    {"TEepForm", "EepForm"},
    {"TAlarmForm", "AlarmForm"},
    {"TPVaccForm", "PVaccForm"},
    {"TRamForm", "RamForm"},
    {"TE2pForm", "E2pForm"},
    {"TEditForm", "EditForm"},
    {"TChangeForm", "ChangeForm"},
    {"TMDataForm", "MDataForm"},
    {"TTestAdvanced", "TestAdvanced"},
    {"TSetHmForm", "SetHmForm"},
    {"TLangForm", "LangForm"},
    {"TSetNodeForm", "SetNodeForm"},
    {"TGraphForm", "GraphForm"},
    {"TChangeValueForm", "ChangeValueForm"},
    {"TFViewtrbForm", "FViewtrbForm"},
    {"TAcqform", "Acqform"},
    {"TAcqBattform", "AcqBattform"},
    {"TMonitorCanbus", "MonitorCanbus"},
    {"TFOpenCsV", "FOpenCsV"},
    {"TFSaveExtended", "FSaveExtended"},
    {"TFormChangeNumValue", "FormChangeNumValue"},
    {"TForm7", "Form7"},
    {"TFrmDefault", "FrmDefault"},
    {"TFormReConnect", "FormReConnect"},
    {"TFrmPDOMap", "FrmPDOMap"},
    {"TFMotorAcq", "FMotorAcq"},
    {"TFSensAcq", "FSensAcq"},
    {"TPTabForm", "PTabForm"},
    {"TFrmRMenu", "FrmRMenu"},
    {"TFcache", "Fcache"},
    {"TFFluxMap", "FFluxMap"},
    {"TFSWDownload", "FSWDownload"},
    {"TInsertValue", "InsertValue"},
    {"TCustDef", "CustDef"},
    {"TEEpSaveR", "EEpSaveR"},
    {"TFChangeWheel", "FChangeWheel"},
    {"TPassForm", "PassForm"},
    {"TFLoadXml", "FLoadXml"},
    {"TFReplyTrace", "FReplyTrace"},
    {"TFCanOpenFreeMsg", "FCanOpenFreeMsg"},
    {"TFprompt", "Fprompt"},
    {"TFcrc2E2", "Fcrc2E2"},
    {"TFTorqueMap", "FTorqueMap"},
    {"TFCheckUpdates", "FCheckUpdates"},
    {"TFTestBTB", "FTestBTB"},
    {"TFRemoteConnection", "FRemoteConnection"},
    {"TFMirror", "FMirror"},
    {"TFKvBench", "FKvBench"},
    {"TFKvBenchViewPoint", "FKvBenchViewPoint"},
    {"TFKvBenchASySetup", "FKvBenchASySetup"},
    {"TFKvBenchRunning", "FKvBenchRunning"},
};

using ProjectEntry = test::WholeProgram;

TEST_F(ProjectEntry, CreatesTheWindowsHiddenInOrder) {
  std::vector<QWidget*> windows;
  app::CreateWindows(windows);
  // WindowOrder is the entry's own table. It is checked entry by entry against kOrder: the class
  // name, the pointer name, and current(), which reads the global pointer.
  const auto& order = app::WindowOrder();
  // Both sizes are asserted before the loop indexes windows, order and kOrder with the same i.
  ASSERT_EQ(windows.size(), std::size(kOrder));
  ASSERT_EQ(order.size(), std::size(kOrder));
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(kOrder[i].first);
    ASSERT_NE(windows[i], nullptr);
    EXPECT_EQ(ClassName(*windows[i]), kOrder[i].first);
    EXPECT_STREQ(order[i].className, kOrder[i].first);
    EXPECT_STREQ(order[i].pointerName, kOrder[i].second);
    EXPECT_EQ(order[i].current(), windows[i]);  // the global form pointer
    EXPECT_EQ(windows[i]->objectName().toStdString(), kOrder[i].second);
    EXPECT_TRUE(windows[i]->isWindow());
    EXPECT_FALSE(windows[i]->isVisible());
    EXPECT_FALSE(windows[i]->windowTitle().isEmpty());
  }
  // The main window is first; the entry's message window replaced the one the
  // main window made for itself.
  EXPECT_EQ(windows[0], MainForm);
  // Index 29 is TForm7's place in kOrder. The findChild check shows that the main window does not
  // hold that same Form7 as a child.
  EXPECT_EQ(windows[29], Form7);
  EXPECT_NE(MainForm->findChild<TForm7*>(), Form7);

  // Only a sample of titles is compared exactly, trailing space and spelling included; the loop
  // above already requires every title to be non-empty. Each index points into kOrder, so 52 is
  // TFTestBTB and 57 is TFKvBenchASySetup.
  const std::pair<std::size_t, const char*> captions[] = {
      {1, "Latency Task"},           {6, "CLIENT CONNECTION "},        {23, "Acquisition"},
      {24, "Acquisition Volatge Battery"}, {52, "TEST BACK TO BACK V001"}, {57, "Asyncronus Setup"}};
  for (const auto& [i, caption] : captions) EXPECT_EQ(windows[i]->windowTitle().toStdString(), caption);

  // After destruction, each current() must read null, so a later test cannot reach a deleted form
  // through a stale global.
  app::DestroyWindows(windows);
  EXPECT_TRUE(windows.empty());
  for (const auto& entry : order) EXPECT_EQ(entry.current(), nullptr) << entry.pointerName;
  StopMainTimerThread();
}

// The whole program run: the main window shows "NOT CONNECTED", Exit ends the
// message loop, the shutdown runs and every window is gone.
TEST_F(ProjectEntry, ExitEndsTheProgramCleanly) {
  bool sawMain = false;
  std::string status, workingDirectory;
  // A zero-delay singleShot fires only once ProjectEntry's event loop is running. The lambda
  // therefore sees the main window already shown, and its Exit click is what ends that loop so
  // ProjectEntry can return.
  QTimer::singleShot(0, [&] {
    sawMain = MainForm && MainForm->isVisible();
    // The working directory is read while the program runs and compared with the fixture's
    // directory once the loop has ended.
    workingDirectory = WorkingDirectory.Text;
    if (MainForm) {
      status = test::Text(MainForm, "ConLabel");
      test::Click(MainForm, "ExitButton");
    }
  });
  EXPECT_EQ(app::ProjectEntry(), 0);
  EXPECT_TRUE(sawMain);
  EXPECT_EQ(status, "NOT CONNECTED");
  // Its settings reached the configuration file in its own working directory.
  EXPECT_EQ(workingDirectory, dir.Path().string());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / kConfigFileName));
  // The shutdown that ProjectEntry runs has deleted every window and cleared the main timer
  // thread, so the globals must all be null after it returns.
  EXPECT_EQ(MainForm, nullptr);
  EXPECT_EQ(Form7, nullptr);
  EXPECT_EQ(MainTimerThread, nullptr);
  for (const auto& entry : app::WindowOrder()) EXPECT_EQ(entry.current(), nullptr) << entry.pointerName;
}

}  // namespace
