/*
 * Loads the customer profile data once per run, shows one radio button per profile, and applies
 * the checked one to the access state, the configuration file and the language texts. The
 * constructor also fills the configuration and front-end hooks with lambdas that read and set
 * main-window actions, the latency and the four window positions. SetMenuUnderPassWord turns the
 * access decision for the current level and profile row into shown, hidden, enabled or disabled
 * named controls across several forms and into global flags. A close without OK puts the list back
 * on the profile in force.
 */
#include "core/windows/client_connection_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/access/access_rules.h"
#include "core/can/front_end_seams.h"
#include "core/windows/latency.h"
#include "core/windows/latency_form.h"
#include "core/windows/window_directory.h"
#include "core/windows/language_appliers.h"
#include "platform/ui/named_controls.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/text_file.h"
#include "platform/os/paths.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/window_keys.h"

namespace {

QWidget* MainWindow() { return controls::TopLevel("MainForm"); }

QAction* MainAction(const char* name) { return qobject_cast<QAction*>(controls::Find(MainWindow(), name)); }

// The four windows whose places the configuration keeps, in file order.
std::array<QWidget*, 4> PositionedWindows() {
  using namespace windows::opened;
  // Any of the three form pointers may still be null before those forms exist; each hook checks
  // before use.
  return {MainWindow(), static_cast<QWidget*>(ParamForm), static_cast<QWidget*>(TestForm),
          static_cast<QWidget*>(FCanOpen)};
}

void InstallConfigHooks() {
  ConfigHooks& h = ConfigWindowHooks();
  h.currentProfileName = [] { return Access.Profile.ProfileName; };
  // Reports off while the main window or its MultiWindows action is missing.
  h.multiWindows = [] {
    QAction* a = MainAction("MultiWindows");
    return a != nullptr && a->isChecked();
  };
  h.setMultiWindows = [](bool on) {
    if (QAction* a = MainAction("MultiWindows")) a->setChecked(on);
  };
  h.latency = [] { return LatencySetting; };
  // With the latency task running the value goes through it; otherwise it is clamped and stored
  // directly.
  h.setLatency = [](std::int32_t value) {
    if (FLatencyTask != nullptr)
      FLatencyTask->SetLatency(value);
    else
      LatencySetting = ClampLatency(value);
  };
  // Fills nothing and returns false until all four windows exist. Each window takes two slots, y
  // then x: TestForm, third, at x 10 and y 40 gives topLeft[4] = 40 and topLeft[5] = 10.
  h.positions = [](WindowPositions& p) {
    const std::array<QWidget*, 4> windows = PositionedWindows();
    for (QWidget* w : windows)
      if (w == nullptr) return false;
    QAction* memo = MainAction("MemoPosition");
    p.memoPosition = memo != nullptr && memo->isChecked();
    for (std::size_t i = 0; i < windows.size(); ++i) {
      p.topLeft[2 * i] = windows[i]->y();
      p.topLeft[2 * i + 1] = windows[i]->x();
    }
    return true;
  };
  h.placeWindows = [](const WindowPositions& p) {
    if (QAction* memo = MainAction("MemoPosition")) memo->setChecked(p.memoPosition);
    // With the memo off only the action's check changes. Otherwise each existing window moves;
    // move takes x first, so the odd slot comes first.
    if (!p.memoPosition) return;
    const std::array<QWidget*, 4> windows = PositionedWindows();
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i] != nullptr) windows[i]->move(p.topLeft[2 * i + 1], p.topLeft[2 * i]);
  };
  h.notWritten = [](const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Warning, ui::Ok); };

  // The front end's seams: writing the configuration and the profile's remote request id.
  CanFrontEnd::Seams& s = CanFrontEnd::FrontEndSeams();
  s.ScriviCfg = [] { ScriviCfg(); };
  s.RemoteRequestId = [] { return Access.Profile.RemoteRequestId; };
}

void ShowVisible(QWidget* w, const char* name, bool on) { controls::SetVisible(w, name, on); }

void ShowAndEnable(QWidget* w, const char* name, bool on) {
  controls::SetEnabled(w, name, on);
  controls::SetVisible(w, name, on);
}

}  // namespace

std::filesystem::path ProfileDataFile() {
  // The working directory's copy first (a site's own profiles), then the one
  // shipped beside the program.
  const std::filesystem::path local = ResolveDataFile(kProfileFileName);
  std::error_code ec;
  if (std::filesystem::exists(local, ec)) return local;
  const std::filesystem::path shipped = os::ResolveInDirectory(os::ProgramDirectory(), kProfileFileName);
  // With neither file present, or an error testing either, the local path comes back, so the
  // message names the working-directory file.
  return std::filesystem::exists(shipped, ec) ? shipped : local;
}

