/*
 * Keeps the 202 interface texts of the current language in a global array and answers which text a
 * window shows for a row. InitScritte is the loader. It opens the file chosen by the language
 * index and reads one row per text, putting the profile name in front of caption rows. It then
 * forces a few rows back to fixed English text. When the file cannot be opened, it copies the
 * built-in English table instead. ShownLanguageText falls back to the built-in text for any row
 * left empty. VisibleSheets is separate from the texts and decides which parameter tabs appear.
 */
#include "foundation/language_texts.h"

#include <algorithm>

#include "foundation/text_file.h"

// An empty entry makes ShownLanguageText use the built-in text for that row.
std::array<std::string, kLanguageTextCount> LanguageTexts;
// Set to true at the start of every InitScritte call, whether or not the file opens.
bool LanguageTextsLoaded = false;

namespace {

// Indexed by row, like LanguageTexts. Row 200 is empty, and the fallback path skips it so that it
// never overwrites a loaded row.
constexpr std::string_view kBuiltIn[kLanguageTextCount] = {
    " Corvan - Acquisition -",  // 0
    " Corvan - Transmission -",  // 1
    "TRANSMITTING DATA...",  // 2
    " Corvan - ALARM LOGBOOK -",  // 3
    "C&lear",  // 4
    "ACTUAL ALARM:",  // 5
    "&Close",  // 6
    "&Update",  // 7
    "&Print",  // 8
    "Alarm Name",  // 9
    "Repetitions",  // 10
    "Temperature",  // 11
    "Hour",  // 12
    " Corvan - Warning -",  // 13
    "File CONFIG.WLX is corrupted and will be rewritten",  // 14
    "Ok",  // 15
    " Corvan - Change Password -",  // 16
    "NEW PASSWORD",  // 17
    "CONFIRM PASSWORD",  // 18
    "Cancel",  // 19
    "YOU CAN ENTER ONLY ALPHANUMERICAL CHARACTERS!",  // 20
    "PASSWORD SUCCESSFULLY CHANGED!",  // 21
    "PASSWORD MISMATCH RETYPE IT, PLEASE!",  // 22
    " Corvan - Save/Abort -",  // 23
    "Do you want to save parameter changes?",  // 24
    "Yes",  // 25
    "No",  // 26
    " Corvan - Acquisition Warning -",  // 27
    "Do you wish to acquire parameter and lose old data?",  // 28
    " Corvan - Clear EEPROM -",  // 29
    "Do you really want to clear EEPROM?",  // 30
    " Corvan - Device Configuration -",  // 31
    "&Cancel",  // 32
    "&OK",  // 33
    "Select Device",  // 34
    "IXXAT DEVICE",  // 35
    "IFAK DEVICE",  // 36
    "PEAK",  // 37
    "KVASER",  // 38
    "VECTOR",  // 39
    " Corvan - Different Chopper -",  // 40
    "FILE MISMATCH, DO YOU WANT TO CONTINUE?",  // 41
    " Corvan - EEPROM Function -",  // 42
    "READ EEPROM CELL",  // 43
    "ADDRESS",  // 44
    "VALUE",  // 45
    "&Start Write",  // 46
    "S&top Write",  // 47
    "C&lear Eeprom",  // 48
    "&Close",  // 49
    " Corvan - Enter a Comment -",  // 50
    "Enter a Comment",  // 51
    " Corvan - Save to Eeprom -",  // 52
    "Saving parameter to EEPROM....",  // 53
    "NO CHOPPER CONNECTED!",  // 54
    "NO DATA ACQUIRED, SAVE IS NOT POSSIBLE!",  // 55
    "FILE NOT FOUND OR WRONG FILE EXTENSION!",  // 56
    "CORRUPTED FILE (OR FROM PREVIOUS RELEASE), OPEN IS NOT POSSIBLE!",  // 57
    "NO DATA ACQUIRED, PRINT IS NOT POSSIBLE!",  // 58
    "&File",  // 59
    "Open",  // 60
    "Tx from file",  // 61
    "Save",  // 62
    "Print",  // 63
    "Exit",  // 64
    "&Edit",  // 65
    "Cut",  // 66
    "Copy",  // 67
    "Paste",  // 68
    "Delete",  // 69
    "&Configuration",  // 70
    "Can Device",  // 71
    "Enter Password",  // 72
    "Change Password",  // 73
    "Language",  // 74
    "C&onnection",  // 75
    "Start",  // 76
    "Stop",  // 77
    "F&unction",  // 78
    "Parameter",  // 79
    "Tester",  // 80
    "Alarm Logbook",  // 81
    "Program VACC",  // 82
    "Motor Data",  // 83
    "RAM Function",  // 84
    "EEPROM Function",  // 85
    "&Help",  // 86
    "Start",  // 87
    "Stop",  // 88
    "Connected to:",  // 89
    "Nominal Voltage:",  // 90
    "Nominal Current:",  // 91
    "Hour:",  // 92
    "ALARM:",  // 93
    "CONNECTION STATUS:",  // 94
    "NOT CONNECTED",  // 95
    "CONNECTING...",  // 96
    "CONNECTED",  // 97
    "WAITING FOR KEYOFF",  // 98
    " Corvan - Motor Data -",  // 99
    "MOTOR DATA VALUE",  // 100
    "MOTOR DATA IS NOT AVAILABLE!",  // 101
    "MOTOR DATA IS SUCCESSFULLY FINISHED!",  // 102
    "&Init",  // 103
    "&Start",  // 104
    "&Close",  // 105
    " Corvan - KEYOFF! -",  // 106
    "KEY OFF THE CHOPPER AND START CONNECTION AGAIN, PLEASE.",  // 107
    " Corvan - Parameters -",  // 108
    "Parameter Name",  // 109
    "Parameter Value",  // 110
    "Parameter Change",  // 111
    "Set Options",  // 112
    "Set Model",  // 113
    "Adjustment",  // 114
    "Special Adjust",  // 115
    "Hardware Settings",  // 116
    "Acquire",  // 117
    "Receive &Menu",  // 118
    "&Store",  // 119
    "&Open",  // 120
    "&Tx from file",  // 121
    "R&estore",  // 122
    "&Receive",  // 123
    "Sa&ve",  // 124
    "&Print",  // 125
    "&Close",  // 126
    " Corvan - Insert Password -",  // 127
    "PASSWORD:",  // 128
    "ENTER PASSWORD, PLEASE!",  // 129
    "NO CONNECTION, PASSWORD WILL NOT BE ACCEPTED!",  // 130
    "RIGHT PASSWORD ENTERED.",  // 131
    "WRONG PASSWORD, PLEASE ENTER IT AGAIN!",  // 132
    " Corvan - Program Vacc -",  // 133
    "FORWARD",  // 134
    "BACKWARD",  // 135
    "Minimum",  // 136
    "Maximum",  // 137
    "&Acquire",  // 138
    "&Save",  // 139
    "&Close",  // 140
    "PROGRAM VACC IS NOT AVAILABLE",  // 141
    " Corvan - RAM Function -",  // 142
    "READ FIRST RAM CELL",  // 143
    "READ SECOND RAM CELL",  // 144
    "ADDRESS:",  // 145
    "VALUE:",  // 146
    "&Start Write",  // 147
    "S&top Write",  // 148
    "&Close",  // 149
    " Corvan - Clear Alarm Logbook -",  // 150
    "This command will erase alarm logbook. Do you wish to continue?",  // 151
    " Corvan - Tester -",  // 152
    "You can see 4 tester variables.",  // 153
    "Click on the left table to select them.",  // 154
    "A second click will erase the parameter from the right table.",  // 155
    "&Print",  // 156
    "&Close",  // 157
    "Test Name",  // 158
    "Test Value",  // 159
    "Chopper not responding. ",  // 160
    "Did you set up the correct COM port?",  // 161
    "EEPROM CLEARED!",  // 162
    "BLOCK MOTOR AND INSERT FORWARD DIRECTION",  // 163
    "CORVAN IS READING MOTOR DATA",  // 164
    "Stop Teach",  // 165
    "Acquire",  // 166
    " Corvan - Tester Advanced -",  // 167
    "Min Time Steps(msec)",  // 168
    "Max. Time(sec)",  // 169
    "Start Rec.",  // 170
    "Stop Rec.",  // 171
    "Save Rec.",  // 172
    "Recording data...",  // 173
    "Advanced",  // 174
    "No printer detected",  // 175
    "No Tester item selected",  // 176
    "No Data recorded",  // 177
    "Chopper connected uses a different serial protocol",  // 178
    "Saving this parameter will connect you to another chopper. Do you really want to continue?",  // 179
    "Data table not found",  // 180
    "Selected baud rate not supported.",  // 181
    "Default baud rate will be used.",  // 182
    " Corvan - Set 2nd Hour Meter -",  // 183
    "Function not supported by controller!",  // 184
    "Function inhibited by controller!",  // 185
    "Please wait......",  // 186
    "Select Baud Rate",  // 187
    "125 Kbps",  // 188
    "250 Kbps",  // 189
    "500 Kbps",  // 190
    "Language Configuration",  // 191
    "Select Language",  // 192
    "English",  // 193
    "French",  // 194
    "German",  // 195
    "Other",  // 196
    "Set 2nd Hour Meter",  // 197
    "E&xtras",  // 198
    "Contents",  // 199
    "",  // 200
    "COMMAND REFUSED BY DEVICE",  // 201
};

// IsCaptionRow searches this list linearly. For example, row 13 is listed and gets the profile
// name, while row 14 is not.
constexpr int kCaptionRows[] = {0, 1, 3, 13, 16, 23, 27, 29, 31, 40, 42, 50, 52, 99, 106, 108, 127, 133, 142, 150, 152, 167, 183, 191};

// Rows whose English text stands whatever the file holds.
struct FixedRow {
  // Index into LanguageTexts.
  int row;
  // Copied into the entry after every file load.
  std::string_view text;
};
// Applied only after a file load, overriding what the file held for these rows. The fallback path
// does not need them because its built-in texts for these rows are the same strings.
constexpr FixedRow kFixedRows[] = {
    {57, "CORRUPTED FILE (OR FROM PREVIOUS RELEASE), OPEN IS NOT POSSIBLE!"},
    {168, "Min Time Steps(msec)"},
    {169, "Max. Time(sec)"},
};

// Row 200 has no built-in text and keeps what it held; the built-in text of
// row 191 is stored without the profile name.
constexpr int kRowWithoutText = 200;
// Excluded only in the fallback path; after a file load, row 191 gets the profile name like any
// other caption row.
constexpr int kCaptionAloneBuiltIn = 191;

}  // namespace

