/*
 * Builds the fixed display texts for parameter, tester, value, device-type, unit and alarm codes
 * as global arrays of std::string, looked up by index. The device-type table is generated at
 * startup: each code first gets its number, then a short list of named codes replaces theirs.
 * Every table is a namespace-scope object built during dynamic initialization. Static initializers
 * in other files therefore cannot count on these tables being filled yet. Nothing here checks an
 * index, so callers must stay within each array's size.
 */
#include "foundation/name_tables.h"

#include <cstdio>

// Texts repeat here: "  ACCELERATION  " sits at indices 3 and 4, and "RELEASE BRAKING " at 11 and
// 123. A text therefore does not identify one index, and a search by name finds only the first.
const std::array<std::string, 160> ParamNameTable = {
    " ACCELER. DELAY ", "PU. ACCELER. DEL", "EV. ACCELER. DEL", "  ACCELERATION  ",
    "  ACCELERATION  ", " DECELER. DELAY ", "PU. DECELER. DEL", "EV. DECELER. DEL",
    "  DECELERATION  ", "  DECELERATION  ", "    BRAKING     ", "RELEASE BRAKING ",
    "INVERS. BRAKING ", " PEDAL BRAKING  ", " BRAKING MODUL. ", " CURVE BRAKING  ",
    "SPEED LIMIT BRK.", " AUX BRAKING #3 ", " AUX BRAKING #2 ", " AUX BRAKING #1 ",
    " CUTBACK SPEED  ", "CUTBACK SPEED 1 ", "CUTBACK SPEED 2 ", "CUTBACK SPEED 3 ",
    "CUTBACK SPEED 4 ", "CUTBACK SPEED 5 ", "  SPEED LIMIT   ", "  CREEP SPEED   ",
    " BRAKE CUTBACK  ", " CURVE CUTBACK  ", " MAX SPEED FORW ", " MAX SPEED BACK ",
    "1ST SPEED COARSE", "1ST SPEED FINE  ", "1ST SPEED COMP. ", "2ND SPEED COARSE",
    "2ND SPEED FINE  ", "2ND SPEED COMP. ", "3RD SPEED COARSE", "3RD SPEED FINE  ",
    "3RD SPEED COMP. ", "4TH SPEED COARSE", "4TH SPEED FINE  ", "4TH SPEED COMP. ",
    "5TH SPEED COARSE", "5TH SPEED FINE  ", "5TH SPEED COMP. ", "HYD SPEED COARSE",
    "HYD SPEED FINE  ", " HYDRO COMPENS. ", "  AUX SPEED #3  ", "  AUX SPEED #2  ",
    "  AUX SPEED #1  ", "  COMPENSATION  ", "SEAT MICRO DELAY", "HANDBRAKE DELAY ",
    " AUXILIARY TIME ", "   HYDRO TIME   ", "   CURVE TIME   ", "  BACKING TIME  ",
    "  AUX TIME  #3  ", "  AUX TIME  #2  ", "  AUX TIME  #1  ", "MAXIMUM CURRENT ",
    " TRACTION IMAX  ", "   PUMP IMAX    ", "FIELD CURR. MAX ", "FIELD CURR. MIN ",
    " FIELD GAIN MAX ", " FIELD GAIN MIN ", "ARMATURE CURRENT", "  WEAK DROPOUT  ",
    " WEAK-1 DROPOUT ", " WEAK-2 DROPOUT ", " BYPASS DROPOUT ", " AUX CURRENT #3 ",
    " AUX CURRENT #2 ", " AUX CURRENT #1 ", "MIN VALVE VOLT. ", "MAX VALVE VOLT. ",
    " AUX VOLTAGE #3 ", " AUX VOLTAGE #2 ", " AUX VOLTAGE #1 ", " CHARGE CURRENT ",
    "   MODEL TYPE   ", "   PEDAL TYPE   ", " INVERSION MODE ", "   OPTION  13   ",
    "   OPTION  12   ", "   OPTION  11   ", "   OPTION  10   ", "   OPTION  09   ",
    "   OPTION  08   ", "   OPTION  07   ", "   OPTION  06   ", "   OPTION  05   ",
    "   OPTION  04   ", "   OPTION  03   ", "  AUX INPUT #6  ", "  AUX INPUT #5  ",
    "QUICK INVERSION ", " SAFETY SWITCH  ", " DIR. SELECTOR  ", " DEADMAN SWITCH ",
    " HANDLE SWITCH  ", "  SEAT SWITCH   ", "  AUX INPUT #4  ", "  AUX INPUT #3  ",
    "  AUX INPUT #2  ", "  AUX INPUT #1  ", " AUX CONTACTOR  ", "SAFETY CONTACTOR",
    "BYPASS CONTACTOR", " MAIN CONTACTOR ", " AUX OUTPUT  #6 ", " AUX OUTPUT  #5 ",
    " AUX OUTPUT  #4 ", " AUX OUTPUT  #3 ", " AUX OUTPUT  #2 ", " AUX OUTPUT  #1 ",
    " SPEED CONTROL  ", " BATTERY CHECK  ", "  ANTIROLLBACK  ", "RELEASE BRAKING ",
    " CURVE BRAKING  ", "  HOUR COUNTER  ", "  AUX FUNCTION  ", "  SOFT BRAKING  ",
    "BACKING FUNCTION", "AUX FUNCTION 11 ", "AUX FUNCTION 10 ", "     MOTOR      ",
    "  CUTBACK MODE  ", " AUX FUNCTION 7 ", " AUX FUNCTION 6 ", " AUX FUNCTION 5 ",
    " AUX FUNCTION 4 ", " AUX FUNCTION 3 ", " AUX FUNCTION 2 ", " AUX FUNCTION 1 ",
    " ADJUST BATTERY ", "SET TEMPERATURE ", "  SET CURRENT   ", "  SET VOLTAGE   ",
    "    SET VMN     ", "SET BATTERY TYPE", "  SET INPUT #4  ", "  SET INPUT #3  ",
    "  SET INPUT #2  ", "  SET INPUT #1  ", "SET ACCELER. MIN", "SET ACCELER. MAX",
    "SET STEER 0-POS.", " SET STEER MIN. ", " SET STEER MAX. ", " MOTOR DATA ADJ ",
    " ADJUSTMENT #04 ", " ADJUSTMENT #03 ", " ADJUSTMENT #02 ", " ADJUSTMENT #01 ",
};