bool ReadProfileDataOrStop() {
  const std::filesystem::path file = ProfileDataFile();
  std::string fault;
  if (LoadProfileData(file, Profiles, fault)) return true;
  ui::MessageDlg("The customer profile file \"" + file.string() + "\" cannot be used: " + fault +
                     ".\r\nThe program cannot start without it.",
                 ui::MsgIcon::Error, ui::Ok);
  // A test hook replaces the exit; then false is returned, the data stays unloaded and the next
  // EnsureProfileData reads the file again.
  if (ProfileDataFailure != nullptr)
    ProfileDataFailure();
  else
    std::exit(EXIT_FAILURE);
  return false;
}

namespace {
bool g_profileDataLoaded = false;
}  // namespace

void EnsureProfileData() {
  if (!g_profileDataLoaded) g_profileDataLoaded = ReadProfileDataOrStop();
}

void ForgetProfileData() {
  Profiles = ProfileData{};
  g_profileDataLoaded = false;
}

TFClientConnection::TFClientConnection(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FClientConnection");
  setWindowTitle("CLIENT CONNECTION ");

  ProfileList = new QGroupBox(this);
  ProfileList->setObjectName("ProfileList");
  auto* grid = new QGridLayout(ProfileList);
  // Column by column: with 7 profiles kRows is 4, and profile 5 goes to row 5 % 4 = 1, column 5 /
  // 4 = 1.
  constexpr int kRows = (kProfileCount + 1) / 2;  // two columns
  for (int i = 0; i < kProfileCount; ++i) {
    auto* item = new QRadioButton(ProfileList);
    item->setObjectName(QStringLiteral("ProfileItem%1").arg(i));
    ProfileItems[static_cast<std::size_t>(i)] = item;
    grid->addWidget(item, i % kRows, i / kRows);
  }
  BOk = new QPushButton("OK", this);
  BOk->setObjectName("BOk");
  connect(BOk, &QPushButton::clicked, this, [this] { BOkClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProfileList);
  layout->addWidget(BOk, 0, Qt::AlignRight);

  // The data must be loaded before the captions read Profiles and SetType applies a row.
  EnsureProfileData();
  InstallConfigHooks();
  for (int i = 0; i < kProfileCount; ++i)
    ProfileItems[static_cast<std::size_t>(i)]->setText(
        ui::ToQString(Profiles.ClientProfileTable[static_cast<std::size_t>(i)].ProfileName));
  SelectProfile(kStartProfile);
  SetType(kStartProfile);
}

int TFClientConnection::SelectedProfile() const {
  for (int i = 0; i < kProfileCount; ++i)
    if (ProfileItems[static_cast<std::size_t>(i)]->isChecked()) return i;
  // -1 when no button is checked, which SetType ignores and SetMenuUnderPassWord replaces with the
  // applied profile.
  return -1;
}

void TFClientConnection::SelectProfile(int index) {
  if (index >= 0 && index < kProfileCount) ProfileItems[static_cast<std::size_t>(index)]->setChecked(true);
}

void TFClientConnection::SetType(int index) {
  // Out of range, including -1 for no selection, nothing changes.
  if (index < 0 || index >= kProfileCount) return;
  ApplyProfile(Access, Profiles, index);
  // A configuration file that cannot be read is replaced by defaults and written back at once.
  if (LeggiCfg() != 0) {
    CaricaDefault();
    ScriviCfg();
  }
  // The language follows the new profile's name and the configured language index, so it is loaded
  // after both; the main window's captions follow.
  LanguageLoaded = InitScritte(Access.Profile.ProfileName, Config.LanguageIndex);
  SetTextsMainForm(MainWindow());
  Access.FirstProfileSelection = 0;
}

void TFClientConnection::BOkClick() {
  SetType(SelectedProfile());
  SetMenuUnderPassWord();
  // Raised only around close, so hideEvent keeps this choice rather than reverting it; any later
  // close counts as a cancel.
  closingWithOk_ = true;
  close();
  closingWithOk_ = false;
}

void TFClientConnection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The profile in force holds the keyboard, so that Up and Down choose
  // another and Return takes it.
  const int selected = SelectedProfile();
  if (selected >= 0) ui::GiveFirstInput(ProfileItems[static_cast<std::size_t>(selected)]);
}

void TFClientConnection::keyPressEvent(QKeyEvent* event) {
  // Return is OK; Escape closes as the title bar does, the profile unchanged.
  if (!ui::TakeWindowKey(this, event, BOk)) QWidget::keyPressEvent(event);
}

