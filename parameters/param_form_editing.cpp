// Editing through the parameter window's grid controls: +/- presses with
// their auto-repeat, combo boxes, acquire and table buttons, the double click
// that opens the numeric dialog, and the restore after a refused write.

#include <QComboBox>
#include <QTableWidget>

#include "core/access/access_rules.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/main_globals.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/named_controls.h"
#include "platform/ui/window_aside.h"
#include "parameters/param_form.h"
#include "parameters/param_form_support.h"
#include "parameters/value_dialogs.h"

using paramui::Connected;
using paramui::RecordOf;
using paramui::Sdo;

namespace {



bool OperationAllowsEditing() {
  const OperationCode op = CurrentOperation.load();
  return op == Op::None || op == Op::WriteParameter;
}

void ShowWindow(QWidget* window) {
  if (window) window->show();
}

// What a press decided, acted on once RecordsLock is released (showing a
// window runs its FormShow, which reads the record again).
enum class Opens { Nothing, Battery, Accelerator, Table, Acquisition };

}  // namespace

// Editing is refused while the window is frozen, while the engine runs any operation other than
// None or WriteParameter, or while EditLocked is set, which the acquire and battery branches below
// set. Otherwise the remote protocol also needs GridReady, and the SDO dialect does not.
bool TParamForm::EditGate() const {
  if (Frozen() || !OperationAllowsEditing() || EditLocked) return false;
  return GridReady || Sdo();
}

// The tag carries the menu, the row, the plus/minus direction and the acquire flag. A press on a
// menu marked absent is ignored before any record is looked up.
void TParamForm::ButtonChange(std::int32_t tag) {
  if (!EditGate()) return;
  const paramgrid::TagFields f = paramgrid::DecodeTag(tag);
  if (!MenuPresent[static_cast<std::size_t>(f.menu)]) return;
  if (Sdo())
    SdoButtonChange(f);
  else
    RemoteButtonChange(f);
}

// The record is examined under RecordsLock and only the decision is kept in `opens`. Windows are
// shown after the lock is released. The checks run in a fixed order: AcquireKind 1, AcquireKind 2,
// Table, steppable kinds, then voltage kinds with the acquire flag. An earlier match hides the
// later ones.
void TParamForm::SdoButtonChange(const paramgrid::TagFields& f) {
  const std::int32_t index = RecordAt(f.menu, f.row);
  Opens opens = Opens::Nothing;
  {
    auto lock = RecordsLock();
    ParameterRecord* r = RecordOf(index);
    if (!r) return;  // no record behind the row: the press does nothing
    CurrentParameter.store(index);
    // The value as it was before this press is saved with its menu and row, ahead of any change
    // made below.
    paredit::SaveEditedRow(f.menu, f.row, r->Value);
    if (r->AcquireKind == 1) {
      SelectedParam = index;
      AcquireActive = 1;
      EditLocked = 1;
      opens = Opens::Battery;
    } else if (r->AcquireKind == 2) {
      opens = Opens::Accelerator;
    } else if (r->Kind == ParamKind::Table) {
      opens = Opens::Table;
    } else if (editing::SdoSteppable(r->Kind)) {
      // The new value comes from the kind, class, Min, Max and direction. A write is requested
      // only when connected. Offline, only the list changes.
      r->Value = editing::SdoPressStep(r->Kind, r->Class, r->Value, r->Min, r->Max, f.plus);
      if (Connected()) CurrentOperation.store(Op::WriteParameter);
    } else if ((r->Kind == ParamKind::Voltage10 || r->Kind == ParamKind::Voltage5) && f.acquire) {
      opens = Opens::Acquisition;
    }
  }
  UpdateGridSelection(false, Grids[static_cast<std::size_t>(f.menu)], f.row);
  switch (opens) {
    case Opens::Nothing: break;
    case Opens::Battery: ShowWindow(AcqBattform); break;
    case Opens::Accelerator:
      ShowWindow(controls::TopLevel("PVaccForm"));
      CurrentOperation.store(Op::AcceleratorRange);
      break;
    case Opens::Table:
      if (PTabForm) {
        PTabForm->SetTableRecord(index, MenuAccess[static_cast<std::size_t>(f.menu)].editable);
        PTabForm->show();
      }
      break;
    case Opens::Acquisition:
      // While a write runs on a connected controller, a second acquire press ends the acquisition.
      // Otherwise the grid is disabled, the record is marked as edited, and the acquisition window
      // and write start only when connected.
      if (CurrentOperation.load() == Op::WriteParameter && Connected()) {
        // A second press ends the acquisition that runs.
        AcquireActive = 0;
        OkGriglia();
      } else {
        KoGriglia();
        AcquireActive = 1;
        EditedParam = index;
        if (Connected()) {
          EditLocked = 1;
          ShowWindow(Acqform);
          CurrentOperation.store(Op::WriteParameter);
        }
      }
      break;
  }
}

