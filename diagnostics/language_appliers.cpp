/*
 * Fills the translated windows of this folder from the language table. Each applier names the row
 * holding the window's caption and pairs control object names with text rows. The local ApplyRows
 * passes them, with the whole LanguageTexts table and its size, to controls::ApplyRows. A row may
 * serve two controls: Label2 and Label5 share row 136 in SetTextsPVaccForm. Cancel_Button and
 * Ok_Button use rows 32 and 33 in more than one window.
 */
#include "diagnostics/language_appliers.h"

#include <QWidget>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/named_controls.h"

namespace {

using controls::TextBinding;

// The table's size goes with its data, so the callee knows how many rows there are.
void ApplyRows(QWidget* window, int captionRow, std::initializer_list<TextBinding> bindings) {
  controls::ApplyRows(window, LanguageTexts.data(), LanguageTexts.size(), captionRow, bindings);
}

}  // namespace

void SetTextsAlarmForm(QWidget* w) {
  ApplyRows(w, 3, {{"ClrButton", 4}, {"Log1Label", 5}, {"OutButton", 6}, {"UpButton", 7}, {"AlarmPrn", 8}});
}

void SetTextsE2pForm(QWidget* w) {
  ApplyRows(w, 42,
        {{"Label1", 43}, {"Label2", 44}, {"Label3", 45}, {"SWButton", 46}, {"EWButton", 47}, {"BlButton", 48},
         {"ClButton", 49}});
}

void SetTextsMDataForm(QWidget* w) {
  ApplyRows(w, 99, {{"Label1", 100}, {"InButton", 103}, {"SaButton", 104}, {"ClButton", 105}});
}

void SetTextsPVaccForm(QWidget* w) {
  ApplyRows(w, 133,
        {{"Label1", 134}, {"Label4", 135}, {"Label2", 136}, {"Label5", 136}, {"Label3", 137}, {"Label6", 137},
         {"AcVacc", 138}, {"SvVacc", 139}, {"ClVacc", 140}});
}

void SetTextsRamForm(QWidget* w) {
  ApplyRows(w, 142,
        {{"Label1", 143}, {"Label2", 144}, {"Label3", 145}, {"Label5", 145}, {"Label4", 146}, {"Label6", 146},
         {"SWButton", 147}, {"EWButton", 148}, {"ClButton", 149}});
}

void SetTextsTestForm(QWidget* w) {
  ApplyRows(w, 152,
        {{"TestPrn", 156}, {"TestClose", 157}, {"StartRecordButton", 170}, {"StopRecordButton", 171},
         {"Button1", 174}});
  // Set after the rows are applied, so RecLabel starts empty whatever ran before it.
  controls::SetText(w, "RecLabel", "");
}

void SetTextsTestAdvanced(QWidget* w) {
  ApplyRows(w, 167, {{"Steps_label", 168}, {"Samples_label", 169}, {"Cancel_Button", 32}, {"Ok_Button", 33}});
}

void SetTextsSetHmForm(QWidget* w) { ApplyRows(w, 183, {{"Cancel_Button", 32}, {"Save_Button", 124}}); }
