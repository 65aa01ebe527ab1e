/*
 * Runs the parameter file commands on the user-interface thread. A save takes the header from the
 * main window's texts and the clock, a snapshot of ParameterList, the tab captions, checksum,
 * serial, logbook and default table, and hands them to WriteParameterFile. In the remote protocol
 * File Save first starts the default-table read and sets the parameter window aside;
 * FinishFileSave later writes or not and restores it, guarded by g_saveAwaitsDefaults. Opening
 * asks for a CSV, reads it through ReadParameterFile with a confirmation for another controller's
 * file, and stores the rows in FileParams.
 */
#include "parameters/param_file_commands.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/engine/reply_processor.h"
#include "foundation/default_table_model.h"
#include "foundation/file_params.h"
#include "foundation/language_texts.h"
#include "foundation/text_file.h"
#include "parameters/main_window_link.h"
#include "parameters/param_file_reader.h"
#include "parameters/param_file_writer.h"
#include "parameters/param_form.h"
#include "parameters/print_command.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/window_aside.h"

namespace {

// A File Save in the remote protocol waits for the default table with the
// parameter window set aside behind the "Finalizing File..." notice.
bool g_saveAwaitsDefaults = false;

// The tab sheets of the parameter window by menu index, with their design captions.
constexpr std::array<std::pair<const char*, const char*>, 15> kTabSheets = {{
    {"ParChange", "Parameter Change"}, {"SetOpt", "Set Options"},     {"SetMod", "Set Model"},
    {"Adjust", "Adjustment"},          {"SpecAdj", "Special Adjust"}, {"HardSet", "Hardware Settings"},
    {"Sicurezza", "Safety"},           {"Taratura", "Setting"},       {"VarieT", "Other Traction"},
    {"VarieS", "Other Slave"},         {"VarieP", "Other Pump"},      {"Display", "Display"},
    {"TabSheet13", "TabSheet13"},      {"TabSheet14", "TabSheet14"},  {"TabSheet15", "TabSheet15"},
}};

// A loaded language row wins; otherwise the built-in text is used, with caption rows prefixed by
// the selected profile's name when the link provides one.
std::string CommandText(int row) {
  const std::string& loaded = LanguageTexts[static_cast<std::size_t>(row)];
  if (!loaded.empty()) return loaded;
  if (IsCaptionRow(row)) return (MainWindowLinks().ProfileName ? MainWindowLinks().ProfileName() : std::string()) + std::string(BuiltInLanguageText(row));
  return std::string(BuiltInLanguageText(row));
}

void CommandWarning(int row) { ui::MessageDlg(CommandText(row), ui::MsgIcon::Warning, ui::Ok); }
void CommandError(const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok); }


// The Now hook replaces the clock when set; otherwise localtime_r gives the local broken-down
// time.
std::tm LocalNow() {
  if (const auto& now = ParamFileHooks().Now) return now();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The caption each tab shows: the parameter window's tab when it has one,
// else the controller's menu name, else the design caption.
std::array<std::string, 15> TabCaptions() {
  std::array<std::string, 15> captions;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    captions[i] = kTabSheets[i].second;
    if (i < MenuNameCount && !MenuNames[i].empty()) captions[i] = MenuNames[i];
    if (!ParamForm) continue;
    QWidget* page = ParamForm->findChild<QWidget*>(QString::fromLatin1(kTabSheets[i].first));
    if (!page) continue;
    // Walks up the ancestors because the page may sit inside wrapper widgets. The search stops at
    // the first QTabWidget, and an index of -1 keeps the earlier caption.
    for (QWidget* p = page->parentWidget(); p; p = p->parentWidget())
      if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
        const int index = tabs->indexOf(page);
        if (index >= 0) captions[i] = ui::FromQString(tabs->tabText(index));
        break;
      }
  }
  return captions;
}

std::string AskComment() {
  const auto& ask = MainWindowLinks().AskText;
  return ask ? ask() : std::string();
}

}  // namespace

ParamFileSources& ParamFileHooks() {
  static ParamFileSources sources;
  return sources;
}

std::optional<std::filesystem::path> AskParameterFileToSave() {
  return ui::AskSaveFile("Save Parameter Configuration", "Excel file (*.csv)|*.csv|All files (*.*)|*.*", "csv");
}