// SavedMenu and SavedRow record the pressed row, and RipristinaParam reads them back to restore
// it. Record code 140 opens the battery window instead of stepping.
void TParamForm::RemoteButtonChange(const paramgrid::TagFields& f) {
  const std::int32_t index = RecordAt(f.menu, f.row);
  Opens opens = Opens::Nothing;
  {
    auto lock = RecordsLock();
    ParameterRecord* r = RecordOf(index);
    if (!r) return;
    SelectedParam = index;
    SavedMenu = f.menu;
    SavedRow = f.row;
    if (r->Code == 140) {
      EditLocked = 1;
      opens = Opens::Battery;
    } else if (editing::RemoteSteppable(r->Kind)) {
      // The remote protocol steps only the first raw byte. EditedValueByte, ValueChanged and
      // EditedParam then describe the write to the engine.
      r->Raw[0] = editing::RemotePressStep(r->Kind, r->Raw[0], f.plus);
      EditedValueByte = r->Raw[0];
      ValueChanged = 1;
      EditedParam = index;
      if (Connected()) CurrentOperation.store(Op::WriteParameter);
    } else if ((r->Kind == ParamKind::Voltage10 || r->Kind == ParamKind::Voltage5) && f.acquire) {
      opens = Opens::Acquisition;
    }
  }
  // Only grids 0 to 5 are highlighted here, the grids the remote protocol fills.
  if (f.menu <= 5) UpdateGridSelection(false, Grids[static_cast<std::size_t>(f.menu)], f.row);
  if (opens == Opens::Battery) ShowWindow(AcqBattform);
  if (opens != Opens::Acquisition) return;
  // Unlike the SDO branch, a running write is ended only when the press is on another record.
  // Pressing the same row again while it is written restarts the acquisition.
  if (EditedParam != index && CurrentOperation.load() == Op::WriteParameter && Connected()) {
    AcquireActive = 0;
    OkGriglia();
    return;
  }
  KoGriglia();
  ValueChanged = 1;
  AcquireActive = 1;
  AcquireRemote = 1;
  EditedParam = index;
  if (Connected()) {
    EditLocked = 1;
    ShowWindow(Acqform);
    CurrentOperation.store(Op::WriteParameter);
  }
}

// One step happens at once through ButtonChange. Auto-repeat starts only when a release will be
// reported, because otherwise nothing would stop the timer.
void TParamForm::ButtonContChange(std::int32_t tag, bool hasMouseUp) {
  if (!EditGate()) return;
  ButtonChange(tag);
  if (!hasMouseUp) return;
  const paramgrid::TagFields f = paramgrid::DecodeTag(tag);
  if (!MenuPresent[static_cast<std::size_t>(f.menu)]) return;
  const std::int32_t index = RecordAt(f.menu, f.row);
  // A row with no record gets its single step attempt but no repeat.
  if (index < 0) return;
  if (Sdo())
    CurrentParameter.store(index);
  else
    SelectedParam = index;
  // The first interval comes from repeat_.Press. RepeatStepCount and RepeatUp are reset for the
  // new hold.
  TimerPremuto->SetInterval(repeat_.Press(f.plus));
  RepeatStepCount = 0;
  RepeatUp = f.plus ? 1 : 0;
  TimerPremuto->SetEnabled(true);
}