// This is an index space separate from ParamNameTable even where texts coincide; " AUX CURRENT #3
// " is index 31 here and 75 there. Numbered groups run downward, for example "   STATUS  #9   " at
// index 82 through "   STATUS  #1   " at 90.
const std::array<std::string, 91> TesterNameTable = {
    "      VMN       ", "  TRACTION VMN  ", "    PUMP VMN    ", " 1    VMN     2 ",
    " L    VMN     R ", "  ACCELERATOR   ", "LIFTING CONTROL ", " STEERING POT.  ",
    "  STEER ANGLE   ", "BRAKEPEDAL POT. ", "SPEED REFERENCE ", "  AUX POT.  #3  ",
    "  AUX POT.  #2  ", "  AUX POT.  #1  ", "  SPEED VALUE   ", "  TEMPERATURE   ",
    "MOTOR TEMPERAT. ", " TEMPERATURE #2 ", " TEMPERATURE #1 ", " WORKING HOURS  ",
    "BATTERY VOLTAGE ", " MOTOR VOLTAGE  ", "TR  V MOTOR   PU", " L  V MOTOR   R ",
    " AUX VOLTAGE #3 ", " AUX VOLTAGE #2 ", " AUX VOLTAGE #1 ", " MOTOR CURRENT  ",
    "TR  I MOTOR   PU", " L  I MOTOR   R ", " FIELD CURRENT  ", " AUX CURRENT #3 ",
    " AUX CURRENT #2 ", " AUX CURRENT #1 ", "ANALOG INPUT  #9", "ANALOG INPUT  #8",
    "ANALOG INPUT  #7", "ANALOG INPUT  #6", "ANALOG INPUT  #5", "ANALOG INPUT  #4",
    "ANALOG INPUT  #3", "ANALOG INPUT  #2", "ANALOG INPUT  #1", "     DRIVER     ",
    " 1  DRIVERS   2 ", " L  DRIVERS   R ", " FORWARD SWITCH ", "BACKWARD SWITCH ",
    " ENABLE SWITCH  ", "HANDLE/SEAT SW. ", "  SEAT SWITCH   ", " DEADMAN SWITCH ",
    "SECURITY SWITCH ", "INVERSION SWITCH", "QUICK INVERSION ", "  BELLY SWITCH  ",
    " CUTBACK SWITCH ", "CUTBACK SWITCH 5", "CUTBACK SWITCH 4", "CUTBACK SWITCH 3",
    "CUTBACK SWITCH 2", "CUTBACK SWITCH 1", "  BRAKE SWITCH  ", " LIFTING SWITCH ",
    " DESCENT SWITCH ", " LIFTING CUTOUT ", "1ST SPEED SWITCH", "2ND SPEED SWITCH",
    "3RD SPEED SWITCH", "4TH SPEED SWITCH", "5TH SPEED SWITCH", "HYDRO SPEED REQ.",
    "   HANDBRAKE    ", "DIGITAL INPUT #7", "DIGITAL INPUT #6", "DIGITAL INPUT #5",
    "DIGITAL INPUT #4", "DIGITAL INPUT #3", "DIGITAL INPUT #2", "DIGITAL INPUT #1",
    " CHARGING PHASE ", "   FREQUENCY    ", "   STATUS  #9   ", "   STATUS  #8   ",
    "   STATUS  #7   ", "   STATUS  #6   ", "   STATUS  #5   ", "   STATUS  #4   ",
    "   STATUS  #3   ", "   STATUS  #2   ", "   STATUS  #1   ",
};

