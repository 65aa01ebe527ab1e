#include "parameters/language_appliers.h"

#include <QWidget>
#include <initializer_list>

#include "core/windows/com_form.h"
#include "platform/ui/named_controls.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"

namespace {

// A control and the language row that is its caption.
struct Binding {
  const char* name;
  int row;
};

const std::string& Text(int row) { return LanguageTexts[static_cast<std::size_t>(row)]; }

void Apply(QWidget* window, int captionRow, std::initializer_list<Binding> bindings) {
  if (window == nullptr) return;
  if (captionRow >= 0) window->setWindowTitle(ui::ToQString(Text(captionRow)));
  for (const Binding& b : bindings) controls::SetText(window, b.name, Text(b.row));
}

}  // namespace

void SetTextsAlarmForm(QWidget* w) {
  Apply(w, 3, {{"ClrButton", 4}, {"Log1Label", 5}, {"OutButton", 6}, {"UpButton", 7}, {"AlarmPrn", 8}});
}

void SetTextsChangeForm(QWidget* w) {
  Apply(w, 16, {{"OkButton", 15}, {"Label2", 17}, {"Label3", 18}, {"ClButton", 19}});
}

std::array<std::string, 7> ComDeviceItems() { return {Text(35), Text(36), Text(37), Text(38), Text(39), "INTREPID", "IXXAT V4"}; }

void SetTextsComForm(QWidget* w) {
  Apply(w, 31, {{"CancButton", 32}, {"OKButton", 33}, {"RadioCom", 34}, {"Baudrate_group", 187}});
  // The adapter list is filled anew; the dialog selects its entry afterwards.
  if (auto* list = dynamic_cast<TRadioGroup*>(controls::Find(w, "RadioCom"))) {
    const std::array<std::string, 7> items = ComDeviceItems();
    list->SetItems(std::vector<std::string>(items.begin(), items.end()));
  }
}

void SetTextsE2pForm(QWidget* w) {
  Apply(w, 42,
        {{"Label1", 43}, {"Label2", 44}, {"Label3", 45}, {"SWButton", 46}, {"EWButton", 47}, {"BlButton", 48},
         {"ClButton", 49}});
}

void SetTextsEditForm(QWidget* w) { Apply(w, 50, {{"Label1", 51}, {"OkButton", 15}}); }

void SetTextsEepForm(QWidget* w) { Apply(w, 52, {{"Label1", 53}}); }

void SetTextsMainForm(QWidget* w) {
  if (w == nullptr) return;
  Apply(w, -1,
        {{"File1", 59},         {"Apri1", 60},       {"Txfromfile1", 61}, {"Save1", 62},     {"Print1", 63},
         {"Exit1", 64},         {"Configuration1", 70}, {"ComPort1", 71}, {"Password1", 72}, {"ChangePwd", 73},
         {"Language", 74},      {"Connection1", 75}, {"Start1", 76},      {"Stop1", 77},     {"Function1", 78},
         {"Parameter", 79},     {"PcTest", 80},      {"AlLog", 81},       {"ProgVacc", 82},  {"MotorData", 83},
         {"RamFun", 84},        {"EepFun", 85},      {"Help1", 86},       {"SetExtraHm", 197}, {"Extras1", 198},
         {"Contents_help", 199}, {"StartButton", 87}, {"StopButton", 88}, {"Label1", 89},    {"Label2", 90},
         {"Label3", 91},        {"Label4", 92},      {"Label5", 93},      {"Label6", 94},    {"ConLabel", 95}});
  for (const Binding& hint : {Binding{"Apri1Button", 60}, Binding{"Save1Button", 62}, Binding{"ComPort1Button", 71},
                              Binding{"Password1Button", 72}, Binding{"ParameterButton", 79},
                              Binding{"PcTestButton", 80}, Binding{"AlLogButton", 81}})
    controls::SetHint(w, hint.name, Text(hint.row));
  controls::SetHint(w, "SetNodeButton", "Set Node");
  // The look of a disconnected controller.
  controls::SetEnabled(w, "cmdPdoMapping", false);
  if (auto* led = qobject_cast<ui::LedIndicator*>(controls::Find(w, "Ledconnect"))) led->setColor(Qt::red);
}

void SetTextsMDataForm(QWidget* w) {
  Apply(w, 99, {{"Label1", 100}, {"InButton", 103}, {"SaButton", 104}, {"ClButton", 105}});
}

void SetTextsParamSheets(QWidget* w) {
  if (w == nullptr) return;
  Apply(w, -1,
        {{"ParChange", 111}, {"SetOpt", 112}, {"SetMod", 113}, {"Adjust", 114}, {"SpecAdj", 115}, {"HardSet", 116},
         {"ChPc", 123}, {"PcCh", 119}, {"Canc", 126}});
  for (const auto& [name, text] : {std::pair{"Sicurezza", "Safety"}, std::pair{"Taratura", "Adjustment"},
                                   std::pair{"VarieT", "Traction"}, std::pair{"VarieS", "Slave"},
                                   std::pair{"VarieP", "Pump"}, std::pair{"Display", "Display"}})
    controls::SetText(w, name, text);
}

void SetTextsParamForm(QWidget* w, bool parametersLoaded) {
  Apply(w, 108,
        {{"Canc", 126}, {"ChPc", 123}, {"PcCh", 119}, {"Memory_Restore", 122}, {"Memory_Receive", 123},
         {"Memory_Store", 119}, {"File_Txfromfile", 121}, {"File_Open", 120}, {"File_Save", 124},
         {"File_Print", 125}});
  if (parametersLoaded) return;
  SetTextsParamSheets(w);
  controls::SetEnabled(w, "Save_extended", false);
  controls::SetEnabled(w, "SaveALLEXT", false);
}

void SetTextsPVaccForm(QWidget* w) {
  Apply(w, 133,
        {{"Label1", 134}, {"Label4", 135}, {"Label2", 136}, {"Label5", 136}, {"Label3", 137}, {"Label6", 137},
         {"AcVacc", 138}, {"SvVacc", 139}, {"ClVacc", 140}});
}

void SetTextsRamForm(QWidget* w) {
  Apply(w, 142,
        {{"Label1", 143}, {"Label2", 144}, {"Label3", 145}, {"Label5", 145}, {"Label4", 146}, {"Label6", 146},
         {"SWButton", 147}, {"EWButton", 148}, {"ClButton", 149}});
}

void SetTextsTestForm(QWidget* w) {
  Apply(w, 152,
        {{"TestPrn", 156}, {"TestClose", 157}, {"StartRecordButton", 170}, {"StopRecordButton", 171},
         {"Button1", 174}});
  controls::SetText(w, "RecLabel", "");
}

void SetTextsTestAdvanced(QWidget* w) {
  Apply(w, 167, {{"Steps_label", 168}, {"Samples_label", 169}, {"Cancel_Button", 32}, {"Ok_Button", 33}});
}

void SetTextsSetHmForm(QWidget* w) { Apply(w, 183, {{"Cancel_Button", 32}, {"Save_Button", 124}}); }
