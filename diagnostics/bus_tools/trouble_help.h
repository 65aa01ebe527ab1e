#pragma once
// The troubleshooting pages: which help file serves a controller and whether
// it holds help for an alarm. Qt-free (the style file is read with the text
// primitives by the window).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Help files above this size are refused.
inline constexpr std::size_t kMaxHelpFileBytes = 16U << 20;

// Whether help file `fileName` (with its four-character extension) serves
// the controller `name`: compared upper-cased over the characters both have,
// "+" in the file name matching any character.
bool TroubleFileMatches(std::string_view fileName, std::string_view name);
// The first of `fileNames` (in the listing's order) that serves `name`.
std::optional<std::string> SelectTroubleFile(const std::vector<std::string>& fileNames, std::string_view name);
// The anchor of an alarm's help: 0xE7, "alarm" and the code as three digits.
std::string AlarmAnchor(std::uint8_t code);
// Whether `text` holds the alarm's anchor (searched from its second byte).
bool FindAlarmHelp(std::string_view text, std::uint8_t code);

struct Rgb {
  int r, g, b;
};
// A colour number as red, green and blue (its low byte is red).
inline Rgb ColorNumberToRgb(std::uint32_t color) {
  return {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF)};
}

// The ".htm" files of `folder` (extension in any letter case), in the order a
// file list shows them: by name, letter case ignored. Empty when the folder
// is missing.
std::vector<std::string> ListTroubleFiles(const std::filesystem::path& folder);

// The viewer's state between the remote protocol's calls: the chosen help
// file, the link to the last alarm found and the help text loaded once per
// file. User-interface thread.
class TroubleHelp {
 public:
  // The folder is fixed when the viewer is created.
  void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  const std::filesystem::path& Folder() const { return folder_; }

  // Chooses the help file that serves the controller `name`.
  void Select(std::string_view name);
  // Whether the chosen file holds help for `code`; when it does, the link
  // names the file and the alarm's anchor. A file that cannot be read (or is
  // too large) answers 0 and drops the text loaded before.
  bool Find(std::uint8_t code);
  // Frees the loaded text.
  void Free();

  const std::filesystem::path& TroubleFile() const { return troubleFile_; }
  bool TroubleFileFound() const { return found_; }
  const std::filesystem::path& LinkFile() const { return linkFile_; }
  const std::string& LinkAnchor() const { return linkAnchor_; }
  // How many times a help file was read (a series of alarms reads it once).
  int FileReads() const { return reads_; }
  std::size_t LoadedBytes() const { return text_.size(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path troubleFile_;
  bool found_ = false;
  std::filesystem::path linkFile_;
  std::string linkAnchor_;
  std::string text_;
  std::filesystem::path loadedFrom_;
  int reads_ = 0;
};

// The style file's settings; a missing key leaves its setting unset.
struct TroubleStyle {
  std::optional<std::int32_t> background;  // colour number
  std::optional<std::int32_t> fontColor;   // colour number
  std::optional<std::int32_t> fontSize;
  std::optional<std::int32_t> font;  // the font's name is its decimal text
};
// Reads "stile.trs" with the text primitives: each key in turn, forward, its
// value on the row after the row holding the key. False with `error` set when
// a value is not a number: `style` then holds the keys read before it, which
// are applied all the same; a file that does not open gives true and no settings.
bool ReadTroubleStyle(const std::filesystem::path& file, TroubleStyle& style, std::string& error);
