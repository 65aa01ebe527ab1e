/*
 * Dialog that lists the customer-protocol identification and the parameters of the shared protocol
 * object, lets the user tick rows, and on Save writes config.ini into a chosen folder, runs the
 * creator program on that folder and then deletes the file. The protocol object is read only under
 * CustProtLock, and its parameter records under RecordsLock, which is always taken after it. The
 * constructor installs hooks through which the parameter cache binds a table and the engine resets
 * the dialog, and the destructor removes them. Showing fills the identification, then validates
 * the versions, then fills the grid; Match binds the table into the protocol object and refills
 * the grid.
 */
#include "parameters/customer_defaults_window.h"

#include <QCoreApplication>
#include <array>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_cache_seams.h"
#include "foundation/numbers.h"
#include "parameters/customer_defaults.h"
#include "platform/os/whole_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace fs = std::filesystem;

std::filesystem::path TCustDef::CreatorDirectory;
// When left empty, Browse falls back to the standard folder dialog.
std::function<std::optional<std::filesystem::path>()> TCustDef::ChooseFolder;

namespace {

// Column of the check box, whose UserRole data also carries the parameter's raw value for Save.
constexpr int kSelectedColumn = 4;
constexpr const char* kNotAvailable = "N/A";

QLineEdit* Field(QWidget* parent, const char* name, bool readOnly) {
  auto* edit = new QLineEdit(kNotAvailable, parent);
  edit->setObjectName(name);
  edit->setReadOnly(readOnly);
  return edit;
}

QPushButton* CustButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

void SetCell(QTableWidget* grid, int row, int column, const std::string& text) {
  grid->setItem(row, column, new QTableWidgetItem(ui::ToQString(text)));
}

std::string CellText(QTableWidget* grid, int row, int column) {
  QTableWidgetItem* item = grid->item(row, column);
  // A missing cell reads as an empty string, which is how Save recognises the blank placeholder
  // row.
  return item ? ui::FromQString(item->text()) : std::string();
}

}  // namespace

TCustDef::TCustDef(QWidget* parent) : QDialog(parent) {
  setObjectName("CustDef");
  setWindowTitle("Customer Default");
  Loctext = Field(this, "Loctext", true);
  Sizetext = Field(this, "Sizetext", true);
  ProVertext = Field(this, "ProVertext", true);
  SoftSigntext = Field(this, "SoftSigntext", true);
  ParamVertext = Field(this, "ParamVertext", false);
  EepVertext = Field(this, "EepVertext", false);
  Pathtext = Field(this, "Pathtext", true);
  // The path starts empty, so Save refuses with message 11 until a folder has been chosen.
  Pathtext->clear();
  ParameterGrid = new QTableWidget(this);
  ParameterGrid->setObjectName("ParameterGrid");
  BrowseButton = CustButton(this, "BrowseButton", "Browse");
  ReceiveBitBtn = CustButton(this, "ReceiveBitBtn", "&Match");
  SaveBitBtn = CustButton(this, "SaveBitBtn", "&Save");
  CloseBitBtn = CustButton(this, "CloseBitBtn", "&Close");

  auto* grid = new QGridLayout(this);
  const struct {
    const char* caption;
    QLineEdit* edit;
  } fields[] = {{"Location", Loctext},          {"Size", Sizetext},
                {"Protocol Version", ProVertext}, {"Software Signature", SoftSigntext},
                {"Parameter Version", ParamVertext}, {"Eeprom Version", EepVertext}};
  int r = 0;
  for (const auto& f : fields) {
    grid->addWidget(new QLabel(f.caption, this), r, 0);
    // Each caption takes column 0 and its field spans columns 1-2 of the same row.
    grid->addWidget(f.edit, r++, 1, 1, 2);
  }
  grid->addWidget(ParameterGrid, r++, 0, 1, 3);
  grid->addWidget(Pathtext, r, 0, 1, 2);
  grid->addWidget(BrowseButton, r++, 2);
  grid->addWidget(ReceiveBitBtn, r, 0);
  grid->addWidget(SaveBitBtn, r, 1);
  grid->addWidget(CloseBitBtn, r, 2);
  resize(700, 500);

  connect(ReceiveBitBtn, &QPushButton::clicked, this, &TCustDef::ReceiveBitBtnClick);
  connect(SaveBitBtn, &QPushButton::clicked, this, &TCustDef::SaveBitBtnClick);
  connect(CloseBitBtn, &QPushButton::clicked, this, &TCustDef::CloseBitBtnClick);
  connect(BrowseButton, &QPushButton::clicked, this, &TCustDef::BrowseButtonClick);
  // Every edit of either version field is checked again at once, repainting the field and updating
  // the flags Save tests.
  connect(ParamVertext, &QLineEdit::textChanged, this, &TCustDef::CheckVersiontext);
  connect(EepVertext, &QLineEdit::textChanged, this, &TCustDef::CheckVersiontext);

  // Only the first dialog sets the default, so a directory set beforehand is kept.
  if (CreatorDirectory.empty()) CreatorDirectory = QCoreApplication::applicationDirPath().toStdString();
  // Both hooks capture this dialog, which is why the destructor sets them back to null.
  ParameterCacheHooks().SetParamTable = [this] { SetParamTable(&ParameterList, ParameterCount); };
  EngineViewHooks().ResetCustProt = [this] { ResetCustProt(); };
}