// Indices 0, 1 and 2 have their own files, and every other index, 3 to 255, shares one file.
const char* LanguageFileName(std::uint8_t languageIndex) {
  switch (languageIndex) {
    case 0:
      return "ing_k.lan";
    case 1:
      return "fra_k.lan";
    case 2:
      return "ted_k.lan";
    default:
      return "free_k.lan";
  }
}

// Checks all 24 caption rows in turn.
bool IsCaptionRow(int row) { return std::find(std::begin(kCaptionRows), std::end(kCaptionRows), row) != std::end(kCaptionRows); }

std::string_view BuiltInLanguageText(int row) {
  // Out-of-range rows give an empty view instead of reading outside the table.
  if (row < 0 || row >= kLanguageTextCount) return {};
  return kBuiltIn[row];
}

std::string ShownLanguageText(int row) {
  if (row < 0 || row >= kLanguageTextCount) return {};
  const std::string& loaded = LanguageTexts[static_cast<std::size_t>(row)];
  // An empty entry, whether never loaded or blank in the file, shows the built-in text; for
  // example, a blank file row 5 shows "ACTUAL ALARM:". A caption row read blank from the file
  // still holds the profile name, so it is not empty and no fallback happens.
  return loaded.empty() ? std::string(BuiltInLanguageText(row)) : loaded;
}