void TFClientConnection::hideEvent(QHideEvent* event) {
  // Closed without OK: the list shows the profile in force again, so that
  // the access rules never take one profile's row beside another's passwords.
  if (!closingWithOk_) SelectProfile(Access.AppliedProfile);
  QWidget::hideEvent(event);
}

bool TFClientConnection::CheckPWDlevel(const std::string& text, std::int32_t& level) {
  return ::CheckPWDlevel(Access, text, level);
}

std::uint32_t TFClientConnection::GetPGL() const { return ::GetPGL(Access); }

void TFClientConnection::SetMenuUnderPassWord() {
  using namespace windows::opened;
  // The list's row first, else the profile in force; negative means no profile applied yet, and no
  // control is touched.
  const int row = SelectedProfile() >= 0 ? SelectedProfile() : Access.AppliedProfile;
  if (row < 0) return;
  // No query installed counts as no SDO session.
  const bool sdo = SdoSessionQuery != nullptr && SdoSessionQuery();
  const AccessDecision d = DecideAccess(Access.AccessLevel.load(), Profiles.ClientAccessTable[static_cast<std::size_t>(row)],
                                        row, Access.GrantedLevel, Config.TarvikMode != 0, Access.CacheUnlocked != 0, sdo);
  QWidget* main = MainWindow();
  QWidget* param = ParamForm;

  ShowAndEnable(main, "EepFun", d.eepromFunction);
  ShowAndEnable(param, "RestoreParameters1", d.restoreDefaults);
  ShowVisible(main, "RMenu", d.remoteMenu);
  // Stored as a global rather than applied to a control, like MenuAccess and AnyMenuEditable
  // below.
  CustomerDefaultsAllowed = d.customerDefaults ? 1 : 0;
  ShowVisible(E2pForm, "EepromRngBtn", d.eepRange);
  ShowVisible(main, "MotorAcq", d.motorAcq);
  ShowVisible(main, "SensAcq", d.sensAcq);
  ShowAndEnable(main, "RamFun", d.ramFunction);
  controls::SetEnabled(main, "ProgVacc", d.programVaccEnabled);
  ShowVisible(main, "ProgVacc", d.programVaccVisible);
  ShowVisible(main, "CanControl", d.canControl);
  ShowVisible(main, "DwlDef", d.downloadDefault);
  ShowVisible(main, "cmdPdoMapping", d.pdoMapping);
  MenuAccess = d.menus;
  AnyMenuEditable = d.anyMenuEditable ? 1 : 0;
  ShowVisible(param, "Memory_Restore", d.memoryRestoreStore);
  ShowVisible(param, "Memory_Store", d.memoryRestoreStore);
  ShowVisible(param, "PcCh", d.storeButton);
  ShowVisible(main, "SwDownload", d.swDownload);
  // File stays visible under every profile and level.
  ShowVisible(param, "File", true);
  for (const char* name : {"Receive_allext", "Save_extended", "SaveALLEXT"}) ShowVisible(param, name, d.extendedItems);
  ShowVisible(param, "Receive_extended", d.receiveParExt);
  ShowVisible(param, "ButtonReceiveCache", d.cacheAndFreeze);
  ShowVisible(param, "FreezeButton", d.cacheAndFreeze);
  ShowVisible(main, "FluxMap", d.fluxMap);
  ShowVisible(TestForm, "BLoadXml", d.fluxMap);
  ShowVisible(main, "RemoteControl", d.fluxMap);
  for (const char* name : {"KvBackToBack", "Client", "ReplyTrace"}) ShowVisible(main, name, d.backToBack);
  for (const char* name : {"Password1Button", "Password1", "ChangePwd"}) ShowVisible(main, name, d.password);
  ShowVisible(main, "CheckForUpdates1", d.checkForUpdates);
  ShowAndEnable(main, "Extras1", d.extras);
  ShowVisible(main, "ParameterButton", d.parameter);
  ShowVisible(main, "Parameter", d.parameter);
  ShowVisible(main, "Apri1Button", d.open);
  ShowVisible(main, "Apri1", d.open);
  // File_Open follows the open buttons only when the decision says so; otherwise its state is left
  // as it was.
  if (d.followsOpen) ShowVisible(param, "File_Open", d.open);
  ShowVisible(FOpenCsV, "TxFile", d.txFile);
  ShowVisible(main, "Save1Button", d.save);
  ShowVisible(main, "Save1", d.save);
  ShowVisible(AlarmForm, "ClrButton", d.logbookClear);
  for (const char* name : {"StartRecordButton", "StopRecordButton", "Button1"}) ShowVisible(TestForm, name, d.testerRecord);
}
