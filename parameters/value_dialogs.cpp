#include "parameters/value_dialogs.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_operations.h"
#include "foundation/language_texts.h"
#include "parameters/param_editing_rules.h"
#include "parameters/param_form.h"
#include "parameters/param_form_support.h"
#include "foundation/value_format.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/window_keys.h"

using paramui::Connected;
using paramui::Sdo;

namespace {

// User-interface thread only: raised when the list is freed.
std::uint64_t g_generation = 0;

QLabel* NamedLabel(QWidget* parent, const char* name, const char* text = "") {
  auto* l = new QLabel(ui::ToQString(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* NamedButton(QWidget* parent, const char* name, const std::string& text) {
  auto* b = new QPushButton(ui::ToQString(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// The big name label and value panel of the two acquisition windows.
void BigLabels(QLabel* name, QLabel* value) {
  QFont nameFont = name->font();
  nameFont.setPointSize(23);
  nameFont.setBold(true);
  name->setFont(nameFont);
  QFont valueFont = value->font();
  valueFont.setPixelSize(119);
  value->setFont(valueFont);
  value->setFrameShape(QFrame::Panel);
  value->setAlignment(Qt::AlignCenter);
}

std::int32_t Element(const std::vector<std::int32_t>& values, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= values.size()) return 0;
  return values[static_cast<std::size_t>(index)];
}

void TakeElement(ParameterRecord& r, std::int32_t e) {
  r.Value = static_cast<std::uint32_t>(Element(r.TableValues, e));
  const auto raw = static_cast<std::uint32_t>(Element(r.TableRaw, e));
  r.Raw[0] = static_cast<std::uint8_t>(raw & 0xFF);
  r.Raw[1] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
}

// A typed character for the key rules; one outside ASCII is refused as 0x7F.
char Latin(QChar c) { return c.unicode() < 128 ? static_cast<char>(c.unicode()) : '\x7F'; }

// The Paste item of a line edit's standard context menu (named so from Qt
// 6.5 on; before, known by the text the line edit gives it).
bool IsPasteAction(const QAction* action) {
  return action->objectName() == QLatin1String("edit-paste") ||
         action->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr("&Paste");
}

// The value the numeric dialog edits: the element for a table, else Value;
// in the remote protocol the controller's value byte, R0.
std::uint32_t DialogValue(const ParameterRecord& r) {
  if (!Sdo()) return r.Raw[0];
  return r.Kind == ParamKind::Table ? static_cast<std::uint32_t>(Element(r.TableValues, r.TableIndex)) : r.Value;
}

QString ScaleText(std::int32_t scale) { return QString::number(scale * (1.0 / 255), 'g', 15); }

// The table element the numeric dialog edits; -1 for a plain value.
std::int32_t EditedElement(const ParameterRecord& r) { return r.Kind == ParamKind::Table ? r.TableIndex : -1; }

// A write waits for its answer, or another operation runs: a write asked now
// would take that operation's place, and the operation's end would drop it
// unsent.
bool EngineBusy() { return CurrentOperation.load() != Op::None || engine::WriteUnanswered(); }

// A press of the battery window is taken while the engine keeps writing the
// window's own value (an acquisition keeps operation 8 current, also on
// after a refusal's read-back): the next write carries it. Otherwise only
// while the engine is free: a write asked then would take the running
// operation's place and be dropped with it, the step shown but never sent.
bool BatteryStepTaken(std::int32_t record) {
  const OperationCode op = CurrentOperation.load();
  const std::int32_t written = Sdo() ? CurrentParameter.load() : EditedParam;
  const bool ownWrite = AcquireActive && written == record && (op == Op::WriteParameter || (op == Op::None && Sdo()));
  return ownWrite || !EngineBusy();
}

// The value the battery window steps: Value, or R0 in the remote protocol.
std::uint32_t BatteryValue(const ParameterRecord& r) { return Sdo() ? r.Value : r.Raw[0]; }

void OkGrids() {
  if (ParamForm) ParamForm->OkGriglia();
}

}  // namespace

std::uint64_t ParameterListGeneration() { return g_generation; }
void NextParameterListGeneration() { ++g_generation; }

RecordRef RecordRef::To(std::int32_t index) { return RecordRef{index, g_generation}; }

ParameterRecord* RecordRef::Get() const {
  if (index < 0 || generation != g_generation || !ParameterListAllocated) return nullptr;
  if (static_cast<std::size_t>(index) >= ParameterList.size()) return nullptr;
  return &ParameterList[static_cast<std::size_t>(index)];
}

std::int32_t UndoValue = 0;

// ---- TAcqform -----------------------------------------------------------------

TAcqform::TAcqform(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Acqform");
  setWindowTitle("Acquisition");
  Label1 = NamedLabel(this, "Label1");
  Panel1 = NamedLabel(this, "Panel1");
  BigLabels(Label1, Panel1);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 255);
  ProgressBar1->setStyleSheet(
      "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #FFFFC0, stop:1 #FF0000); }");
  TCh = NamedButton(this, "TCh", ShownLanguageText(TxtStopTeach));
  Timer1 = new FormTimer(this, "Timer1", 100, false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(Panel1, 1);
  layout->addWidget(ProgressBar1);
  layout->addWidget(TCh);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(TCh, &QPushButton::clicked, this, [this] { TChClick(); });
  resize(700, 400);
}

void TAcqform::FormShow() {
  record_ = RecordRef::To(EditedParam);
  {
    auto lock = RecordsLock();
    if (const ParameterRecord* r = record_.Get()) {
      Label1->setText(ui::ToQString(r->Name));
      Panel1->setText(ui::ToQString(r->ValueText));
    }
  }
  TCh->setText(ui::ToQString(ShownLanguageText(TxtStopTeach)));
  Timer1->SetEnabled(true);
}

void TAcqform::Timer1Timer() {
  auto lock = RecordsLock();
  const ParameterRecord* r = record_.Get();
  if (!r) {
    // The list was freed: stop watching, without a message.
    Timer1->SetEnabled(false);
    return;
  }
  if (r->ValueText.empty()) return;
  Panel1->setText(ui::ToQString(r->ValueText));
  ProgressBar1->setValue(static_cast<int>(std::min<std::uint32_t>(Sdo() ? r->Value : r->Raw[0], 255)));
}

void TAcqform::TChClick() { close(); }

void TAcqform::FormClose() {
  EditLocked = 0;
  Timer1->SetEnabled(false);
  AcquireActive = 0;
  OkGrids();
}

void TAcqform::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TAcqform::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

// ---- TAcqBattform -------------------------------------------------------------

TAcqBattform::TAcqBattform(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("AcqBattform");
  setWindowTitle("Acquisition Volatge Battery");
  Label1 = NamedLabel(this, "Label1");
  Panel1 = NamedLabel(this, "Panel1");
  BigLabels(Label1, Panel1);
  CSpinButton1 = new QWidget(this);
  CSpinButton1->setObjectName("CSpinButton1");
  auto* spin = new QVBoxLayout(CSpinButton1);
  CSpinButton1Up = new QToolButton(CSpinButton1);
  CSpinButton1Up->setObjectName("CSpinButton1Up");
  CSpinButton1Up->setArrowType(Qt::UpArrow);
  CSpinButton1Down = new QToolButton(CSpinButton1);
  CSpinButton1Down->setObjectName("CSpinButton1Down");
  CSpinButton1Down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {CSpinButton1Up, CSpinButton1Down}) {
    b->setMinimumSize(60, 80);
    spin->addWidget(b);
  }
  TCh = NamedButton(this, "TCh", ShownLanguageText(TxtStopTeach));
  auto* layout = new QGridLayout(this);
  layout->addWidget(Label1, 0, 0, 1, 2);
  layout->addWidget(Panel1, 1, 0);
  layout->addWidget(CSpinButton1, 1, 1);
  layout->addWidget(TCh, 2, 0, 1, 2);
  connect(CSpinButton1Up, &QToolButton::clicked, this, [this] { CSpinButton1UpClick(); });
  connect(CSpinButton1Down, &QToolButton::clicked, this, [this] { CSpinButton1DownClick(); });
  connect(TCh, &QPushButton::clicked, this, [this] { TChClick(); });
  resize(700, 400);
}

void TAcqBattform::FormShow() {
  asked_.reset();
  TCh->setText(ui::ToQString(ShownLanguageText(TxtStopTeach)));
  record_ = RecordRef::To(SelectedParam);
  auto lock = RecordsLock();
  if (const ParameterRecord* r = record_.Get()) {
    Panel1->setText(ui::ToQString(r->ValueText));
    Label1->setText(ui::ToQString(r->Name));
  }
}

void TAcqBattform::Step(bool up) {
  // Not taken, the value shown stays.
  if (Connected() && !BatteryStepTaken(record_.index)) return;
  std::uint32_t value = 0;
  {
    auto lock = RecordsLock();
    const ParameterRecord* r = record_.Get();
    if (!r) return;
    // From the value last pressed: the read-back of a write still running
    // brings the older value into the record.
    value = editing::BatteryStep(asked_ ? *asked_ : BatteryValue(*r), up);
  }
  asked_ = value;
  Ask(value);
}

void TAcqBattform::Ask(std::uint32_t value) {
  {
    auto lock = RecordsLock();
    ParameterRecord* r = record_.Get();
    if (!r) return;
    // What a refusal of this write puts back.
    paredit::SaveEditedRow(r->TabIndex, r->Position, r->Value);
    if (Sdo()) {
      r->Value = value;
      CurrentParameter.store(record_.index);
    } else {
      r->Raw[0] = static_cast<std::uint8_t>(value);
    }
    EditedValueByte = r->Raw[0];
  }
  ValueChanged = 1;
  EditedParam = record_.index;
  if (Connected()) CurrentOperation.store(Op::WriteParameter);
}

void TAcqBattform::WriteAnswered() {
  if (!asked_) return;
  if (!isVisible()) {
    asked_.reset();
    return;
  }
  // Another record's write is not this window's.
  if (Sdo() && CurrentParameter.load() != record_.index) return;
  std::uint32_t held = 0;
  {
    auto lock = RecordsLock();
    const ParameterRecord* r = record_.Get();
    if (!r) {
      asked_.reset();
      return;
    }
    held = BatteryValue(*r);
  }
  // Caught up, or no acquisition to carry the press on (each press was a
  // write of its own, over now): the next press steps from what the
  // controller holds.
  if (held == *asked_ || !AcquireActive) {
    asked_.reset();
    return;
  }
  // The remote protocol writes EditedValueByte, which its read-back leaves
  // as it is: the next write carries the last press.
  if (!Sdo()) return;
  // This write carried the last press and the controller kept another value
  // (a refusal): that value stands, and is not asked again and again.
  if (engine::LastWrittenValue() == *asked_) {
    asked_.reset();
    return;
  }
  // Pressed after this write left: its read-back undid the step.
  Ask(*asked_);
}

void TAcqBattform::CSpinButton1UpClick() { Step(true); }
void TAcqBattform::CSpinButton1DownClick() { Step(false); }
void TAcqBattform::TChClick() { close(); }

void TAcqBattform::FormClose() {
  asked_.reset();
  EditLocked = 0;
  AcquireActive = 0;
  OkGrids();
}

void TAcqBattform::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TAcqBattform::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

// ---- TFormChangeNumValue ------------------------------------------------------

TFormChangeNumValue::TFormChangeNumValue(QWidget* parent) : QDialog(parent) {
  setObjectName("FormChangeNumValue");
  setWindowTitle("Change Numerical Value");
  lblNomeParametro = NamedLabel(this, "lblNomeParametro");
  lblEditValue = NamedLabel(this, "lblEditValue", "Edit Value");
  txtNewValue = new QLineEdit(this);
  txtNewValue->setObjectName("txtNewValue");
  txtNewValue->installEventFilter(this);
  // Every way in is judged as typed keys are: pastes through PasteValue (by
  // key and from the context menu), drops and composed input not at all.
  txtNewValue->setAcceptDrops(false);
  txtNewValue->setAttribute(Qt::WA_InputMethodEnabled, false);
  txtNewValue->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(txtNewValue, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = txtNewValue->createStandardContextMenu();
    for (QAction* action : menu->actions())
      if (IsPasteAction(action)) {
        action->disconnect();
        connect(action, &QAction::triggered, this, [this] { PasteValue(); });
      }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(txtNewValue->mapToGlobal(at));
  });
  lblScale = NamedLabel(this, "lblScale", "Scale Value:");
  lblScaleValue = NamedLabel(this, "lblScaleValue");
  lblScaled = NamedLabel(this, "lblScaled", "Scaled Value:");
  lblDisplayedValue = NamedLabel(this, "lblDisplayedValue");
  OkParam = NamedButton(this, "OkParam", "Ok");
  CancelChange = NamedButton(this, "CancelChange", "Undo");
  ExitButton = NamedButton(this, "ExitButton", "Close");
  // Return in the field writes as Ok does; a button that holds the keyboard
  // takes Return itself. Escape is the Close button's.
  OkParam->setDefault(true);
  // A held Return writes once, wherever the keyboard is in the dialog.
  ui::IgnoreHeldEnter(this);
  OutTimer = new FormTimer(this, "OutTimer", 500, false);
  auto* layout = new QGridLayout(this);
  layout->addWidget(lblNomeParametro, 0, 0, 1, 3);
  layout->addWidget(lblEditValue, 1, 0);
  layout->addWidget(txtNewValue, 1, 1, 1, 2);
  layout->addWidget(lblScale, 2, 0);
  layout->addWidget(lblScaleValue, 2, 1, 1, 2);
  layout->addWidget(lblScaled, 3, 0);
  layout->addWidget(lblDisplayedValue, 3, 1, 1, 2);
  layout->addWidget(OkParam, 4, 0);
  layout->addWidget(CancelChange, 4, 1);
  layout->addWidget(ExitButton, 4, 2);
  connect(OkParam, &QPushButton::clicked, this, [this] { OkParamClick(); });
  connect(CancelChange, &QPushButton::clicked, this, [this] { CancelChangeClick(); });
  connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
  connect(OutTimer, &QTimer::timeout, this, [this] { OutTimerTimer(); });
}

void TFormChangeNumValue::FormShow() {
  if (!EditedRecord.Set()) return;
  std::uint32_t start = 0;
  std::int32_t element = -1;
  {
    auto lock = RecordsLock();
    const ParameterRecord* r = EditedRecord.Get();
    if (!r) return;
    lblNomeParametro->setText(ui::ToQString(r->Name));
    start = DialogValue(*r);
    element = EditedElement(*r);
    lblDisplayedValue->setText(ui::ToQString(r->ValueText));
    lblScaleValue->setText(ScaleText(r->Scale));
  }
  // Opened again on the value whose write, asked here before closing, still
  // waits: the field shows what that write carries, and an Ok on it is the
  // same value sent twice.
  writing_ = writing_ && engine::WriteUnanswered() && writtenTo_ == EditedRecord && writtenElement_ == element;
  written_ = writing_ ? QString::number(start) : QString();
  okHeld_ = false;
  closeAsked_ = false;
  OkParam->setEnabled(true);
  txtNewValue->setText(QString::number(start));
  // The field takes the keyboard at every opening, with the start value
  // selected so that typed digits replace it. Without this the window would
  // give the keyboard back to the button that closed it last time, and the
  // typed digits would be lost.
  ui::GiveFirstInput(txtNewValue);
  OutTimer->SetEnabled(true);
  UndoValue = static_cast<std::int32_t>(start);
}

void TFormChangeNumValue::OutTimerTimer() {
  {
    auto lock = RecordsLock();
    ParameterRecord* r = EditedRecord.Get();
    if (!r) {
      OutTimer->SetEnabled(false);
      // Nothing is left to write: the held Ok goes with the record.
      okHeld_ = false;
      writing_ = false;
      CloseIfAsked();
      return;
    }
    FormatTesterValue(*r, false);
    lblDisplayedValue->setText(ui::ToQString(r->ValueText));
    lblScaleValue->setText(ScaleText(r->Scale));
  }
  // A write can end without an answer (the connection lost) or, in the
  // remote protocol, go on after its answer: the engine's own state tells
  // when it is over. An Ok held while another operation ran is run here
  // too, once that one is over.
  if (engine::WriteUnanswered()) return;
  writing_ = false;
  RunHeldOk();
}

bool TFormChangeNumValue::txtNewValueKeyPress(char key) {
  // A typed character replaces the selection: the limit and the sign are
  // judged on the text that stays.
  QString kept = txtNewValue->text();
  if (key != 8 && txtNewValue->hasSelectedText())
    kept.remove(txtNewValue->selectionStart(), txtNewValue->selectedText().size());
  return editing::AcceptValueKey(ui::FromQString(kept), key);
}

bool TFormChangeNumValue::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtNewValue && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste) || (key->key() == Qt::Key_Insert && key->modifiers() == Qt::ShiftModifier)) {
      PasteValue();
      return true;
    }
    // Only a character the field would insert is judged. Return, Escape and
    // Tab are the dialog's; the editing keys (Backspace, Delete, Home, End,
    // the arrows with or without Shift) and the Ctrl commands (Ctrl+A
    // selects all, whose text is a control character) are the field's.
    const QString text = key->text();
    if (text.isEmpty() || (key->modifiers() & Qt::ControlModifier) || !text.at(0).isPrint()) return false;
    if (text.size() == 1) return !txtNewValueKeyPress(Latin(text.at(0)));
    InsertJudged(text);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TFormChangeNumValue::InsertJudged(const QString& text) {
  // Each character judged on the text as it is with the ones taken before it.
  for (const QChar c : text)
    if (txtNewValueKeyPress(Latin(c))) txtNewValue->insert(QString(c));
}

void TFormChangeNumValue::PasteValue() { InsertJudged(QGuiApplication::clipboard()->text()); }

void TFormChangeNumValue::OkParamClick() {
  // One write at a time: a second one asked before the first is answered
  // would re-save the restore point from a value not yet accepted, or be
  // dropped at the end of a refused write's read-back; asked while another
  // operation runs, it would be dropped when that one ends. An Ok asked
  // meanwhile is held until the engine is free, so that a value typed and
  // sent quickly is written, not lost.
  // Closing once the Ok held before has been written: nothing more.
  if (closeAsked_) return;
  if (EngineBusy()) {
    // What is typed after this Return waits for a Return of its own.
    heldText_ = txtNewValue->text();
    // Return again on the value on its way, before its answer (a refusal
    // ends the write operation before its value is read back): one write.
    okHeld_ = !(writing_ && heldText_ == written_ && CurrentOperation.load() == Op::WriteParameter);
    return;
  }
  okHeld_ = false;
  Write(txtNewValue->text());
}

void TFormChangeNumValue::Write(const QString& typed) {
  const std::string text = ui::FromQString(typed);
  if (text.empty()) return;
  const std::optional<std::int32_t> v = editing::ParseValue(text);
  if (!v) {
    ui::MessageDlg(editing::NotANumberText(text), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  std::string restore;
  bool write = false;
  std::int32_t element = -1;
  {
    auto lock = RecordsLock();
    ParameterRecord* r = EditedRecord.Get();
    if (!r) return;
    element = EditedElement(*r);
    const std::uint8_t kind = r->Kind;
    const bool writable = kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 8 || kind == 9;
    if (Sdo()) {
      if (EditLocked) return;
      if (writable || kind == ParamKind::Table) {
        const std::int32_t e = r->TableIndex;
        if (kind == ParamKind::Table && (e < 0 || static_cast<std::size_t>(e) >= r->TableValues.size())) return;
        // Saved before the write, so that a refusal restores this row.
        paredit::SaveEditedRow(r->TabIndex, r->Position, r->Value);
        r->Value = static_cast<std::uint32_t>(*v);
        if (kind == ParamKind::Table) {
          paredit::SaveEditedElement(e, r->TableValues[static_cast<std::size_t>(e)]);
          r->TableValues[static_cast<std::size_t>(e)] = *v;
          const auto raw = static_cast<std::uint32_t>(Element(r->TableRaw, e));
          r->Raw[0] = static_cast<std::uint8_t>(raw & 0xFF);
          r->Raw[1] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
        }
        write = true;
      } else {
        restore = std::to_string(r->Value);
      }
    } else {
      if (!GridReady || EditLocked) return;
      if (writable) {
        paredit::SaveEditedRow(r->TabIndex, r->Position, r->Value);
        r->Raw = editing::RemoteValueBytes(r->Raw, *v);
        // "H" carries the low byte; the read-back brings what was kept.
        EditedValueByte = r->Raw[0];
        write = true;
      } else {
        restore = std::to_string(r->Raw[0]);
      }
    }
  }
  if (write) {
    // The remote protocol writes what these name, as for every other remote
    // edit; without them operation 8 ends with nothing sent.
    if (!Sdo()) {
      EditedParam = EditedRecord.index;
      ValueChanged = 1;
    }
    CurrentParameter.store(EditedRecord.index);
    CurrentOperation.store(Op::WriteParameter);
    writing_ = true;
    written_ = typed;
    writtenTo_ = EditedRecord;
    writtenElement_ = element;
  } else if (!restore.empty()) {
    txtNewValue->setText(ui::ToQString(restore));
  }
  // The dialog stays open for the next value: the field holds the keyboard
  // (also after a click on Ok) and the value typed next replaces this one
  // instead of being added to it.
  ui::GiveFirstInput(txtNewValue);
}

void TFormChangeNumValue::RunHeldOk() {
  if (!okHeld_ || !isVisible() || EngineBusy()) return;
  okHeld_ = false;
  // The value just written is not written again (a double Return, or the
  // value a refused write left); nor is a value held across a lost
  // connection written to whatever connects next.
  if (Connected() && heldText_ != written_) Write(heldText_);
  CloseIfAsked();
}

void TFormChangeNumValue::CloseIfAsked() {
  if (!closeAsked_ || okHeld_) return;
  closeAsked_ = false;
  OkParam->setEnabled(true);
  reject();
}

void TFormChangeNumValue::WriteAnswered() {
  // The Ok held meanwhile writes once the engine's step that ended this
  // write is over; where the write goes on after its answer, the dialog's
  // timer sees its end.
  const auto runHeld = [this] { QTimer::singleShot(0, this, [this] { RunHeldOk(); }); };
  if (!writing_) {
    if (okHeld_) runHeld();
    return;
  }
  writing_ = false;
  const QString asked = written_;
  {
    auto lock = RecordsLock();
    if (const ParameterRecord* r = EditedRecord.Get()) {
      // After a refusal the record holds the value the controller kept: that
      // is the value just written now, so the refused one, typed again, is
      // new and goes, also when its Ok was held.
      const std::optional<std::int32_t> value = editing::ParseValue(ui::FromQString(asked));
      const std::uint32_t kept = DialogValue(*r);
      if (!value || static_cast<std::uint32_t>(*value) != kept) written_ = QString::number(kept);
    }
  }
  if (okHeld_) {
    if (heldText_ != written_) {
      runHeld();
      return;
    }
    // An Ok held on the value just written has nothing to write.
    okHeld_ = false;
    if (closeAsked_) QTimer::singleShot(0, this, [this] { CloseIfAsked(); });
  }
  // What the technician typed after Ok stays as it is; after a refusal the
  // field shows the value the controller kept, as the grid does.
  if (!isVisible() || txtNewValue->text() != asked) return;
  if (written_ != asked) txtNewValue->setText(written_);
  txtNewValue->selectAll();
}

void TFormChangeNumValue::CancelChangeClick() { txtNewValue->setText(QString::number(UndoValue)); }

void TFormChangeNumValue::ExitButtonClick() { close(); }

void TFormChangeNumValue::FormClose() {
  OutTimer->SetEnabled(false);
  okHeld_ = false;
  // Through the program's record of the keyboard: an answer the window
  // manager gives late, after the dialog opened again, is not taken for
  // the technician's turn.
  if (PTabForm && PTabForm->isVisible()) {
    PTabForm->setEnabled(true);
    ui::GiveKeyboardTo(PTabForm);  // the keyboard goes back to the table
  } else if (ParamForm) {
    ParamForm->show();
    ui::GiveKeyboardTo(ParamForm);
  }
}

void TFormChangeNumValue::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFormChangeNumValue::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

void TFormChangeNumValue::done(int result) {
  // A value confirmed with Return and held while the engine was busy is
  // written before the dialog goes; Ok is greyed meanwhile.
  if (okHeld_ && isVisible() && Connected()) {
    closeAsked_ = true;
    OkParam->setEnabled(false);
    return;
  }
  if (isVisible()) FormClose();
  QDialog::done(result);
}

// ---- TPTabForm ----------------------------------------------------------------

TPTabForm::TPTabForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("PTabForm");
  setWindowTitle("Table");
  Grid = new QTableWidget(this);
  Grid->setObjectName("Grid");
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  // The arrows move between the cells, Tab goes on to CLOSE.
  Grid->setTabKeyNavigation(false);
  Grid->installEventFilter(this);
  // A selected cell is drawn like the others.
  QPalette pal = Grid->palette();
  pal.setColor(QPalette::Highlight, pal.color(QPalette::Base));
  pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
  Grid->setPalette(pal);
  TCh = NamedButton(this, "TCh", "  CLOSE");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Grid, 1);
  layout->addWidget(TCh);
  connect(Grid, &QTableWidget::cellClicked, this, [this](int row, int column) { GridSelectCell(column, row); });
  connect(Grid, &QTableWidget::cellEntered, this, [this](int row, int column) {
    const int columns = Grid->columnCount();
    Grid->viewport()->setCursor(editing::IsTableCell(row, column, columns, length_) ? Qt::PointingHandCursor
                                                                                     : Qt::ArrowCursor);
  });
  Grid->setMouseTracking(true);
  connect(TCh, &QPushButton::clicked, this, [this] { TChClick(); });
  setFixedSize(789, 409);
}

void TPTabForm::FormShow() {
  if (!TableRecord.Set()) return;
  if (ParamForm) ParamForm->setEnabled(false);
  std::uint32_t length = 0;
  {
    auto lock = RecordsLock();
    const ParameterRecord* r = TableRecord.Get();
    if (!r) return;
    setWindowTitle(ui::ToQString(r->Name));
    length = r->TableLength;
  }
  const editing::TableShape shape = editing::TableShapeFor(length);
  length_ = length;
  Grid->setColumnCount(shape.columns);
  Grid->setRowCount(shape.rows);
  RefreshTable();
  // The keyboard starts on the first element, as it would after a click.
  Grid->setCurrentCell(0, 0);
  Grid->setFocus(Qt::OtherFocusReason);
}

void TPTabForm::RefreshTable() {
  auto lock = RecordsLock();
  const ParameterRecord* r = TableRecord.Get();
  if (!r) return;
  ParameterRecord element = *r;
  element.TableValues.clear();
  element.TableRaw.clear();
  const int columns = Grid->columnCount();
  for (int row = 0; row < Grid->rowCount(); ++row)
    for (int column = 0; column < columns; ++column) {
      auto* item = new QTableWidgetItem();
      const std::int64_t e = static_cast<std::int64_t>(row) * columns + column;
      if (editing::IsTableCell(row, column, columns, length_) && static_cast<std::size_t>(e) < r->TableValues.size()) {
        element.Value = static_cast<std::uint32_t>(r->TableValues[static_cast<std::size_t>(e)]);
        const auto raw = static_cast<std::uint32_t>(Element(r->TableRaw, static_cast<std::int32_t>(e)));
        element.Raw[0] = static_cast<std::uint8_t>(raw & 0xFF);
        element.Raw[1] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
        FormatParamValue(element, false);
        item->setText(ui::ToQString(element.ValueText));
      }
      if (!editing::IsTableCell(row, column, columns, length_)) {
        // Cells past the table are plain white and cannot be chosen.
        item->setBackground(Qt::white);
        item->setFlags(Qt::NoItemFlags);
      }
      Grid->setItem(row, column, item);
    }
}

void TPTabForm::GridSelectCell(int column, int row) {
  if (!Sdo() || !TableEditable) return;
  const std::int32_t e = editing::TableElementAt(row, column, length_);
  if (e < 0) return;
  {
    auto lock = RecordsLock();
    ParameterRecord* r = TableRecord.Get();
    if (!r || static_cast<std::size_t>(e) >= r->TableValues.size()) return;
    r->TableIndex = e;
    TakeElement(*r, e);
    FormatParamValue(*r, false);
  }
  if (!FormChangeNumValue) return;
  FormChangeNumValue->SetEditedRecord(TableRecord.index);
  FormChangeNumValue->show();
  setEnabled(false);
  // The dialog takes the keyboard from this window, which it disables.
  ui::GiveKeyboardTo(FormChangeNumValue);
}

void TPTabForm::TChClick() { close(); }

void TPTabForm::FormClose() {
  AcquireActive = 0;
  EditLocked = 0;
  OkGrids();
  if (ParamForm) {
    ParamForm->setEnabled(true);
    // The keyboard goes back to the window this one disabled, whatever the
    // window manager would choose.
    ui::GiveKeyboardTo(ParamForm);
  }
}

void TPTabForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TPTabForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

void TPTabForm::keyPressEvent(QKeyEvent* event) {
  // Escape closes as CLOSE does; the grid passes it on to here.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TPTabForm::eventFilter(QObject* watched, QEvent* event) {
  // Return, Enter and Space open the current element as a click on it does.
  if (watched == Grid && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool opens = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
    if (opens && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (Grid->currentRow() >= 0 && Grid->currentColumn() >= 0) GridSelectCell(Grid->currentColumn(), Grid->currentRow());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TPTabForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (size() != QSize(789, 409)) resize(789, 409);
}

// ---- TInsertValue -------------------------------------------------------------

NumEdit::NumEdit(QWidget* parent) : QLineEdit(parent) {}

double NumEdit::Value() const {
  bool ok = false;
  const double v = text().toDouble(&ok);
  if (!ok) return 0;
  return v > Max ? Max : v;
}

void NumEdit::SetValue(double value) { setText(QString::number(value, 'f', Decimals)); }

void NumEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool backspace = event->key() == Qt::Key_Backspace;
  if ((typed.isEmpty() || event->key() == Qt::Key_Delete) && !backspace) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const char key = backspace ? '\b' : (typed.at(0).unicode() < 128 ? static_cast<char>(typed.at(0).unicode()) : '\x7F');
  // A typed character replaces the selection: judged on the text that stays.
  QString kept = text();
  if (!backspace && hasSelectedText()) kept.remove(selectionStart(), selectedText().size());
  switch (editing::NumericEditKey(ui::FromQString(kept), key, Decimals, '.')) {
    case editing::NumKey::Input:
      QLineEdit::keyPressEvent(event);
      if (onKeyPress) onKeyPress(key);
      return;
    case editing::NumKey::ToggleSign: {
      const QString t = text();
      setText(t.startsWith('-') ? t.mid(1) : "-" + t);
      break;
    }
    case editing::NumKey::NotTaken: break;
  }
  event->accept();
  if (onKeyPress) onKeyPress(0);
}

TInsertValue::TInsertValue(QWidget* parent) : QDialog(parent) {
  setObjectName("InsertValue");
  setWindowTitle("InsertValue");
  Label = NamedLabel(this, "Label");
  QFont bold = Label->font();
  bold.setBold(true);
  Label->setFont(bold);
  Edit = new NumEdit(this);
  Edit->setObjectName("Edit");
  Bok = NamedButton(this, "Bok", "OK");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label);
  layout->addWidget(Edit);
  layout->addWidget(Bok);
  Edit->onKeyPress = [this](int code) { EditKeyPress(code); };
  connect(Bok, &QPushButton::clicked, this, [this] { accept(); });
}

void TInsertValue::FormShow() {
  // The start value selected: typed digits replace it instead of joining it.
  ui::GiveFirstInput(Edit);
}

void TInsertValue::EditKeyPress(int keyCode) {
  if (keyCode == 0) accept();
}

void TInsertValue::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}
