/*
 * Implements the program-wide line reader and writer on file-scope state: one input stream,
 * RowBuffer with the row read last, a whole-row copy for long-row mode, and a whole-file writer.
 * ApriFile opens the single input stream and ChiudiFile must close it before another can open.
 * ReadRow fills the row while skipping comment and blank rows, and the searches and field helpers
 * work on that row through RowText. ScriviFrase writes rows into OutFile, which replaces its
 * target only at CloseOutFile.
 */
#include "foundation/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>

#include "foundation/program_globals.h"
#include "foundation/bounded_file.h"
#include "foundation/numbers.h"
#include "platform/os/paths.h"
#include "platform/os/whole_file.h"

namespace fs = std::filesystem;

char RowBuffer[kRowBufferSize] = {};

namespace {

std::FILE* InFile = nullptr;
// Written whole: the target is replaced only when the stream is closed with
// everything on disk.
os::WholeFileWriter OutFile;
std::string OutFileFailure;
std::function<fs::path()> DirectoryProvider;
// Long-row mode: the whole row read last.
bool LongRows = false;
std::string LongRow;
bool LongRowCut = false;

// A reading call gives up once it has read this many physical rows.
constexpr int kRowsPerCall = 100;

// A row is skipped when it starts with '*' or ';', is only a line feed, or is a single blank and a
// line feed; length 0 means nothing was read.
bool IsSkippable(std::size_t length) {
  if (length == 0) return false;
  const char first = RowBuffer[0];
  if (first == '*' || first == ';' || first == '\n') return true;
  return length == 2 && first == ' ' && RowBuffer[1] == '\n';
}

// Reads one character as a text-mode stream delivers it: CR LF becomes LF.
int ReadChar() {
  int c = std::fgetc(InFile);
  // A CR not followed by LF is pushed back and returned as itself, so a lone CR stays in the row.
  if (c == '\r') {
    const int next = std::fgetc(InFile);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, InFile);
  }
  return c;
}

// Long-row mode: the same rules as the buffer, on whole rows. A row beyond
// the limit fails the read.
bool ReadLongRow() {
  int physicalRows = 0;
  bool failed = false;
  for (;;) {
    LongRow.clear();
    bool endedByLineFeed = false;
    for (;;) {
      const int c = ReadChar();
      if (c == EOF) {
        failed = true;
        break;
      }
      if (c == '\n') {
        endedByLineFeed = true;
        break;
      }
      // Checked before appending, so a row stops at kLongRowLimit characters and sets LongRowCut,
      // which RowTooLong reports.
      if (LongRow.size() == kLongRowLimit) {
        failed = true;
        LongRowCut = true;
        break;
      }
      LongRow.push_back(static_cast<char>(c));
    }
    ++physicalRows;
    const std::size_t length = LongRow.size() + (endedByLineFeed ? 1 : 0);
    const char first = LongRow.empty() ? '\n' : LongRow[0];
    // The same skip rules as IsSkippable: '*' or ';' first, an empty row ended by a line feed, or
    // a single blank ended by one.
    const bool skippable = length > 0 && (first == '*' || first == ';' || (LongRow.empty() && endedByLineFeed) ||
                                          (LongRow == " " && endedByLineFeed));
    // Skipping goes on only below kRowsPerCall physical rows and while no read failed; at end of
    // file the last row read stays in place.
    if (skippable && physicalRows < kRowsPerCall && !failed) continue;
    break;
  }
  // A zero byte ends the row's text, as it does for RowBuffer; RowBuffer gets at most the row's
  // first 1999 characters.
  const std::size_t zero = LongRow.find('\0');
  if (zero != std::string::npos) LongRow.resize(zero);
  const std::size_t copied = std::min(LongRow.size(), kRowBufferSize - 1);
  LongRow.copy(RowBuffer, copied);
  RowBuffer[copied] = '\0';
  // False at end of file, after a cut row, or once 100 physical rows were read in this call, even
  // if the last one holds text.
  return physicalRows < kRowsPerCall && !failed;
}

