/*
 * Fills the tuning windows' hooks with reads of the blink phase, the main window's alarm and name
 * labels and the tuning unlock, and with a modal value prompt. Each is read at call time;
 * uninstall restores the default hooks.
 */
#include "wiring/install_tuning_windows.h"

#include <QLabel>
#include <optional>

#include "core/access/access_rules.h"
#include "core/engine/engine_state.h"
#include "core/windows/main_form.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/modal_window.h"
#include "tuning/tuning_frame.h"

void InstallTuningWindows() {
  TuningWindowHooks& hooks = TuningHooks();
  hooks.BlinkPhase = [] { return BlinkPhase; };
  hooks.MainAlarmText = [] { return MainForm ? ui::FromQString(MainForm->AlLabel->text()) : std::string(); };
  hooks.ControllerName = [] { return MainForm ? ui::FromQString(MainForm->NameLabel->text()) : std::string(); };
  hooks.TuningUnlocked = [] { return Access.TuningUnlocked != 0; };
  // The dialog is reused, so its label and maximum are set again on each call. No dialog or a
  // rejected one gives nullopt, which the caller can tell apart from a value of zero.
  hooks.InsertValue = [](double maximum) -> std::optional<double> {
    if (!InsertValue) return std::nullopt;
    InsertValue->Label->setText(QStringLiteral(" Insert Value: "));
    InsertValue->Edit->Max = maximum;
    if (ui::ExecModal(InsertValue) != QDialog::Accepted) return std::nullopt;
    return InsertValue->Edit->Value();
  };
}

void UninstallTuningWindows() { TuningHooks() = TuningWindowHooks{}; }