// Indices 55 to 66 hold blank texts, and index 67, the last, is " PARAM UNKNOWN ". For example,
// index 30 is "      24V       ".
const std::array<std::string, 68> ValueNameTable = {
    "      NONE      ", "      FREE      ", "       ON       ", "      OFF       ",
    "     SPARE      ", "     CHECK      ", "     RUNNING    ", "     KEYON      ",
    "    PRESENT     ", "     ABSENT     ", "     HANDLE     ", "      SEAT      ",
    "     DEADMAN    ", "      BELLY     ", "QUICK INVERSION ", "     ANALOG     ",
    "     DIGITAL    ", " MICROSWITCHES  ", "     SERIE      ", "   PERMANENT    ",
    "  CURRENT GAIN  ", "HYDRO CONTACTOR ", "BIMOTOR CONTACT.", "EXCLUSIVE HYDRO ",
    " RUNNING STATUS ", " BATTERY ALERT  ", " BRAKING STATUS ", " EXCHANGE VALVE ",
    " WEAKENING CONT.", "      12V       ", "      24V       ", "      36V       ",
    "      40V       ", "      48V       ", "      60V       ", "      72V       ",
    "      80V       ", "      96V       ", "      120V      ", "STANDARD TRACT. ",
    "AUTOSTOP TRACT. ", "    NORMAL      ", "     HARD       ", "     SOFT       ",
    "     BRAKE      ", "     BYPASS     ", "    GENERAL     ", "REGENERATIVE TR.",
    " STANDARD PUMP  ", "  PUMP + HYDRO  ", "     TIMED      ", "   OPTION #4    ",
    "   OPTION #3    ", "   OPTION #2    ", "   OPTION #1    ", "                ",
    "                ", "                ", "                ", "                ",
    "                ", "                ", "                ", "                ",
    "                ", "                ", "                ", " PARAM UNKNOWN  ",
};

namespace {

// Named device types; every other code shows as its number.
struct NamedDevice {
  // An index into DeviceTypeNames, so it must be below 255; the codes in the list are distinct.
  int code;
  // A string literal, copied into the std::string entry when the table is built.
  const char* name;
};
// Codes 10-15, 0, and everything above 19 are not listed and keep their numeric text. For example,
// code 12 shows as "       12       ", seven spaces, the digits, and seven more spaces.
constexpr NamedDevice kNamedDevices[] = {
    {1, "   KV MOTION    "},
    {2, "    TRACTION    "},
    {3, " TRACTION RIGHT "},
    {4, " TRACTION LEFT  "},
    {5, "      PUMP      "},
    {6, "      EPS       "},
    {7, " MAIN CONTACTOR "},
    {8, "TRAC INPUTS MOD."},
    {9, "    KV LIFT     "},
    {16, "    DISPLAY     "},
    {17, "    KV STEER    "},
    {18, " BATTERY MANAGER"},
    {19, "    HOUR METER  "},
};

// Fills every code 0-254 with its number right-aligned in nine columns followed by seven spaces,
// sixteen characters for any code up to three digits. It then overwrites the listed codes with
// their names.
std::array<std::string, 255> BuildDeviceTypeNames() {
  std::array<std::string, 255> names;
  for (int code = 0; code < 255; ++code) {
    char text[24];  // room for any int: the compiler cannot see code < 255
    // For example, code 7 first becomes eight spaces, "7" and seven spaces, and is replaced below
    // by " MAIN CONTACTOR ".
    std::snprintf(text, sizeof text, "%9d       ", code);
    // The character buffer is copied into the string, so the buffer can be reused on the next
    // pass.
    names[static_cast<std::size_t>(code)] = text;
  }
  // Runs after the numeric fill so that the names win; since the codes are distinct, the list's
  // order does not matter.
  for (const NamedDevice& device : kNamedDevices) names[static_cast<std::size_t>(device.code)] = device.name;
  return names;
}

}  // namespace

