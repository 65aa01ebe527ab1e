/*
 * Copies rows of the LanguageTexts table into the controls of four windows, finding each control
 * by its object name. Each applier passes a caption row and a list of (object name, row) pairs to
 * controls::ApplyRows, together with the table's data and size. The device dialog's applier also
 * refills its adapter list from ComDeviceItems: five translated rows followed by two fixed adapter
 * names. The main window's applier also sets tooltips that reuse the menu rows, one fixed
 * untranslated hint, and the disconnected look of the PDO button and the connection LED.
 */
#include "core/windows/language_appliers.h"

#include <QWidget>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/windows/com_form.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/named_controls.h"

namespace {

using controls::TextBinding;

// Indexes the table directly. Every row number passed here must lie inside LanguageTexts.
const std::string& LanguageRow(int row) { return LanguageTexts[static_cast<std::size_t>(row)]; }

// Fixes the table to LanguageTexts, so the appliers below give only a caption row and their
// bindings.
void ApplyRows(QWidget* window, int captionRow, std::initializer_list<TextBinding> bindings) {
  controls::ApplyRows(window, LanguageTexts.data(), LanguageTexts.size(), captionRow, bindings);
}

}  // namespace

void SetTextsChangeForm(QWidget* w) {
  // Row 15 also labels the edit form's OkButton: the two windows share that text.
  ApplyRows(w, 16, {{"OkButton", 15}, {"Label2", 17}, {"Label3", 18}, {"ClButton", 19}});
}

// Rows 35 to 39 are translated. The last two entries are fixed names and stay the same in every
// language.
std::array<std::string, 7> ComDeviceItems() { return {LanguageRow(35), LanguageRow(36), LanguageRow(37), LanguageRow(38), LanguageRow(39), "INTREPID", "IXXAT V4"}; }

void SetTextsComForm(QWidget* w) {
  ApplyRows(w, 31, {{"CancButton", 32}, {"OKButton", 33}, {"RadioCom", 34}, {"Baudrate_group", 187}});
  // The adapter list is filled anew; the dialog selects its entry afterwards.
  if (auto* list = dynamic_cast<TRadioGroup*>(controls::Find(w, "RadioCom"))) {
    const std::array<std::string, 7> items = ComDeviceItems();
    list->SetItems(std::vector<std::string>(items.begin(), items.end()));
  }
}

void SetTextsEditForm(QWidget* w) { ApplyRows(w, 50, {{"Label1", 51}, {"OkButton", 15}}); }

void SetTextsMainForm(QWidget* w) {
  if (w == nullptr) return;
  // The main window passes -1 as its caption row, where the other appliers pass a real row number.
  ApplyRows(w, -1,
        {{"File1", 59},         {"Apri1", 60},       {"Txfromfile1", 61}, {"Save1", 62},     {"Print1", 63},
         {"Exit1", 64},         {"Configuration1", 70}, {"ComPort1", 71}, {"Password1", 72}, {"ChangePwd", 73},
         {"Language", 74},      {"Connection1", 75}, {"Start1", 76},      {"Stop1", 77},     {"Function1", 78},
         {"Parameter", 79},     {"PcTest", 80},      {"AlLog", 81},       {"ProgVacc", 82},  {"MotorData", 83},
         {"RamFun", 84},        {"EepFun", 85},      {"Help1", 86},       {"SetExtraHm", 197}, {"Extras1", 198},
         {"Contents_help", 199}, {"StartButton", 87}, {"StopButton", 88}, {"Label1", 89},    {"Label2", 90},
         {"Label3", 91},        {"Label4", 92},      {"Label5", 93},      {"Label6", 94},    {"ConLabel", 95}});
  // Each toolbar button's tooltip uses the same row as its menu item, for example Apri1Button and
  // Apri1 both use row 60.
  for (const TextBinding& hint : {TextBinding{"Apri1Button", 60}, TextBinding{"Save1Button", 62}, TextBinding{"ComPort1Button", 71},
                              TextBinding{"Password1Button", 72}, TextBinding{"ParameterButton", 79},
                              TextBinding{"PcTestButton", 80}, TextBinding{"AlLogButton", 81}})
    controls::SetHint(w, hint.name, LanguageRow(hint.row));
  // This hint is a fixed English text and does not come from the language table.
  controls::SetHint(w, "SetNodeButton", "Set Node");
  // The look of a disconnected controller.
  controls::SetEnabled(w, "cmdPdoMapping", false);
  // The LED turns red only if the found control really is a LedIndicator. Any other control, or
  // none, is left alone.
  if (auto* led = qobject_cast<ui::LedIndicator*>(controls::Find(w, "Ledconnect"))) led->setColor(Qt::red);
}