TCustDef::~TCustDef() {
  ParameterCacheHooks().SetParamTable = nullptr;
  EngineViewHooks().ResetCustProt = nullptr;
}

bool TCustDef::SetParamTable(const std::vector<ParameterRecord>* table, std::uint32_t length) {
  // A null or empty table is refused and leaves the previous binding in place.
  if (!table || length == 0) return false;
  table_ = table;
  length_ = length;
  return true;
}

void TCustDef::SetCustProtDetected(std::uint8_t detected) { CustProtDetected.store(detected); }
bool TCustDef::IsCustProtDetected() const { return CustProtDetected.load() != 0; }
void TCustDef::SetAllowed(std::uint8_t allowed) { CustomerDefaultsAllowed = allowed; }
bool TCustDef::IsAllowed() const { return CustomerDefaultsAllowed != 0; }

// Drops the detection flag and the bound table, then empties the protocol object's list under its
// lock.
void TCustDef::ResetCustProt() {
  CustProtDetected.store(0);
  table_ = nullptr;
  length_ = 0;
  auto lock = CustProtLock();
  if (CustProt) CustProt->ClearParameterList();
}

void TCustDef::FillIdentification() {
  // Copied under the lock: setting the version fields runs CheckVersiontext,
  // which takes it again.
  std::optional<std::array<std::string, 6>> texts;
  {
    auto lock = CustProtLock();
    if (CustProt)
      texts = std::array<std::string, 6>{LocationText(CustProt->GetLocation()), CustProt->GetSoftwareSignature(),
                                         std::to_string(CustProt->GetParamVersion()),
                                         std::to_string(CustProt->GetEepromVersion()),
                                         std::to_string(CustProt->GetSize()),
                                         std::to_string(CustProt->GetProtocolVersion())};
  }
  // Without a protocol object every field goes back to "N/A" and the chosen path is forgotten.
  if (!texts) {
    for (QLineEdit* e : {Loctext, Sizetext, ProVertext, SoftSigntext, ParamVertext, EepVertext})
      e->setText(kNotAvailable);
    Pathtext->clear();
    return;
  }
  // This order must match the array built above: location, signature, parameter version, eeprom
  // version, size and protocol version.
  QLineEdit* fields[] = {Loctext, SoftSigntext, ParamVertext, EepVertext, Sizetext, ProVertext};
  for (std::size_t i = 0; i < 6; ++i) fields[i]->setText(ui::ToQString((*texts)[i]));
}

void TCustDef::FillParameterGrid() {
  // clear() also drops the header items, so the labels are set again on every fill.
  ParameterGrid->clear();
  ParameterGrid->setColumnCount(5);
  ParameterGrid->setRowCount(0);
  ParameterGrid->setHorizontalHeaderLabels({"Parameter Name", "Parameter Opencan Index", "Parameter Default Value",
                                            "Parameter Value", "Parameter Selected"});
  {
    auto custLock = CustProtLock();
    if (!CustProt) return;
    // The records lock is taken after the protocol lock, as in ReceiveBitBtnClick; the two methods
    // keep the same order.
    auto recordsLock = RecordsLock();
    // HasParams is tested on every pass, so an object without parameters adds no rows.
    for (std::uint32_t n = 0; CustProt->HasParams() && n < CustProt->GetParamCount(); ++n) {
      const ParameterRecord* r = CustProt->GetParam(n);
      if (!r) continue;
      const int row = ParameterGrid->rowCount();
      ParameterGrid->insertRow(row);
      SetCell(ParameterGrid, row, 0, r->Name);
      SetCell(ParameterGrid, row, 1, "0x" + foundation::WordToHex4(static_cast<std::uint32_t>(r->ObjectIndex)));
      SetCell(ParameterGrid, row, 2, r->DefaultText);
      SetCell(ParameterGrid, row, 3, r->ValueText);
      auto* check = new QTableWidgetItem;
      check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
      check->setCheckState(Qt::Checked);
      // The raw value is narrowed to 32-bit signed first; Save reads it back as the row's Value.
      check->setData(Qt::UserRole, static_cast<qint64>(static_cast<std::int32_t>(r->Value)));
      ParameterGrid->setItem(row, kSelectedColumn, check);
    }
  }
  // An empty list still shows one blank row without a check box; Save turns that row into message
  // 2.
  if (ParameterGrid->rowCount() == 0) ParameterGrid->insertRow(0);
}