// Built once before main; a code of 255 has no entry, so only codes 0-254 can be looked up.
const std::array<std::string, 255> DeviceTypeNames = BuildDeviceTypeNames();

// Entries 11 and 13-16 are four blanks and entries 17-19 are empty. For example, index 9 is "
// rpm". Entry 4 is a single string formed from two adjacent literals.
const std::array<std::string, 20> UnitSuffixes = {
    " V", " A", " mV", " mA", " \xB0" "C", " \xB0", " Hz", " Km/h", " m/s", " rpm", " Kg", "    ", " %",
    "    ", "    ", "    ", "    ", "", "", "",
};

// Entry 4 is the EEPROM fault of the device family of DeviceTypeNames entry 17.
const std::array<std::string, 100> AlarmNameTable = {
    "      NONE      ", "CAN'T READ EEP. ", "NO COMMUNICATION", "UNKNOWN CHOPPER ",
    " KV STEER EEPROM", "SERIAL ERROR #2 ", "SERIAL ERROR #1 ", "CHOPPER NOT CONF",
    "    WATCHDOG    ", "FIELD FF FAILURE", " EEPROM DATA KO ", " EEPROM PAR. KO ",
    " EEPROM CONF. KO", "    EEPROM  KO  ", " EEPROM OFFLINE ", "LOGIC FAILURE #5",
    "LOGIC FAILURE #4", "LOGIC FAILURE #3", "LOGIC FAILURE #2", "LOGIC FAILURE #1",
    "  FORW VMN LOW  ", "  FORW VMN HIGH ", "  BACK VMN LOW  ", "  BACK VMN HIGH ",
    "  LEFT VMN LOW  ", " LEFT VMN HIGH  ", " RIGHT VMN LOW  ", " RIGHT VMN HIGH ",
    "  PUMP VMN LOW  ", "  PUMP VMN HIGH ", "     VMN LOW    ", "     VMN HIGH   ",
    "   VMN NOT OK   ", "  NO FULL COND. ", "RGT NO FULL COND", "LFT NO FULL COND",
    "PU  NO FULL COND", "CONTACTOR CLOSED", " CONTACTOR OPEN ", "BRAKE CON CLOSED",
    "BRAKE CONT. OPEN", "DIR CONT. CLOSED", " DIR CONT. OPEN ", "RIGHT CON CLOSED",
    "RIGHT CONT. OPEN", "LEFT CONT CLOSED", "LEFT CONT. OPEN ", "MAIN CONT CLOSED",
    "MAIN CONT. OPEN ", "    I=0 EVER    ", " LEFT I=0 EVER  ", " RIGHT I=0 EVER ",
    "  PUMP I=0 EVER ", "   STBY I HIGH  ", "LEFT STBY I HIGH", "RGT STBY I HIGH ",
    "PUMP STBY I HIGH", "HIGH FIELD CURR.", "  NO FIELD CUR. ", " HIGH BRAKING I ",
    "CAPACITOR CHARGE", "HIGH TEMPERATURE", " TH. PROTECTION ", "THERMIC LEVEL #2",
    "PUMP TEMPERATURE", "MOTOR TEMPERAT. ", "   BATTERY LOW  ", "BATTERY LEVEL #2",
    "BATTERY LEVEL #1", "CURRENT SENS. KO", "  HIGH CURRENT  ", "POWER FAILURE #3",
    "POWER FAILURE #2", "POWER FAILURE #1", " DRIVER SHORTED ", "CONTACTOR DRIVER",
    "  COIL SHORTED  ", "COIL INTERRUPTED", "  VACC NOT OK   ", "INCORRECT START ",
    "   FORW + BACK  ", "BAD STEER 0-SET ", "  ENCODER ERROR ", "BAD ENCODER SIGN",
    "STEER SENSOR KO ", "  STEER HAZARD  ", "  PEDAL WIRE KO ", "  PEDAL FAILURE ",
    "TRACTION BRUSHES", "  PUMP BRUSHES  ", "   DRIVER 1 KO  ", "   DRIVER 2 KO  ",
    "DRIVER 1 SIC. KO", "DRIVER 2 SIC. KO", " INPUT ERROR #6 ", " INPUT ERROR #5 ",
    "   INVERSION    ", "POSITION HANDLE ", " INPUT ERROR #2 ", " INPUT ERROR #1 ",
};