// Counts ReadRow calls and stops on a row containing text, on "[Stop]", on a failed read, or at
// 100 calls when the limit applies; "[Info]" always obeys that limit and counts as not found at
// the 100th call. True only for a match from a successful read.
bool FindRow(std::string_view text, bool stopAfterLimit) {
  const bool isInfo = text == "[Info]";
  for (int count = 1;; ++count) {
    const bool ok = ReadRow();
    const std::string row = RowText();
    const bool contains = row.find(text) != std::string::npos;
    const bool infoTooLate = isInfo && count >= kRowsPerCall;
    if (contains || row == "[Stop]" || infoTooLate || !ok || (stopAfterLimit && count >= kRowsPerCall))
      return contains && ok && !infoTooLate;
  }
}

}  // namespace

fs::path FilesDirectory() {
  if (DirectoryProvider) return DirectoryProvider();
  if (!WorkingDirectory.Text.empty()) return WorkingPath();
  return StartDirectory();
}

fs::path StartDirectory() {
  if (DirectoryProvider) return DirectoryProvider();
  // Captured once, at the first call without a provider; later changes of the process's current
  // directory do not move it.
  static const fs::path startDirectory = os::CurrentDirectory();
  return startDirectory;
}

void SetFilesDirectoryProvider(std::function<fs::path()> provider) { DirectoryProvider = std::move(provider); }

fs::path ResolveDataFile(std::string_view name) { return os::ResolveInDirectory(FilesDirectory(), name); }

int ApriFile(std::string_view name) { return ApriFileAt(ResolveDataFile(name)); }

int ApriFileAt(const fs::path& path) {
  // One input file at a time: a second open returns 0 and leaves the first one open.
  if (InFile != nullptr) return 0;
  // A pipe, a device or a folder would hold or feed the reader for ever.
  const int fd = foundation::OpenRegularFile(path);
  if (fd < 0) return 0;
  InFile = ::fdopen(fd, "rb");
  if (InFile == nullptr) ::close(fd);
  return InFile != nullptr ? 1 : 0;
}

int ApriFileLongRows(std::string_view name) { return ApriFileLongRowsAt(ResolveDataFile(name)); }

int ApriFileLongRowsAt(const fs::path& path) {
  const int opened = ApriFileAt(path);
  // Set only after a successful open, so a refused open cannot switch the mode of a file already
  // open.
  if (opened == 1) LongRows = true;
  return opened;
}

bool RowTooLong() { return LongRowCut; }

void ChiudiFile() {
  LongRows = false;
  LongRowCut = false;
  LongRow.clear();
  LongRow.shrink_to_fit();
  if (InFile == nullptr) return;
  std::fclose(InFile);
  InFile = nullptr;
}

bool InFileOpen() { return InFile != nullptr; }

void SetPosInitFile() {
  if (InFile == nullptr) return;
  std::clearerr(InFile);
  std::rewind(InFile);
}

std::int64_t InFilePosition() { return InFile != nullptr ? static_cast<std::int64_t>(std::ftell(InFile)) : 0; }

void SetInFilePosition(std::int64_t position) {
  if (InFile == nullptr) return;
  std::clearerr(InFile);
  std::fseek(InFile, static_cast<long>(position), SEEK_SET);
}