// Saving needs both a loaded list and a connection; the warning names the missing connection
// first. A cancelled file dialog ends silently.
void PcDiClick(QObject*) {
  const bool connected = ControllerConnected.load() != 0;
  if (!ParametersLoaded.load() || !connected) {
    CommandWarning(connected ? TxtNothingToSave : TxtNoChopperConnected);
    return;
  }
  const auto path = AskParameterFileToSave();
  if (!path) return;

  ParamFileHead head;
  head.Comment = AskComment();
  // Only the name is trimmed of trailing blanks; the node text is kept as shown.
  head.ChopperName = TrimTrailingBlanks(MainLabelText("NameLabel"));
  head.ChopperNode = MainLabelText("NodeConLabel");
  head.ProgramVersion = MainWindowCaption();
  head.HourMeter = HourMeter.load();
  head.SaveTime = LocalNow();

  std::vector<ParameterRecord> records;
  {
    // The list is copied under the lock, so the file is written without holding it.
    auto lock = RecordsLock();
    records = ParameterList;
  }
  ParamFileBody body;
  body.SdoDialect = SdoSession.load() != 0;
  body.Sdo20Protocol = Sdo20Protocol.load() != 0;
  // Points at the local copy, which lives only until this call returns.
  body.Records = &records;
  body.TabCaptions = TabCaptions();
  body.ParChecksum = static_cast<std::uint32_t>(ParamChecksum.load());
  body.SerialNumber = static_cast<std::uint32_t>(DeviceSerialNumber.load());
  // Unset hooks leave the logbook and defaults empty in the file.
  if (const auto& logbook = ParamFileHooks().Logbook) body.Logbook = logbook();
  if (const auto& defaults = ParamFileHooks().DefaultTable) body.Defaults = defaults();

  const ParamFileWriteResult result = WriteParameterFile(*path, head, body);
  if (!result.ok) CommandError("The file " + path->string() + " could not be written: " + result.error);
}

void FileSaveClick(QObject* sender) {
  // The SDO dialect writes at once, with no wait for the default table.
  if (SdoSession.load()) {
    PcDiClick(sender);
    return;
  }
  // The remote protocol finishes operation 23 and then runs PcDiClick.
  if (const auto& gridControls = ParamFileHooks().EnableGridControls) gridControls(false);
  DefaultAskedByUser = 0;
  // The default-table read is started here. The flag lets FinishFileSave tell this save apart from
  // other ends of that operation.
  CurrentOperation.store(Op::ReadDefaultTableLayout);
  g_saveAwaitsDefaults = true;
  // Hidden behind the notice, not closed: the main window stays as it is.
  ui::SetAside(ParamForm);
  if (const auto& status = MainWindowLinks().ShowStatus) status("Finalizing File...", "Please Wait", 1);
}

// The flag is cleared before writing, so a repeated call does nothing. The write passes File_Save
// as its sender, as a click would.
void FinishFileSave(bool write) {
  if (!g_saveAwaitsDefaults) return;
  g_saveAwaitsDefaults = false;
  if (write) PcDiClick(ParamForm ? ParamForm->File_Save : nullptr);
  if (ParamForm) ParamForm->show();
  if (const auto& hide = MainWindowLinks().HideStatus) hide();
}

void DiPcClick(QObject*) {
  // Operations 13 and 17 read FileParams row by row.
  const OperationCode op = CurrentOperation.load();
  // Refused while operations 13 and 17 run, since replacing FileParams would change rows they are
  // still reading.
  if (op == Op::SendParameterFile || op == Op::VerifyParameterFile) {
    ui::MessageDlg("A parameter file is being sent or verified: wait until it ends.", ui::MsgIcon::Warning, ui::Ok);
    return;
  }
  // Cleared before any check, so a failed or cancelled open leaves no file marked as loaded.
  FileLoaded = 0;
  if (!ControllerConnected.load()) {
    CommandWarning(TxtNoChopperConnected);
    return;
  }
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Open;
  request.filter = "CSV File (*.csv)|*.csv";
  request.defaultExt = "csv";
  const auto path = ui::AskFile(request);
  if (!path) return;

  const std::string controller = MainLabelText("NameLabel");
  // Cancel is the default button; only an explicit Ok accepts another controller's file.
  auto confirm = [] {
    ui::MessageRequest question;
    question.caption = CommandText(TxtCaptionDifferentChopper);
    question.text = CommandText(TxtFileMismatch);
    question.icon = ui::MsgIcon::Warning;
    question.buttons = ui::Ok | ui::Cancel;
    question.defaultButton = ui::Cancel;
    return ui::Ask(question) == ui::Ok;
  };
  ParamFileOpenResult result = ReadParameterFile(*path, controller, confirm);
  using Status = ParamFileOpenResult::Status;
  switch (result.status) {
    case Status::NotFound: CommandError(CommandText(TxtFileNotFound)); return;
    case Status::Corrupted: CommandError(CommandText(TxtCorruptedFile)); return;
    case Status::ConversionError: CommandError(result.conversionText); return;
    case Status::Declined: return;
    case Status::Loaded: break;
  }
  // Reached only on Loaded. FileLoadedSinceReceive records that a file came in after the last
  // receive.
  FileParams = std::move(result.rows);
  FileRelease = result.release;
  FileLoaded = 1;
  FileLoadedSinceReceive = 1;
  if (const auto& show = ParamFileHooks().ShowFileWindow) show(*path);
}

void InstallParameterFileCommands() {
  // Must run before a save for the file to carry the default table; without it Defaults stays
  // empty.
  ParamFileHooks().DefaultTable = [] { return ValidDefaultTable(); };
}
