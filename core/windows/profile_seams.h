#pragma once
// What the main window and the small dialogs read of the customer profiles,
// the configuration file and the language texts, in one narrow interface so
// that those windows need not know where each value lives.

#include <cstdint>
#include <string>

namespace seams {

// The client-connection window's LanguageLoaded: 1 when the last language load
// read a language file (1 before that window exists).
std::uint8_t LanguageLoaded();

// The selected customer profile's ProfileName.
std::string ProfileName();

// The language texts the main window and the small dialogs read.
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
// mandatory sections it missed (0 = complete).
std::uint32_t ReadConfiguration();

// CaricaDefault: loads the default configuration.
void LoadDefaultConfiguration();

}  // namespace seams
