#pragma once
// The program's one line reader and line writer. Every text file the program
// reads or writes (configuration, language, parameter, cache and export files,
// and the files of the diagnostics, CANopen and tuning windows) goes through
// these primitives on the two program-wide streams: `InFile` for reading,
// `OutFile` for writing, and `RowBuffer` with the row read last.
//
// Files are 8-bit (cp1252) bytes. Rows are written with CR LF; a reader
// accepts CR LF and LF alone. Relative names are resolved inside the working
// directory (letter case ignored) without changing the process's current
// directory. User-interface thread only; one reader and one writer at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/whole_file.h"

// Room for 2000 characters: a row holds at most 1999 and is zero-terminated.
// A zero byte inside a row ends its text for every primitive.
inline constexpr std::size_t kRowBufferSize = 2000;
extern char RowBuffer[kRowBufferSize];

// The text that `DopoUguale` gives for a row whose key is not the one asked for.
inline constexpr std::string_view KeyMismatchText = "WORD";

// The folder relative file names are resolved in: the working directory the
// main window recorded (before that, the start directory), unless a provider
// is set (tests).
std::filesystem::path FilesDirectory();
// The directory the program works in from its start: the current directory
// when first asked, or the provider's (a test's own working directory). The
// main window records it as WorkingDirectory.
std::filesystem::path StartDirectory();
void SetFilesDirectoryProvider(std::function<std::filesystem::path()> provider);
// `name` resolved inside `FilesDirectory()` (an absolute name stays as it is).
std::filesystem::path ResolveDataFile(std::string_view name);

// --- reading (InFile) ---
// 1 when the file is open, 0 when it cannot be opened or another file is
// already open in InFile.
int ApriFile(std::string_view name);
int ApriFileAt(const std::filesystem::path& path);  // a path as it is
// Long-row mode, for files whose rows may outgrow RowBuffer (parameter files:
// a 255-element table row). Every primitive then works on whole rows of up to
// kLongRowLimit characters (RowText, DopoUguale, DopoPuntoeVirgola, the
// searches); RowBuffer holds the row's first 1999. A longer row fails to
// read. The mode lasts until the file is closed.
inline constexpr std::size_t kLongRowLimit = std::size_t{1} << 20;
int ApriFileLongRows(std::string_view name);
int ApriFileLongRowsAt(const std::filesystem::path& path);
// Long-row mode: the last read failed on a row beyond kLongRowLimit (its
// first kLongRowLimit characters are in RowText, the rest is unread).
bool RowTooLong();
void ChiudiFile();
bool InFileOpen();
void SetPosInitFile();
bool ReadRow();
// The row read last (up to its first zero byte): RowBuffer's text, or the
// whole row in long-row mode.
std::string RowText();
bool FindString(std::string_view text);
bool FindSubString(std::string_view text);
std::string DopoUguale(std::string_view key);
std::string DopoPuntoeVirgola(int field);
// The read position of InFile, to come back to a place after a search.
std::int64_t InFilePosition();
void SetInFilePosition(std::int64_t position);

// --- writing (OutFile) ---
// OutFile writes a file whole (os::WholeFileWriter): the rows go to a
// temporary file beside the target, which replaces the target only when
// CloseOutFile has everything on disk. Until then, and after any failure, the
// old file stays as it was. (A recording that appends row by row over a long
// run keeps its own file open instead.)
// Starts the new file; false when it cannot be written. `rights`: who may
// read it (os::FileRights).
bool OpenOutFile(std::string_view name, os::FileRights rights = os::FileRights::Kept);
bool OpenOutFileAt(const std::filesystem::path& path, os::FileRights rights = os::FileRights::Kept);
// Closes OutFile and replaces the target; false when something written did
// not reach the disk (the old file then stays).
bool CloseOutFile();
// Drops what was written since OpenOutFile; the target stays as it was.
void AbandonOutFile();
bool OutFileOpen();
// Why the last OpenOutFile or CloseOutFile failed (empty after a success).
const std::string& OutFileError();
// Writes text and a line feed; every line feed reaches the disk as CR LF.
// Rows written while OutFile is not open are lost.
void ScriviFrase(std::string_view text);

// --- row helpers ---
bool TuttiPuntoVirgola(std::string_view text);
std::string TrimTrailingBlanks(std::string_view text);
std::string RemoveSemicolons(std::string_view text);

// The one text-to-integer conversion of the program's files: leading blanks,
// an optional sign, then decimal digits, or hexadecimal digits after "$", "x"
// or "0x"; nothing may follow; the value must fit a signed 32-bit integer.
std::optional<std::int32_t> TextToInt(std::string_view text);
