#pragma once
// Stand-ins for data that the customer profiles, the configuration file and
// the language texts will provide. Each is the least that keeps the main
// window and the small dialogs sensible until then; the code that builds the
// real thing replaces the definitions in profile_seams.cpp (or this whole
// file) and nothing else has to change.

#include <cstdint>
#include <string>

namespace seams {

// The client-connection window's LanguageLoaded: 1 when the last language load
// read a language file. Stand-in: 1, so no warning covers the main window.
std::uint8_t LanguageLoaded();

// The selected customer profile's ProfileName. Stand-in: empty.
std::string ProfileName();

// The language texts the main window and the small dialogs read, with their
// built-in English. Stand-in: always the built-in text.
enum class Text {
  LanguageFileMissing,    // "Language file not found. Current language will be used"
  ConfigCorrupted,        // "File CONFIG.WLX is corrupted and will be rewritten"
  LanguageConfiguration,  // caption of the language dialog
  SelectLanguage,
  English,
  French,
  German,
  Other,
  Ok,                     // "&OK"
  Cancel,                 // "&Cancel"
  CommentCaption,         // caption of the comment dialog
  CommentLabel,
  CommentOk,              // "Ok"
};
std::string LanguageText(Text id);

// LanguageIndex of the configuration (0 English, 1 French, 2 German, 3 other).
std::uint8_t& LanguageIndex();

// LeggiCfg: reads the configuration file again and returns the bits of the
// mandatory sections it missed (0 = complete). Stand-in: nothing to read, 0.
std::uint32_t ReadConfiguration();

// CaricaDefault: loads the default configuration. Stand-in: LanguageIndex 0.
void LoadDefaultConfiguration();

}  // namespace seams