void TCustDef::CheckVersiontext() {
  auto paint = [](QLineEdit* e, bool valid) { e->setStyleSheet(valid ? QString() : "background-color: red"); };
  paramVersionValid_ = VersionTextValid(ui::FromQString(ParamVertext->text()));
  paint(ParamVertext, paramVersionValid_);
  std::uint32_t version = 0;
  {
    auto lock = CustProtLock();
    version = CustProt ? CustProt->GetProtocolVersion() : 0;
  }
  // With protocol version below 3, or with no protocol object (version 0), the eeprom version is
  // fixed at "0", grey, read-only and valid. Blocking signals keeps setText from running this
  // method again through textChanged. config.ini likewise gets an eeprom line only for version "3"
  // and above.
  if (version < 3) {
    EepVertext->blockSignals(true);
    EepVertext->setText("0");
    EepVertext->blockSignals(false);
    EepVertext->setReadOnly(true);
    EepVertext->setStyleSheet("background-color: lightgray");
    eepVersionValid_ = true;
  } else {
    // Painting replaces the grey style left by the branch above.
    EepVertext->setReadOnly(false);
    eepVersionValid_ = VersionTextValid(ui::FromQString(EepVertext->text()));
    paint(EepVertext, eepVersionValid_);
  }
}

void TCustDef::ReceiveBitBtnClick() {
  if (!ControllerConnected.load()) return ShowCustDefMessage(3);
  {
    auto custLock = CustProtLock();
    if (!CustProt) {
      // The lock is released before the modal message, so it is not held while the dialog waits.
      custLock.unlock();
      return ShowCustDefMessage(1);
    }
    auto recordsLock = RecordsLock();
    // Binds whatever the cache hook last set, possibly null with length 0 after a reset.
    CustProt->SetParameterList(table_, length_, 1);
  }
  // Runs after both locks are released, because FillParameterGrid takes them itself.
  FillParameterGrid();
}

void TCustDef::ShowCustDefMessage(int code) {
  const CustDefMessage m = CustDefMessageOf(code);
  ui::Ask({m.caption, m.text, m.icon == CustDefIcon::Warning ? ui::MsgIcon::Warning : ui::MsgIcon::Error, ui::Ok,
           ui::Ok, 0});
}

