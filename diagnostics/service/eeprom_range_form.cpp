/*
 * Lets the user pick a start and end address, open a file and have the engine save that EEPROM
 * range into it. BsaveClick opens the file, fixes the addresses, sets up the progress bar and
 * calls RequestEepromRangeSave. The engine then calls back through the EepromRangePort registered
 * in the constructor: WriteEepromRangeLine once per cell, RangeProgress for the bar, and
 * CloseEepromRangeFile at the end. linesWritten_ and linesExpected_ carry the count from the
 * request to the close, where a short count raises a warning.
 */
#include "diagnostics/service/eeprom_range_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <optional>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "diagnostics/service/service_window.h"
#include "diagnostics/service_rules.h"
#include "foundation/numbers.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"

namespace {

// Up to four hex digits in either case are accepted; EstartChange and EendChange turn them into
// capitals.
QLineEdit* MakeAddressEdit(QWidget* parent, const char* name, int x, int y) {
  QLineEdit* edit = service::MakeEdit(parent, name, "0000", x, y, 70, 26);
  edit->setMaxLength(4);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,4}")), edit));
  return edit;
}

// setText fires textChanged, which calls this again, so the equality check ends that second pass.
// The cursor is put back because setText moves it to the end: typing "a" after "1" gives "1A" with
// the cursor still after it.
void ToUpper(QLineEdit* edit) {
  const QString upper = edit->text().toUpper();
  if (upper == edit->text()) return;
  const int cursor = edit->cursorPosition();
  edit->setText(upper);
  edit->setCursorPosition(cursor);
}

// A box shown after the engine's tick has returned (the engine calls the
// window from inside its tick).
void PostMessage(std::string text, ui::MsgIcon icon) {
  // A zero singleShot runs the box from the event loop once control returns there; the text is
  // moved into the lambda so it outlives the caller.
  QTimer::singleShot(0, [text = std::move(text), icon] { ui::MessageDlg(text, icon, ui::Ok); });
}

}  // namespace

TEEpSaveR::TEEpSaveR(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("EEpSaveR"));
  setWindowTitle(QStringLiteral("EEprom Save Range"));
  setFixedSize(330, 230);
  Label6 = service::MakeLabel(this, "Label6", "EEPROM RANGE SAVE ON FILE", 10, 14, 310, 22);
  Label6->setAlignment(Qt::AlignCenter);
  service::MakeLabel(this, "Label4", "START:", 40, 56, 70, 22);
  service::MakeLabel(this, "Label5", "END:", 40, 96, 70, 22);
  Estart = MakeAddressEdit(this, "Estart", 120, 54);
  Eend = MakeAddressEdit(this, "Eend", 120, 94);
  CWord = new QCheckBox(QStringLiteral("WORD "), this);
  CWord->setObjectName(QStringLiteral("CWord"));
  CWord->setGeometry(210, 74, 90, 24);
  CWord->setChecked(true);
  CProgbarEEpDW = new QProgressBar(this);
  CProgbarEEpDW->setObjectName(QStringLiteral("CProgbarEEpDW"));
  CProgbarEEpDW->setGeometry(20, 140, 290, 20);
  CProgbarEEpDW->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: lime; }"));
  CProgbarEEpDW->hide();
  Bsave = service::MakeButton(this, "Bsave", "   SAVE", 110, 180, 110, 34);
  connect(Estart, &QLineEdit::textChanged, this, [this] { EstartChange(); });
  connect(Eend, &QLineEdit::textChanged, this, [this] { EendChange(); });
  connect(Bsave, &QAbstractButton::clicked, this, [this] { BsaveClick(); });
  // From here on the engine hands range cells to this dialog; the destructor withdraws the
  // registration.
  ports::SetEepromRangePort(this);
}

TEEpSaveR::~TEEpSaveR() { ports::SetEepromRangePort(nullptr); }

void TEEpSaveR::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // START at each opening, its address selected: typed digits replace it
  // (after the full edit's text they would be refused, and the save would
  // run from the old address without a word). The addresses of the last
  // save stay, for the next range.
  ui::GiveFirstInput(Estart);
}

void TEEpSaveR::EstartChange() { ToUpper(Estart); }
void TEEpSaveR::EendChange() { ToUpper(Eend); }

// Does nothing while no controller is connected, and nothing more if the file dialog is cancelled.
void TEEpSaveR::BsaveClick() {
  if (!ControllerConnected.load()) return;
  const std::optional<std::filesystem::path> path = ui::AskSaveFile({}, "All files|*.*");
  if (!path) return;
  if (!file_.Open(*path)) {
    ui::MessageDlg("The file could not be opened: " + file_.Error(), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  // Shorter texts are led by zeros, and shown so.
  Estart->setText(ui::ToQString(RangeAddressText(ui::FromQString(Estart->text()))));
  Eend->setText(ui::ToQString(RangeAddressText(ui::FromQString(Eend->text()))));
  RangeStart = foundation::Hex4ToWord(ui::FromQString(Estart->text()));
  const std::uint16_t end = foundation::Hex4ToWord(ui::FromQString(Eend->text()));
  const bool word = CWord->isChecked();
  // cells sets the bar's maximum, while linesExpected_ counts the addresses for the chosen word
  // setting; CloseEepromRangeFile compares linesWritten_ with it.
  const std::int32_t cells = EepromRangeCount(RangeStart, end);
  linesWritten_ = 0;
  linesExpected_ = static_cast<int>(EepromRangeAddresses(RangeStart, end, word).size());
  Bsave->setEnabled(false);
  CProgbarEEpDW->setMaximum(cells);
  CProgbarEEpDW->setValue(0);
  CProgbarEEpDW->show();
  // A refused request leaves no save running, so the opened file is dropped and the window returns
  // to its idle look.
  if (!RequestEepromRangeSave(RangeStart, cells, word)) {
    file_.Abandon();
    CProgbarEEpDW->hide();
    Bsave->setEnabled(true);
  }
}

// Returns false when no file is open, whether none was opened or it was already closed; each line
// ends in CR LF.
bool TEEpSaveR::WriteEepromRangeLine(std::uint16_t address, std::uint16_t value) {
  if (!file_.IsOpen()) return false;
  file_.Write(EepromRangeLine(address, value) + "\r\n");
  ++linesWritten_;
  return true;
}

// The maximum is set again on each call, so the engine's count replaces the one BsaveClick set.
void TEEpSaveR::RangeProgress(int done, int cells) {
  CProgbarEEpDW->setMaximum(cells);
  CProgbarEEpDW->setValue(done);
}

// The bar is hidden even with no file open, but Bsave is then left as it was. The messages are
// posted because the engine calls this from inside its tick.
void TEEpSaveR::CloseEepromRangeFile() {
  CProgbarEEpDW->hide();
  if (!file_.IsOpen()) return;
  // The lines read so far are kept, also when the save ended early.
  if (!file_.Commit()) {
    PostMessage("The EEPROM range file could not be written: " + file_.Error(), ui::MsgIcon::Error);
  } else if (linesWritten_ < linesExpected_) {
    PostMessage("EEPROM range save ended early: " + std::to_string(linesWritten_) + " of " +
                    std::to_string(linesExpected_) + " cells saved.",
                ui::MsgIcon::Warning);
  }
  Bsave->setEnabled(true);
}

void TEEpSaveR::EnableBsave(bool enabled) { Bsave->setEnabled(enabled); }
