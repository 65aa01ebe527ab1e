#pragma once
// Program-wide state that the configuration and text files need: the working
// directory they are found in and the long time-out setting. Used on the
// user-interface thread.

#include <cstdint>
#include <filesystem>
#include <string>

// A text with a 32-bit word beside it. Serves as WorkingDirectory (the word
// has no meaning there), as RemoteRxText (the word is the error flag) and as
// ReplyText (the word is an abort code).
struct NextMsg {
  std::string Text;
  std::int32_t Word = 0;
};

// The directory current when the program started: base of the configuration
// file, the language files, the folder "cache" and the alarm-description
// table. An absolute path, without a trailing '/' unless it is "/".
extern NextMsg WorkingDirectory;
// WorkingDirectory as a path.
std::filesystem::path WorkingPath();

extern std::uint8_t LongTimeout;  // long reply time-outs (from the configuration)

// The text without its leading blanks; a text of blanks only keeps one blank.
std::string TogliVuoti(const std::string& text);
// "UNKNOWN" for a null pointer or an empty text, else TogliVuoti of the text.
// (A pointer that cannot be read is not detectable here: only null is.)
std::string TogliVuotiP(const std::string* text);

// The Linux form of WorkingDirectory for a directory: absolute, without a
// trailing '/' unless it is "/".
std::string WorkingDirectoryText(const std::filesystem::path& directory);