void TParamForm::ButtonContStop() { StopTimer(); }

// StopTimer also serves ButtonContStop. It clears the timer, the repeat state and the shared step
// counter.
void TParamForm::StopTimer() {
  TimerPremuto->SetEnabled(false);
  repeat_.Stop();
  RepeatStepCount = 0;
}

// Each tick re-reads the record under the lock: the current parameter in the SDO dialect, or
// SelectedParam in the remote protocol. repeat_.OnTick may change the interval every tick, and a
// tick whose step is 0 changes no value.
void TParamForm::TimerPremutoTimer() {
  const bool sdo = Sdo();
  {
    auto lock = RecordsLock();
    ParameterRecord* r = sdo ? CurrentParameterRecord() : RecordOf(SelectedParam);
    // The timer is disabled here, but repeat_ and RepeatStepCount are left as they are.
    if (!r) {
      // The list went away under a held button.
      TimerPremuto->SetEnabled(false);
      return;
    }
    const auto tick = repeat_.OnTick(r->Kind, sdo);
    TimerPremuto->SetInterval(tick.intervalMs);
    if (tick.step > 0) {
      if (sdo)
        r->Value = editing::SdoRepeatStep(r->Value, r->Min, r->Max, tick.step, repeat_.Up());
      else
        r->Raw[0] = editing::RemoteRepeatStep(r->Kind, r->Raw[0], tick.step, repeat_.Up());
    }
    // The remote protocol marks the value as edited on every tick, including ticks that stepped
    // nothing.
    if (!sdo) {
      EditedValueByte = r->Raw[0];
      ValueChanged = 1;
      EditedParam = SelectedParam;
    }
  }
  RepeatStepCount = static_cast<std::uint8_t>(repeat_.StepCount());
  // A write is requested on every tick while connected, whether or not the value moved.
  if (Connected()) CurrentOperation.store(Op::WriteParameter);
}

// BoxChange skips the EditLocked and GridReady checks of EditGate until it knows which protocol is
// in use.
void TParamForm::BoxChange(std::int32_t tag, int itemIndex, const std::string& text) {
  if (Frozen() || !OperationAllowsEditing()) return;
  const paramgrid::TagFields f = paramgrid::DecodeTag(tag);
  const std::int32_t index = RecordAt(f.menu, f.row);
  if (Sdo()) {
    if (EditLocked) return;
    {
      auto lock = RecordsLock();
      ParameterRecord* r = RecordOf(index);
      if (!r) return;
      CurrentParameter.store(index);
      paredit::SaveEditedRow(f.menu, f.row, r->Value);
      const bool enumeration = r->Kind == ParamKind::Enumeration || r->Kind == ParamKind::ControllerEnumeration;
      // Only enumeration kinds take the item index as their value, and only while connected and
      // within 0..Max. With Max 3, item 4 is ignored, but the row is still saved and highlighted.
      if (enumeration && Connected() && itemIndex >= 0 && static_cast<std::uint32_t>(itemIndex) <= r->Max) {
        r->Value = static_cast<std::uint32_t>(itemIndex);
        CurrentOperation.store(Op::WriteParameter);
      }
    }
    UpdateGridSelection(false, Grids[static_cast<std::size_t>(f.menu)], f.row);
    return;
  }
  if (!GridReady || EditLocked) return;
  bool waitForTexts = false;
  {
    auto lock = RecordsLock();
    ParameterRecord* r = RecordOf(index);
    if (!r) return;
    SelectedParam = index;
    // The remote protocol has three cases: a non-enumeration kind, an enumeration whose texts are
    // known, and one whose texts must be fetched first.
    if (r->Kind != ParamKind::Enumeration && r->Kind != ParamKind::ControllerEnumeration) {
      // highlighted below, nothing to write
    } else if (!r->EnumTexts.empty()) {
      const bool otherBeingWritten =
          EditedParam != index && CurrentOperation.load() == Op::WriteParameter && Connected();
      // The write is skipped when another record's write is running or when the box text is empty.
      if (!otherBeingWritten && !text.empty()) {
        ValueChanged = 1;
        EditedParam = index;
        EditedValueByte = static_cast<std::uint8_t>(itemIndex);
        if (Connected()) CurrentOperation.store(Op::WriteParameter);
      }
    } else if (CurrentOperation.load() == Op::None && Connected()) {
      waitForTexts = true;
      ComboFetchRow = f.row;
      GridReady = 0;
      ValueChanged = 1;
      CurrentOperation.store(Op::WriteParameter);
      EditedParam = index;
      EditedValueByte = r->Raw[0];
    }
  }
  if (f.menu <= 5) UpdateGridSelection(false, Grids[static_cast<std::size_t>(f.menu)], f.row);
  if (waitForTexts) {
    const auto& rows = controls_[static_cast<std::size_t>(f.menu)];
    if (static_cast<std::size_t>(f.row) < rows.size())
      if (auto* box = qobject_cast<QComboBox*>(rows[static_cast<std::size_t>(f.row)].main)) {
        // Signals are blocked so that clearing and refilling the box does not call BoxChange
        // again.
        const QSignalBlocker block(box);
        box->clear();
        box->addItem("waiting...");
        box->setEnabled(false);
      }
  }
}

