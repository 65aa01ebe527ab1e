#pragma once
// The user-interface texts of the chosen language: 202 texts, indexed by
// their row in the language file. Loaded at every profile selection from
// "ing_k.lan", "fra_k.lan", "ted_k.lan" or "free_k.lan" in the working
// directory; built-in English texts stand in when the file cannot be read.
// Caption rows carry the selected customer profile's name in front.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kLanguageTextCount = 202;

extern std::array<std::string, kLanguageTextCount> LanguageTexts;
// Set by the first load; before it every entry is empty.
extern bool LanguageTextsLoaded;

// Entries other windows and messages read by name.
inline constexpr int TxtTransmitting = 2;
inline constexpr int TxtAlarmName = 9;
inline constexpr int TxtRepetitions = 10;
inline constexpr int TxtTemperature = 11;
inline constexpr int TxtHour = 12;
inline constexpr int TxtConfigCorrupted = 14;
inline constexpr int TxtOnlyAlphanumeric = 20;
inline constexpr int TxtPasswordChanged = 21;
inline constexpr int TxtPasswordMismatch = 22;
inline constexpr int TxtCaptionSaveAbort = 23;
inline constexpr int TxtSaveChanges = 24;
inline constexpr int TxtCaptionAcquireWarning = 27;
inline constexpr int TxtAcquireQuery = 28;
inline constexpr int TxtCaptionClearEeprom = 29;
inline constexpr int TxtClearEepromQuery = 30;
inline constexpr int TxtCancel = 32;
inline constexpr int TxtOk = 33;
inline constexpr int TxtCaptionDifferentChopper = 40;
inline constexpr int TxtFileMismatch = 41;
inline constexpr int TxtNoChopperConnected = 54;
inline constexpr int TxtNothingToSave = 55;
inline constexpr int TxtFileNotFound = 56;
inline constexpr int TxtCorruptedFile = 57;
inline constexpr int TxtNothingToPrint = 58;
inline constexpr int TxtNotConnected = 95;
inline constexpr int TxtConnecting = 96;
inline constexpr int TxtConnected = 97;
inline constexpr int TxtWaitingKeyOff = 98;
inline constexpr int TxtMotorDataNotAvailable = 101;
inline constexpr int TxtMotorDataFinished = 102;
inline constexpr int TxtKeyOffRestart = 107;
inline constexpr int TxtParameterName = 109;
inline constexpr int TxtParameterValue = 110;
inline constexpr int TxtCaptionInsertPassword = 127;
inline constexpr int TxtEnterPassword = 129;
inline constexpr int TxtRightPassword = 131;
inline constexpr int TxtWrongPassword = 132;
inline constexpr int TxtVaccNotAvailable = 141;
inline constexpr int TxtReadFirstRamCell = 143;
inline constexpr int TxtReadSecondRamCell = 144;
inline constexpr int TxtCaptionClearLogbook = 150;
inline constexpr int TxtClearLogbookQuery = 151;
inline constexpr int TxtTestName = 158;
inline constexpr int TxtEepromCleared = 162;
inline constexpr int TxtBlockMotorForward = 163;
inline constexpr int TxtReadingMotorData = 164;
inline constexpr int TxtStopTeach = 165;
inline constexpr int TxtAcquire = 166;
inline constexpr int TxtRecordingData = 173;
inline constexpr int TxtNoPrinter = 175;
inline constexpr int TxtNoTesterItem = 176;
inline constexpr int TxtDifferentProtocol = 178;
inline constexpr int TxtSaveConnectsOther = 179;
inline constexpr int TxtNotSupported = 184;
inline constexpr int TxtInhibited = 185;
inline constexpr int TxtPleaseWait = 186;
inline constexpr int TxtLanguageConfiguration = 191;
inline constexpr int TxtSelectLanguage = 192;
inline constexpr int TxtEnglish = 193;
inline constexpr int TxtFrench = 194;
inline constexpr int TxtGerman = 195;
inline constexpr int TxtOther = 196;
inline constexpr int TxtCommandRefused = 201;

// The language file of a `LanguageIndex` (3 and above: the user's language).
const char* LanguageFileName(std::uint8_t languageIndex);
// Whether a row is a window or box caption (the profile name goes in front).
bool IsCaptionRow(int row);
// The built-in English text of a row (empty for row 200, which has none).
std::string_view BuiltInLanguageText(int row);
// The text a window shows for a row: the loaded language's, or the built-in
// English one while the row has none.
std::string ShownLanguageText(int row);

// Loads the texts for `profileName` from the language file of
// `languageIndex`; 1 when the file was read, 0 when the built-in texts were
// set instead.
std::uint8_t InitScritte(std::string_view profileName, std::uint8_t languageIndex);

// Which of the 15 parameter-menu tabs show (SetVisibleSheet): `present` are
// the menus the controller delivered, `allowed` the tabs the access rules let
// show. With `allMenus` and no menu present at all, only the first six show.
std::array<bool, 15> VisibleSheets(bool allMenus, bool firstSixOnly, const std::array<bool, 15>& present,
                                   const std::array<bool, 15>& allowed);
