/*
 * Binds four-digit hexadecimal edits with up/down buttons to 16-bit words shared with the engine
 * through atomics, and builds the RAM and EEPROM cell windows from them. Each HexCell routes any
 * text change, typed or shown, through ApplyHexEdit into its word; the spin buttons step the word
 * and show it again. The engine reaches each window through the port registered in its
 * constructor, shows read values with AggiornaCellaRam or AggiornaCellaEep, and enables editing.
 * Start and Stop Write swap which cells take input and raise flags the engine reads; deactivation
 * ends the operation, locks the cells and zeroes those flags.
 */
#include "diagnostics/service/cell_forms.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_transport.h"
#include "diagnostics/service/eeprom_range_form.h"
#include "diagnostics/service_rules.h"
#include "foundation/language_texts.h"
#include "foundation/numbers.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/spin_buttons.h"
#include "platform/ui/window_keys.h"

namespace service {

namespace {

// An upper-case edit of at most four characters.
QLineEdit* MakeHexEdit(QWidget* parent, const char* name, const char* text, int x, int y) {
  // Read-only until the window enables editing. Four characters hold one 16-bit word in
  // hexadecimal.
  QLineEdit* edit = MakeEdit(parent, name, text, x, y, 70, 26);
  edit->setMaxLength(4);
  edit->setReadOnly(true);
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    // Typed letters are made upper case in place, and the cursor is put back so typing continues
    // where it was. setText does not raise textEdited, so this handler does not call itself.
    const QString upper = text.toUpper();
    if (upper == text) return;
    const int cursor = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(cursor);
  });
  return edit;
}

ui::SpinButtons* MakeSpin(QWidget* parent, const char* name, int x, int y) {
  auto* spin = new ui::SpinButtons(QString::fromLatin1(name), parent);
  spin->setGeometry(x, y, 18, 26);
  // Off until its cell becomes writable.
  spin->setEnabled(false);
  return spin;
}

}  // namespace

HexCell::HexCell(QLineEdit* e, ui::SpinButtons* s, std::atomic<std::uint32_t>& word) : edit(e), spin(s), word_(word) {
  // textChanged fires for typed and set text alike, so the text Show writes also passes through
  // EditChange into the word.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { EditChange(); });
  // Only a user's edit records whether all four characters were typed; Read uses this mark.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [this] { typedWhole_ = edit->text().size() == 4; });
  QObject::connect(spin->Down(), &QToolButton::clicked, spin, [this] { SpinDown(); });
  QObject::connect(spin->Up(), &QToolButton::clicked, spin, [this] { SpinUp(); });
}

void HexCell::EditChange() {
  const std::string typed = ui::FromQString(edit->text());
  // ApplyHexEdit takes the text and the word's low 16 bits and returns the text to show and the
  // word to keep. Writing back a corrected text raises textChanged, which runs this method once
  // more.
  const HexEditResult result = ApplyHexEdit(typed, static_cast<std::uint16_t>(word_.load()));
  if (result.text != typed) edit->setText(ui::ToQString(result.text));
  word_.store(result.word);
}

void HexCell::SpinDown() {
  // Only the low 16 bits count, and the step stops at 0 instead of wrapping. At 0x0000, Down
  // leaves the word as it is, and Show still rewrites the text.
  const std::uint32_t word = word_.load() & 0xFFFF;
  if (word > 0) word_.store(word - 1);
  Show();
}

void HexCell::SpinUp() {
  // The step stops at 0xFFFF: Up there leaves the word unchanged.
  const std::uint32_t word = word_.load() & 0xFFFF;
  if (word < 0xFFFF) word_.store(word + 1);
  Show();
}

void HexCell::Read() {
  // After a full four-digit entry, the whole text is selected again, so the next four digits
  // replace it instead of being refused by the full edit. The mark is cleared, so this happens
  // once per entry.
  if (typedWhole_ && edit->hasFocus()) edit->selectAll();
  typedWhole_ = false;
}

// The new text raises textChanged, so EditChange parses it and stores the word again.
void HexCell::Show() { edit->setText(ui::ToQString(foundation::WordToHex4(word_.load()))); }

void HexCell::SetWritable(bool writable) {
  // The edit and its spin buttons are opened and closed together.
  edit->setReadOnly(!writable);
  spin->setEnabled(writable);
}

// Gray marks the cells that take no input in the current mode.
void HexCell::SetBlack(bool black) { SetTextColor(edit, black ? Qt::black : Qt::gray); }

}  // namespace service

// ---- RAM -------------------------------------------------------------------

namespace {

using service::MakeButton;
using service::MakeLabel;

}  // namespace