// Only the SDO dialect opens the numeric dialog, and only for clicks within the name column. The x
// position is compared in window coordinates against the grid's left edge plus the width of column
// 0.
void TParamForm::PChGridDblClick(ParamGrid* grid, QPoint windowPos) {
  if (!Sdo()) return;
  const QPoint gridLeft = grid->mapTo(this, QPoint(0, 0));
  if (windowPos.x() > gridLeft.x() + grid->columnWidth(0)) return;
  const int menu = grid->Tag();
  if (!MenuAccess[static_cast<std::size_t>(menu)].editable) return;
  const std::int32_t index = RecordAt(menu, NameClickRow);
  {
    auto lock = RecordsLock();
    const ParameterRecord* r = RecordOf(index);
    if (!r) return;
    // Records edited by the acquire, battery or combo controls never open the numeric dialog.
    if (r->AcquireKind != 0 || r->Code == 140) return;
    switch (r->Kind) {
      case ParamKind::Level:
      case ParamKind::Voltage10:
      case ParamKind::Enumeration:
      case ParamKind::Voltage5:
      case ParamKind::ControllerEnumeration: return;
      default: break;
    }
  }
  if (!FormChangeNumValue) return;
  FormChangeNumValue->SetEditedRecord(index);
  FormChangeNumValue->show();
  // Hidden behind the dialog, not closed: the dialog brings it back. The
  // input goes with the hidden window's place to the dialog.
  ui::SetAside(this);
  ui::GiveKeyboardTo(FormChangeNumValue);
}

// RipristinaParam restores the row saved in SavedMenu and SavedRow. Steppable kinds get SavedValue
// back. Tables also get their index and the element, but only when the saved index lies within
// TableValues.
void TParamForm::RipristinaParam() {
  if (!ParameterListAllocated) return;
  const std::int32_t index = RecordAt(SavedMenu, SavedRow);
  {
    auto lock = RecordsLock();
    ParameterRecord* r = RecordOf(index);
    if (!r) return;
    CurrentParameter.store(index);
    if (editing::SdoSteppable(r->Kind)) r->Value = SavedValue;
    // A table element changed in the table window gets its old value back.
    if (r->Kind == ParamKind::Table && SavedTableIndex >= 0 &&
        static_cast<std::size_t>(SavedTableIndex) < r->TableValues.size()) {
      r->Value = SavedValue;
      r->TableIndex = SavedTableIndex;
      r->TableValues[static_cast<std::size_t>(SavedTableIndex)] = SavedTableValue;
    }
  }
  // SavedMenu is range-checked before Grids is indexed, because a restore can run before any row
  // was saved.
  if (SavedMenu >= 0 && SavedMenu < paramgrid::kMenuCount)
    UpdateGridSelection(false, Grids[static_cast<std::size_t>(SavedMenu)], SavedRow);
}
