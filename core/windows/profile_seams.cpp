/*
 * Answers the seams interface from the program's globals. It reads the client-connection window's
 * language flag, the access profile's name and the configuration's language index, and it forwards
 * the configuration read and the default load. Language texts go from the Text enum to rows of
 * LanguageTexts, or to the built-in English before the first load.
 */
#include "core/windows/profile_seams.h"

#include "core/access/access_rules.h"
#include "core/windows/client_connection_form.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/name_tables.h"

namespace seams {

std::uint8_t LanguageLoaded() { return FClientConnection != nullptr ? FClientConnection->LanguageLoaded : 1; }

std::string ProfileName() { return Access.Profile.ProfileName; }

namespace {

// Maps each Text to its row in LanguageTexts. LanguageFileMissing has no row (-1), and the three
// comment-dialog texts use the fixed rows 50, 51 and 15.
int RowOf(Text id) {
  switch (id) {
    case Text::LanguageFileMissing: return -1;
    case Text::ConfigCorrupted: return TxtConfigCorrupted;
    case Text::LanguageConfiguration: return TxtLanguageConfiguration;
    case Text::SelectLanguage: return TxtSelectLanguage;
    case Text::English: return TxtEnglish;
    case Text::French: return TxtFrench;
    case Text::German: return TxtGerman;
    case Text::Other: return TxtOther;
    case Text::Ok: return TxtOk;
    case Text::Cancel: return TxtCancel;
    case Text::CommentCaption: return 50;
    case Text::CommentLabel: return 51;
    case Text::CommentOk: return 15;
  }
  // Reached only by a value outside the enumerators, which is treated like a text without a row.
  return -1;
}

}  // namespace

std::string LanguageText(Text id) {
  const int row = RowOf(id);
  // A text without a row returns the TxtLanguageFileMissing text itself, whether or not a language
  // has been loaded.
  if (row < 0) return std::string(TxtLanguageFileMissing);
  // Before the first load (windows made without the client-connection
  // window) the built-in English stands in.
  if (!LanguageTextsLoaded) return std::string(BuiltInLanguageText(row));
  return LanguageTexts[static_cast<std::size_t>(row)];
}

std::uint8_t& LanguageIndex() { return Config.LanguageIndex; }

std::uint32_t ReadConfiguration() { return LeggiCfg(); }

void LoadDefaultConfiguration() { CaricaDefault(); }

}  // namespace seams