bool ReadRow() {
  // The previous row is cleared first, so a read that finds nothing leaves RowText empty.
  RowBuffer[0] = '\0';
  LongRow.clear();
  LongRowCut = false;
  if (InFile == nullptr) return false;
  if (LongRows) return ReadLongRow();
  int physicalRows = 0;
  bool failed = false;
  bool endedByLineFeed = false;
  std::size_t length = 0;
  for (;;) {
    length = 0;
    endedByLineFeed = false;
    // A row with no line feed in its first 2000 characters fills the buffer; its remaining
    // characters come back in the next ReadRow.
    while (length < kRowBufferSize) {
      const int c = ReadChar();
      if (c == EOF) {
        failed = true;
        break;
      }
      RowBuffer[length++] = static_cast<char>(c);
      if (c == '\n') {
        endedByLineFeed = true;
        break;
      }
    }
    ++physicalRows;
    // Example: '*' header rows followed by 'A=1' give 'A=1' in one call; after 99 skipped rows the
    // 100th physical row is returned with false.
    if (IsSkippable(length) && physicalRows < kRowsPerCall && !failed) continue;
    break;
  }
  // The line feed, or the last character of a full buffer, becomes the end.
  if (endedByLineFeed || length == kRowBufferSize)
    RowBuffer[length - 1] = '\0';
  else
    RowBuffer[length] = '\0';
  return physicalRows < kRowsPerCall && !failed;
}

std::string RowText() { return LongRows ? LongRow : std::string(RowBuffer); }

bool FindString(std::string_view text) { return FindRow(text, false); }

bool FindSubString(std::string_view text) { return FindRow(text, true); }

// Reads the next row as "key=value": "Speed=12" with key "Speed" gives "12". No readable row gives
// "0", another key gives KeyMismatchText, and a row equal to the key with no '=' gives an empty
// text.
std::string DopoUguale(std::string_view key) {
  if (!ReadRow()) return "0";
  const std::string row = RowText();
  const std::size_t equals = row.find('=');
  const std::string_view keyPart = std::string_view(row).substr(0, equals);
  if (keyPart != key) return std::string(KeyMismatchText);
  return equals == std::string::npos ? std::string() : row.substr(equals + 1);
}

// Field 0 is the text before the first ';', and field 2 of "a;b;c;d" is "c"; a missing field or a
// negative index gives an empty text.
std::string DopoPuntoeVirgola(int field) {
  if (field < 0) return {};
  const std::string text = RowText();
  const std::string_view row(text);
  std::size_t start = 0;
  for (int i = 0; i < field; ++i) {
    const std::size_t separator = row.find(';', start);
    if (separator == std::string_view::npos) return {};
    start = separator + 1;
  }
  const std::size_t end = row.find(';', start);
  return std::string(row.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

bool OpenOutFile(std::string_view name, os::FileRights rights) {
  return OpenOutFileAt(ResolveDataFile(name), rights);
}

bool OpenOutFileAt(const fs::path& path, os::FileRights rights) {
  if (OutFile.IsOpen()) CloseOutFile();
  const bool opened = OutFile.Open(path, rights);
  OutFileFailure = opened ? std::string() : OutFile.Error();
  return opened;
}

bool CloseOutFile() {
  if (!OutFile.IsOpen()) return false;
  const bool ok = OutFile.Commit();
  OutFileFailure = ok ? std::string() : OutFile.Error();
  return ok;
}

void AbandonOutFile() { OutFile.Abandon(); }

bool OutFileOpen() { return OutFile.IsOpen(); }

const std::string& OutFileError() { return OutFileFailure; }

void ScriviFrase(std::string_view text) {
  if (!OutFile.IsOpen()) return;
  std::string bytes;
  bytes.reserve(text.size() + 2);
  for (char c : text) {
    // An embedded line feed becomes CR LF too, so a text of several lines keeps the file's line
    // ending.
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  bytes += "\r\n";
  OutFile.Write(bytes);
}

bool TuttiPuntoVirgola(std::string_view text) {
  // True only for a non-empty text made of ';' alone, such as a row of empty fields.
  return !text.empty() && text.find_first_not_of(';') == std::string_view::npos;
}

std::string TrimTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string RemoveSemicolons(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != ';') result.push_back(c);
  return result;
}

std::optional<std::int32_t> TextToInt(std::string_view text) { return foundation::ParseFileInt(text); }
