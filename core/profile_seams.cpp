/*
 * Answers the main window's and small dialogs' questions about language, profile and configuration
 * with fixed values: a language always counts as loaded, the profile name is empty, each text is
 * its built-in English and a configuration read misses no section. The one piece of state is the
 * language index, which LoadDefaultConfiguration sets back to 0.
 */
#include "core/profile_seams.h"

namespace seams {

std::uint8_t LanguageLoaded() { return 1; }

std::string ProfileName() { return {}; }

std::string LanguageText(Text id) {
  switch (id) {
    case Text::LanguageFileMissing: return "Language file not found. Current language will be used";
    case Text::ConfigCorrupted: return "File CONFIG.WLX is corrupted and will be rewritten";
    case Text::LanguageConfiguration: return "Language Configuration";
    case Text::SelectLanguage: return "Select Language";
    case Text::English: return "English";
    case Text::French: return "French";
    case Text::German: return "German";
    case Text::Other: return "Other";
    case Text::Ok: return "&OK";
    case Text::Cancel: return "&Cancel";
    case Text::CommentCaption: return " Corvan - Enter a Comment -";
    case Text::CommentLabel: return "Enter a Comment";
    case Text::CommentOk: return "Ok";
  }
  return {};
}

std::uint8_t& LanguageIndex() {
  // A function-local static: every caller gets a reference to the same byte, zero from first use.
  static std::uint8_t index = 0;
  return index;
}

std::uint32_t ReadConfiguration() { return 0; }

void LoadDefaultConfiguration() { LanguageIndex() = 0; }

}  // namespace seams
