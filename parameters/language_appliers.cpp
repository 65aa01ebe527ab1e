/*
 * Fills the translated windows' controls from the loaded language table. Each applier pairs
 * control object names with the LanguageTexts row holding their text, plus a caption row (-1 for
 * none), and hands them to controls::ApplyRows. The parameter sheets also get fixed English
 * captions on six tab pages. The parameter form's applier sets its command texts first and, only
 * while no parameter list is loaded, runs the sheet applier and disables the two extended saves.
 */
#include "parameters/language_appliers.h"

#include <QWidget>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/named_controls.h"

namespace {

using controls::TextBinding;

// Binds every call to the whole LanguageTexts table, so each applier gives only its caption row
// and bindings.
void ApplyRows(QWidget* window, int captionRow, std::initializer_list<TextBinding> bindings) {
  controls::ApplyRows(window, LanguageTexts.data(), LanguageTexts.size(), captionRow, bindings);
}

}  // namespace

void SetTextsEepForm(QWidget* w) { ApplyRows(w, 52, {{"Label1", 53}}); }

void SetTextsParamSheets(QWidget* w) {
  if (w == nullptr) return;
  ApplyRows(w, -1,
        {{"ParChange", 111}, {"SetOpt", 112}, {"SetMod", 113}, {"Adjust", 114}, {"SpecAdj", 115}, {"HardSet", 116},
         {"ChPc", 123}, {"PcCh", 119}, {"Canc", 126}});
  // These six pages take literal captions rather than table rows, so they read the same whatever
  // language is loaded.
  for (const auto& [name, text] : {std::pair{"Sicurezza", "Safety"}, std::pair{"Taratura", "Adjustment"},
                                   std::pair{"VarieT", "Traction"}, std::pair{"VarieS", "Slave"},
                                   std::pair{"VarieP", "Pump"}, std::pair{"Display", "Display"}})
    controls::SetText(w, name, text);
}

void SetTextsParamForm(QWidget* w, bool parametersLoaded) {
  // Rows 123 and 119 are each bound twice, so the Memory items share their texts with ChPc and
  // PcCh.
  ApplyRows(w, 108,
        {{"Canc", 126}, {"ChPc", 123}, {"PcCh", 119}, {"Memory_Restore", 122}, {"Memory_Receive", 123},
         {"Memory_Store", 119}, {"File_Txfromfile", 121}, {"File_Open", 120}, {"File_Save", 124},
         {"File_Print", 125}});
  // With a list loaded, the sheets keep the captions they already show and the extended saves keep
  // their enabled state.
  if (parametersLoaded) return;
  SetTextsParamSheets(w);
  controls::SetEnabled(w, "Save_extended", false);
  controls::SetEnabled(w, "SaveALLEXT", false);
}