// Every call rewrites the rows, so texts from an earlier language or profile are replaced, except
// row 200 in the fallback.
std::uint8_t InitScritte(std::string_view profileName, std::uint8_t languageIndex) {
  LanguageTextsLoaded = true;
  // Only a result of exactly 1 takes the file path; any other result uses the built-in texts, and
  // ChiudiFile is then not called.
  if (ApriFile(LanguageFileName(languageIndex)) == 1) {
    for (int row = 0; row < kLanguageTextCount; ++row) {
      // Past the end of the file every row reads as an empty text.
      ReadRow();
      // A short file leaves its trailing rows empty; those rows then show their built-in text,
      // apart from caption rows.
      std::string text = RowText();
      auto& entry = LanguageTexts[static_cast<std::size_t>(row)];
      // The name and the text are joined with no separator; for example, profile "ABC" and file
      // text " - Tester -" on row 152 give "ABC - Tester -".
      entry = IsCaptionRow(row) ? std::string(profileName) + text : text;
    }
    // Runs after the loop so that these rows override whatever the file held.
    for (const FixedRow& fixed : kFixedRows) LanguageTexts[static_cast<std::size_t>(fixed.row)] = fixed.text;
    ChiudiFile();
    return 1;
  }
  for (int row = 0; row < kLanguageTextCount; ++row) {
    // Row 200 keeps its previous content, which is empty until some file load filled it.
    if (row == kRowWithoutText) continue;
    // For example, row 13 becomes the profile name followed by its built-in text, while row 191 is
    // stored as "Language Configuration" alone.
    const bool withName = IsCaptionRow(row) && row != kCaptionAloneBuiltIn;
    LanguageTexts[static_cast<std::size_t>(row)] =
        withName ? std::string(profileName) + std::string(kBuiltIn[row]) : std::string(kBuiltIn[row]);
  }
  return 0;
}

std::array<bool, 15> VisibleSheets(bool allMenus, bool firstSixOnly, const std::array<bool, 15>& present,
                                   const std::array<bool, 15>& allowed) {
  const bool anyPresent = std::find(present.begin(), present.end(), true) != present.end();
  // allMenus stays in force only when the controller delivered no menu at all.
  if (allMenus && anyPresent) allMenus = false;
  // Forcing every menu also limits the result to tabs 0-5.
  if (allMenus) firstSixOnly = true;
  std::array<bool, 15> shown{};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // A tab shows only if it is allowed and, under firstSixOnly, its index is 0-5. It also needs
    // either all menus forced or its own menu present. For example, allMenus with nothing present
    // and everything allowed shows tabs 0-5. allMenus with tab 8 present shows exactly the
    // present, allowed tabs.
    if (!allowed[i] || (firstSixOnly && i > 5))
      shown[i] = false;
    else
      shown[i] = allMenus || present[i];
  }
  return shown;
}