void TCustDef::SaveBitBtnClick() {
  if (!ControllerConnected.load()) return ShowCustDefMessage(3);
  // The order of checks decides which message shows: connection, versions, rows, protocol object,
  // then path.
  if (!paramVersionValid_ || !eepVersionValid_) return ShowCustDefMessage(0);
  const int rows = ParameterGrid->rowCount();
  // With at most one row, a row 0 lacking a name or an index is the placeholder, so there is
  // nothing to include.
  if (rows <= 1 && (CellText(ParameterGrid, 0, 0).empty() || CellText(ParameterGrid, 0, 1).empty()))
    return ShowCustDefMessage(2);
  {
    auto lock = CustProtLock();
    if (!CustProt) {
      lock.unlock();
      return ShowCustDefMessage(1);
    }
  }
  if (Pathtext->text().isEmpty()) return ShowCustDefMessage(11);

  // The field order follows CustomerIdentity's member order: location, size, protocol, signature,
  // parameter and eeprom versions.
  CustomerIdentity id{ui::FromQString(Loctext->text()),     ui::FromQString(Sizetext->text()),
                      ui::FromQString(ProVertext->text()),  ui::FromQString(SoftSigntext->text()),
                      ui::FromQString(ParamVertext->text()), ui::FromQString(EepVertext->text())};
  std::vector<CustomerRow> ticked;
  for (int row = 0; row < rows; ++row) {
    QTableWidgetItem* check = ParameterGrid->item(row, kSelectedColumn);
    // Unticked rows and the placeholder row, which has no check item, are left out.
    if (!check || check->checkState() != Qt::Checked) continue;
    ticked.push_back({CellText(ParameterGrid, row, 1), static_cast<std::int32_t>(check->data(Qt::UserRole).toLongLong()),
                      CellText(ParameterGrid, row, 0), CellText(ParameterGrid, row, 2),
                      CellText(ParameterGrid, row, 3)});
  }
  const fs::path folder = Pathtext->text().toStdString();
  const fs::path ini = folder / "config.ini";
  std::error_code ec;
  // If the check itself fails it counts as no file; any answer other than Ok stops without
  // writing.
  if (fs::exists(ini, ec)) {
    const ui::MsgButton answer =
        ui::Ask({"Customer Default", "The folder already holds a config.ini. Replace it?", ui::MsgIcon::Warning,
                 ui::Ok | ui::Cancel, ui::Cancel, 0});
    if (answer != ui::Ok) return;
  }
  os::WholeFileWriter writer;
  // A failure to open or to commit shows the writer's error and the creator is not run.
  if (!writer.Open(ini)) {
    ui::MessageDlg("config.ini could not be written: " + writer.Error(), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  writer.Write(ConfigIniText(id, ticked));
  if (!writer.Commit()) {
    ui::MessageDlg("config.ini could not be written: " + writer.Error(), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  // The creator's result is not checked here; config.ini is deleted either way, and a failed
  // removal is ignored.
  RunCreator(folder);
  fs::remove(ini, ec);
}

bool TCustDef::RunCreator(const fs::path& folder) {
  fs::path program = CreatorDirectory / "KvCustomerDefaultCreator";
  std::error_code ec;
  // When there is no plain file of that name the ".exe" name is tried; if that is missing too, the
  // start failure below reports it.
  if (!fs::is_regular_file(program, ec)) program = CreatorDirectory / "KvCustomerDefaultCreator.exe";
  QProcess process;
  process.setProgram(QString::fromStdString(program.string()));
  // The folder is one argument: no shell ever sees it.
  process.setArguments({"-p", QString::fromStdString(folder.string()), "-ad"});
  QEventLoop loop;
  bool failedToStart = false;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      failedToStart = true;
      loop.quit();
    }
  });
  process.start();
  if (process.state() != QProcess::NotRunning || !failedToStart) {
    // The local loop runs only while the process is still running and starting has not failed;
    // finishing or failing to start ends it, and other errors keep it waiting for the finish.
    if (!failedToStart && process.state() != QProcess::NotRunning) loop.exec();
  }
  if (failedToStart) {
    ui::MessageDlg("The customer default creator could not be started: " + program.string(), ui::MsgIcon::Error,
                   ui::Ok);
    return false;
  }
  // A crash shows the generic message 10 whatever exit code remains.
  if (process.exitStatus() == QProcess::CrashExit) {
    ShowCustDefMessage(10);
    return false;
  }
  // Exit code 0 maps to -1, so it shows nothing and counts as success.
  const int message = MessageOfExitCode(process.exitCode());
  if (message >= 0) ShowCustDefMessage(message);
  return message < 0;
}

void TCustDef::BrowseButtonClick() {
  std::optional<fs::path> folder;
  // A set hook replaces the dialog; a cancelled or empty choice leaves the path as it was.
  if (ChooseFolder) {
    folder = ChooseFolder();
  } else {
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), QString());
    if (!chosen.isEmpty()) folder = chosen.toStdString();
  }
  if (folder) Pathtext->setText(QString::fromStdString(folder->string()));
}

void TCustDef::showEvent(QShowEvent* event) {
  // IsShown reports this flag.
  shown_ = 1;
  FillIdentification();
  // Filling the fields may already have run the check through textChanged; this runs it again so
  // the eeprom field follows the protocol version even if no text changed.
  CheckVersiontext();
  FillParameterGrid();
  QDialog::showEvent(event);
}

void TCustDef::closeEvent(QCloseEvent* event) {
  shown_ = 0;
  bool exists = false;
  {
    auto lock = CustProtLock();
    exists = CustProt != nullptr;
    if (CustProt) CustProt->ClearParameterList();
  }
  // Only with a protocol object are the grid refilled from the emptied list and the fields reset;
  // otherwise they keep their texts.
  if (exists) {
    FillParameterGrid();
    for (QLineEdit* e : {Loctext, Sizetext, ProVertext, SoftSigntext, ParamVertext, EepVertext})
      e->setText(kNotAvailable);
    Pathtext->clear();
  }
  QDialog::closeEvent(event);
}