// The two sides each pair an address word and a value word, taken from RamCellAddress and
// RamCellValue at index 0 and 1.
TRamForm::TRamForm(QWidget* parent)
    : ServiceWindow(parent),
      Label1(MakeLabel(this, "Label1", "READ FIRST RAM CELL", 40, 40, 330, 24)),
      Label2(MakeLabel(this, "Label2", "READ SECOND RAM CELL", 420, 40, 330, 24)),
      ARam1Edit(service::MakeHexEdit(this, "ARam1Edit", "FF00", 160, 110)),
      ARam2Edit(service::MakeHexEdit(this, "ARam2Edit", "FF00", 540, 110)),
      VRam1Edit(service::MakeHexEdit(this, "VRam1Edit", "", 160, 170)),
      VRam2Edit(service::MakeHexEdit(this, "VRam2Edit", "", 540, 170)),
      ARam1Spin(service::MakeSpin(this, "ARam1Spin", 232, 110)),
      ARam2Spin(service::MakeSpin(this, "ARam2Spin", 612, 110)),
      VRam1Spin(service::MakeSpin(this, "VRam1Spin", 232, 170)),
      VRam2Spin(service::MakeSpin(this, "VRam2Spin", 612, 170)),
      SWButton(MakeButton(this, "SWButton", "&Start Write", 120, 470, 150, 34)),
      EWButton(MakeButton(this, "EWButton", "S&top Write", 320, 470, 150, 34)),
      ClButton(MakeButton(this, "ClButton", "&Close", 520, 470, 150, 34)),
      address1_(ARam1Edit, ARam1Spin, RamCellAddress[0]),
      address2_(ARam2Edit, ARam2Spin, RamCellAddress[1]),
      value1_(VRam1Edit, VRam1Spin, RamCellValue[0]),
      value2_(VRam2Edit, VRam2Spin, RamCellValue[1]) {
  setObjectName(QStringLiteral("RamForm"));
  setWindowTitle(QStringLiteral("KOVO Corvan - RAM function -"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(792, 566);
  setProperty("helpContext", 20);
  MakeLabel(this, "Label3", "ADDRESS:", 40, 112, 110, 22);
  MakeLabel(this, "Label4", "VALUE:", 40, 172, 110, 22);
  MakeLabel(this, "Label5", "ADDRESS:", 420, 112, 110, 22);
  MakeLabel(this, "Label6", "VALUE:", 420, 172, 110, 22);
  // Both write buttons wait for EnableRamEditing.
  SWButton->setEnabled(false);
  EWButton->setEnabled(false);
  connect(SWButton, &QAbstractButton::clicked, this, [this] { SWButtonClick(); });
  connect(EWButton, &QAbstractButton::clicked, this, [this] { EWButtonClick(); });
  connect(ClButton, &QAbstractButton::clicked, this, [this] { close(); });
  ui::IgnoreHeldEnter(this);
  // From here on the engine can reach this window; the destructor unregisters it.
  ports::SetRamPort(this);
}

TRamForm::~TRamForm() { ports::SetRamPort(nullptr); }

void TRamForm::AggiornaCellaRam() {
  // The values are shown from the words the engine stored. The addresses are not rewritten, only
  // reselected after a full entry, so typing there is not disturbed.
  value1_.Show();
  value2_.Show();
  address1_.Read();
  address2_.Read();
}

void TRamForm::EnableRamEditing(bool enabled) {
  // Only the addresses open here; the values become writable with Start Write.
  address1_.SetWritable(enabled);
  address2_.SetWritable(enabled);
  SWButton->setEnabled(enabled);
  EWButton->setEnabled(enabled);
}

void TRamForm::ResetHeadings() {
  Label1->setText(ui::ToQString(service::Text(TxtReadFirstRamCell)));
  Label2->setText(ui::ToQString(service::Text(TxtReadSecondRamCell)));
}

void TRamForm::FormActivate() {
  service::ApplyTexts(this);
  if (ControllerConnected.load()) {
    // If the RAM operation is already the current one, editing is enabled here at once; in every
    // connected case the operation is then asked for.
    if (CurrentOperation.load() == Op::RamCells) EnableRamEditing(true);
    AskOperation(Op::RamCells);
  }
  // Read mode: addresses black, values gray.
  for (service::HexCell* a : {&address1_, &address2_}) a->SetBlack(true);
  for (service::HexCell* v : {&value1_, &value2_}) v->SetBlack(false);
}

void TRamForm::FormDeactivate() {
  // The operation ends, every cell and both write buttons close, and both write flags go back to
  // 0.
  EndOperation(Op::RamCells);
  for (service::HexCell* cell : {&address1_, &address2_, &value1_, &value2_}) cell->SetWritable(false);
  SWButton->setEnabled(false);
  EWButton->setEnabled(false);
  ResetHeadings();
  RamWriteStart.store(0);
  RamWriteStop.store(0);
}

void TRamForm::SWButtonClick() {
  // Write mode: the addresses are fixed and gray, the values writable and black. RamWriteStart set
  // to 1 is the engine's signal.
  for (service::HexCell* a : {&address1_, &address2_}) {
    a->SetWritable(false);
    a->SetBlack(false);
  }
  for (service::HexCell* v : {&value1_, &value2_}) {
    v->SetWritable(true);
    v->SetBlack(true);
  }
  ResetHeadings();
  RamWriteStart.store(1);
}

void TRamForm::EWButtonClick() {
  // The reverse of Start Write: addresses writable again, values fixed, and RamWriteStop set to 1.
  for (service::HexCell* a : {&address1_, &address2_}) {
    a->SetWritable(true);
    a->SetBlack(true);
  }
  for (service::HexCell* v : {&value1_, &value2_}) {
    v->SetWritable(false);
    v->SetBlack(false);
  }
  ResetHeadings();
  RamWriteStop.store(1);
}

void TRamForm::showEvent(QShowEvent* event) {
  ServiceWindow::showEvent(event);
  // Each opening starts at the first address, selected: four typed digits
  // replace it (after it, the full edit refuses them).
  ui::GiveFirstInput(ARam1Edit);
}

void TRamForm::closeEvent(QCloseEvent* event) {
  // Closing puts the colors back to read mode for the next opening; writability is reset by
  // FormDeactivate.
  for (service::HexCell* a : {&address1_, &address2_}) a->SetBlack(true);
  for (service::HexCell* v : {&value1_, &value2_}) v->SetBlack(false);
  ServiceWindow::closeEvent(event);
}

// ---- EEPROM ----------------------------------------------------------------

TE2pForm::TE2pForm(QWidget* parent)
    : ServiceWindow(parent),
      Label1(MakeLabel(this, "Label1", "READ EEPROM CELL", 170, 24, 300, 24)),
      Label2(MakeLabel(this, "Label2", "ADDRESS:", 150, 90, 110, 22)),
      Label3(MakeLabel(this, "Label3", "VALUE:", 150, 150, 110, 22)),
      AEepEdit(service::MakeHexEdit(this, "AEepEdit", "0000", 280, 88)),
      VEepEdit(service::MakeHexEdit(this, "VEepEdit", "", 280, 148)),
      AEepSpin(service::MakeSpin(this, "AEepSpin", 352, 88)),
      VEepSpin(service::MakeSpin(this, "VEepSpin", 352, 148)),
      SWButton(MakeButton(this, "SWButton", "&Start Write", 20, 250, 110, 34)),
      EWButton(MakeButton(this, "EWButton", "S&top Write", 142, 250, 110, 34)),
      BlButton(MakeButton(this, "BlButton", "C&lear Eeprom", 264, 250, 110, 34)),
      EepromRngBtn(MakeButton(this, "EepromRngBtn", "&EEp Range", 386, 250, 110, 34)),
      ClButton(MakeButton(this, "ClButton", "&Close", 508, 250, 110, 34)),
      address_(AEepEdit, AEepSpin, EepCellAddress),
      value_(VEepEdit, VEepSpin, EepCellValue) {
  // One address and one value cell, tied to EepCellAddress and EepCellValue.
  setObjectName(QStringLiteral("E2pForm"));
  setWindowTitle(QStringLiteral("KOVO Corvan - EEPROM function -"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(640, 361);
  setProperty("helpContext", 21);
  Label1->setAlignment(Qt::AlignCenter);
  // All four operation buttons wait for EnableEepromEditing; only Close works before it.
  for (QAbstractButton* b : {SWButton, EWButton, BlButton, EepromRngBtn}) b->setEnabled(false);
  connect(SWButton, &QAbstractButton::clicked, this, [this] { SWButtonClick(); });
  connect(EWButton, &QAbstractButton::clicked, this, [this] { EWButtonClick(); });
  connect(BlButton, &QAbstractButton::clicked, this, [this] { ClearEEprom(); });
  connect(EepromRngBtn, &QAbstractButton::clicked, this, [this] { EepromRngBtnClick(); });
  connect(ClButton, &QAbstractButton::clicked, this, [this] { close(); });
  ui::IgnoreHeldEnter(this);
  ports::SetEepromPort(this);
}

TE2pForm::~TE2pForm() { ports::SetEepromPort(nullptr); }

void TE2pForm::AggiornaCellaEep() {
  // As in the RAM window: the value is shown from the engine's word, and the address is only
  // reselected.
  value_.Show();
  address_.Read();
}

void TE2pForm::EnableEepromEditing(bool enabled) {
  address_.SetWritable(enabled);
  // Unlike the RAM window, enabling also opens Clear and the range dialog, while the value cell
  // still waits for Start Write.
  for (QAbstractButton* b : {SWButton, EWButton, BlButton, EepromRngBtn}) b->setEnabled(enabled);
}

void TE2pForm::FormActivate() {
  service::ApplyTexts(this);
  if (ControllerConnected.load()) {
    if (CurrentOperation.load() == Op::EepromCell) EnableEepromEditing(true);
    AskOperation(Op::EepromCell);
  }
  address_.SetBlack(true);
  value_.SetBlack(false);
}

void TE2pForm::Lock() {
  // Both cells and every button except Close are shut.
  address_.SetWritable(false);
  value_.SetWritable(false);
  for (QAbstractButton* b : {SWButton, EWButton, BlButton, EepromRngBtn}) b->setEnabled(false);
}

void TE2pForm::FormDeactivate() {
  EndOperation(Op::EepromCell);
  Lock();
  // The heading goes back to the read wording along with the zeroed write flags.
  Label1->setText(QStringLiteral("READ EEPROM CELL"));
  EepWriteStart.store(0);
  EepWriteStop.store(0);
}

void TE2pForm::SWButtonClick() {
  // Write mode: address fixed and gray, value writable and black. EepWriteStart set to 1 is the
  // engine's signal.
  address_.SetBlack(false);
  value_.SetBlack(true);
  address_.SetWritable(false);
  value_.SetWritable(true);
  Label1->setText(QStringLiteral("WRITE EEPROM CELL"));
  EepWriteStart.store(1);
}

void TE2pForm::EWButtonClick() {
  // The reverse of Start Write, with EepWriteStop set to 1.
  address_.SetBlack(true);
  value_.SetBlack(false);
  address_.SetWritable(true);
  value_.SetWritable(false);
  Label1->setText(QStringLiteral("READ EEPROM CELL"));
  EepWriteStop.store(1);
}

void TE2pForm::ClearEEprom() {
  ui::MessageRequest request;
  request.text = service::Text(TxtClearEepromQuery);
  request.caption = service::Text(TxtCaptionClearEeprom);
  request.icon = ui::MsgIcon::Warning;
  request.buttons = ui::Ok | ui::Cancel;
  request.defaultButton = ui::Cancel;
  // Nothing happens unless the user confirms; Cancel is the default button.
  if (ui::Ask(request) != ui::Ok) return;
  // Reachable from the parameter window too: a clear in the middle of
  // another operation would cut it.
  const OperationCode current = CurrentOperation.load();
  if (!ControllerConnected.load() || (current != Op::None && current != Op::EepromCell)) {
    ui::MessageDlg("The EEPROM can be cleared only while a controller is connected and no other operation runs.",
                   ui::MsgIcon::Warning, ui::Ok);
    return;
  }
  // With SdoSession set, the clear runs as an engine operation: the cell operation ends,
  // ClearEeprom is asked, and the key-off note is shown. Otherwise the window locks itself and
  // raises EepClearRequest for the engine instead.
  if (SdoSession.load()) {
    EndOperation(Op::EepromCell);
    AskOperation(Op::ClearEeprom);
    ui::MessageRequest info;
    info.text = service::Text(TxtKeyOffRestart);
    info.icon = ui::MsgIcon::Information;
    ui::Ask(info);
    return;
  }
  Label1->setText(ui::ToQString(service::Text(TxtEepromCleared)));
  Lock();
  EepClearRequest = 1;
  ui::MessageDlg(service::Text(TxtKeyOffRestart), ui::MsgIcon::Warning, ui::Ok);
}

void TE2pForm::EepromRngBtnClick() {
  // Without an EEpSaveR dialog the click does nothing; otherwise the dialog runs modally.
  if (EEpSaveR) EEpSaveR->exec();
}

void TE2pForm::showEvent(QShowEvent* event) {
  ServiceWindow::showEvent(event);
  // As the RAM window: the address selected, so typed digits replace it.
  ui::GiveFirstInput(AEepEdit);
}

void TE2pForm::closeEvent(QCloseEvent* event) {
  // As in the RAM window, closing restores the read-mode colors.
  address_.SetBlack(true);
  value_.SetBlack(false);
  ServiceWindow::closeEvent(event);
}
