/*
 * Parses a flash configuration text file into a FlashConfig and fills whichever ConfigOutputs
 * buffers the caller supplied. The text is split into length-capped lines once. A Reader then
 * hands them out strictly in order, so each item is simply the next line, and a missing or
 * unparseable required item ends the read with the config error. Hex values are read through
 * ParseHexField, either as a fixed number of digits at a column or as a whole blank-delimited
 * token. Routine-file existence is checked only after every field has been stored.
 */
#include "burnex/flash_config.h"

#include <cstring>
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "burnex/file_names.h"
#include "burnex/hex_field.h"
#include "burnex/results.h"

namespace burnex {

namespace {

// Returns the first index at or after i that is not blank, or line.size() when the rest is blank;
// an i already past the end comes back unchanged.
std::size_t SkipBlanks(std::string_view line, std::size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

// A blank-delimited token; the carriage return at a line's end belongs to it.
std::string_view TokenAt(std::string_view line, std::size_t start) {
  // Starting on a blank or at the end gives an empty view, which ParseToken rejects.
  std::size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return line.substr(start, end - start);
}

// A token read with its own length as the digit count.
bool ParseToken(std::string_view token, std::uint32_t& value) {
  // The empty check comes first, so a missing token always counts as a parse failure, whatever
  // ParseHexField would do with zero digits.
  return !token.empty() && ParseHexField(token, 0, token.size(), value);
}

// The lines of the file, line feed removed, each cut to the line length the
// format allows.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A final line feed adds no empty entry, because pos then equals the size and the loop stops;
  // blank lines inside the text stay as empty entries. With the cap of 120, a 130-character line
  // keeps only its first 120 characters.
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    lines.push_back(text.substr(pos, std::min(end - pos, kConfigLineChars)));
    pos = end + 1;
  }
  return lines;
}

// A file line's name: from its first non-blank character up to the carriage
// return, trailing blanks removed.
std::string_view NameOf(std::string_view line) {
  std::size_t start = SkipBlanks(line, 0);
  std::size_t end = line.find('\r', start);
  if (end == std::string_view::npos) end = line.size();
  while (end > start && IsBlank(line[end - 1])) --end;
  // A line holding only blanks gives an empty name.
  return line.substr(start, end - start);
}

// Hands out the split lines in order. Every Next, Value or Values call that finds a line consumes
// it, even when the parse then fails, so callers stop at the first failure rather than retry.
class Reader {
 public:
  explicit Reader(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  bool Next(std::string_view& line) {
    if (index_ >= lines_.size()) return false;
    line = lines_[index_++];
    return true;
  }
  // Looks at the next line without consuming it; used for the optional protocol-level line.
  bool Peek(std::string_view& line) const {
    if (index_ >= lines_.size()) return false;
    line = lines_[index_];
    return true;
  }
  // The first token of the next line as a value.
  bool Value(std::uint32_t& value) {
    std::string_view line;
    return Next(line) && ParseToken(TokenAt(line, SkipBlanks(line, 0)), value);
  }
  // `count` blank-separated values on one line.
  bool Values(std::uint32_t* values, int count) {
    std::string_view line;
    if (!Next(line)) return false;
    std::size_t i = 0;
    // Tokens after the first count are ignored. Fewer tokens than count yield an empty token and
    // false, with the values read so far already written.
    for (int k = 0; k < count; ++k) {
      i = SkipBlanks(line, i);
      const std::string_view token = TokenAt(line, i);
      if (!ParseToken(token, values[k])) return false;
      i += token.size();
    }
    return true;
  }

 private:
  std::vector<std::string_view> lines_;
  std::size_t index_ = 0;
};

// "SSAAAA-SSBBBB" -> start and end; false when a part does not parse.
bool ParseRange(std::string_view line, std::size_t start, std::size_t dash, std::uint32_t& from, std::uint32_t& to) {
  // Example: "010000-01FFFF" gives high 0x01 and low 0x0000, so from is 0x10000; the token after
  // the dash splits into 0x01 and 0xFFFF, so to is 0x1FFFF. Blanks just before the dash and just
  // after it are skipped.
  std::uint32_t high = 0, low = 0;
  std::size_t lowEnd = dash;
  while (lowEnd > start + 2 && IsBlank(line[lowEnd - 1])) --lowEnd;
  if (!ParseHexField(line, start, 2, high) || lowEnd < start + 2 ||
      !ParseHexField(line, start + 2, lowEnd - start - 2, low))
    return false;
  from = (high << 16) | low;
  const std::size_t second = SkipBlanks(line, dash + 1);
  const std::string_view token = TokenAt(line, second);
  if (token.size() < 2 || !ParseHexField(token, 0, 2, high) || !ParseHexField(token, 2, token.size() - 2, low))
    return false;
  to = (high << 16) | low;
  return true;
}

// A routine address: eight digits with long addresses, else bits 16-23 in two
// digits directly followed by the low part in four.
bool ParseRoutineAddress(std::string_view line, bool longForm, std::uint32_t& value) {
  // Example: the short form "01A000" gives 0x01A000; the long form expects all eight digits, as in
  // "0001A000".
  const std::size_t start = SkipBlanks(line, 0);
  if (longForm) return ParseHexField(line, start, 8, value);
  std::uint32_t high = 0, low = 0;
  if (!ParseHexField(line, start, 2, high) || !ParseHexField(line, start + 2, 4, low)) return false;
  value = (high << 16) | low;
  return true;
}

}  // namespace

CanResult ReadFlashConfigFile(const std::string& path, FlashConfig& config, const ConfigOutputs& out) {
  namespace r = result;
  // The configuration file's folder, used below to resolve routine file names that are not a
  // keyword.
  const std::string folder = FolderOf(path);
  // config belongs to the caller and may hold an earlier read's values, so these are reset before
  // anything is parsed.
  config.ResetOptions();
  config.longRoutineAddresses = 0;

  std::string text;
  // A read failure is passed through unchanged rather than mapped to the config error.
  if (const CanResult read = ReadWholeFile(path, text); read != r::kOk) return read;
  Reader reader(SplitLines(text));
  std::string_view line;
  std::uint32_t value = 0;

  // Protocol level (optional).
  if (reader.Peek(line) && !line.empty() && line[0] == 'P') {
    // The line is taken only when 'P' is in column 0, with two digits directly after it: "P03"
    // gives level 3. Any other line is left for the flash size.
    reader.Next(line);
    if (!ParseHexField(line, 1, 2, value)) return r::kConfigError;
    config.ApplyProtocolLevel(value);
  }

  if (!reader.Value(value)) return r::kConfigError;
  config.flashSizeKB = static_cast<std::uint16_t>(value);
  // The value is hex and is cut to 16 bits first: "100" is 256 KB, which gives 262144 bytes.
  if (out.flashBytes) *out.flashBytes = static_cast<std::int32_t>(config.flashSizeKB) * 1024;

  // Nine values on one line: the identifier, then the eight data bytes. The frame length is always
  // 8, and each value is cut to its field's width.
  std::uint32_t pre[9] = {};
  if (!reader.Values(pre, 9)) return r::kConfigError;
  config.preMessage = FlashFrame{};
  config.preMessage.identifier = static_cast<std::uint16_t>(pre[0]);
  config.preMessage.length = 8;
  for (int i = 0; i < 8; ++i) config.preMessage.data[i] = static_cast<std::uint8_t>(pre[i + 1]);

  if (!reader.Value(value)) return r::kConfigError;
  config.requestId = static_cast<std::uint16_t>(value);
  if (!reader.Value(value)) return r::kConfigError;
  config.replyId = static_cast<std::uint16_t>(value);
  if (!reader.Value(value)) return r::kConfigError;
  config.connectCommand = static_cast<std::uint8_t>(value);
  if (!reader.Value(value)) return r::kConfigError;
  config.node = static_cast<std::uint8_t>(value);

  std::uint32_t signature[6] = {};
  if (!reader.Values(signature, 6)) return r::kConfigError;
  for (int i = 0; i < 6; ++i) config.signature[i] = static_cast<std::uint8_t>(signature[i]);
  // Called right after the signature is stored. The option in the last byte decides whether a
  // boot-code file line is expected further down, and out.signature later receives the replaced
  // byte.
  ApplySignatureMark(config);

  // Ranges, then the page size on the first line without "-".
  int ranges = 0;
  while (true) {
    // Running out of lines before the page size is an error.
    if (!reader.Next(line)) return r::kConfigError;
    const std::size_t start = SkipBlanks(line, 0);
    const std::size_t dash = line.find('-', start);
    // A line without a dash ends the list, as does any line once kMaxRanges ranges are stored.
    // That line must hold the page size, and at least one range must come before it. Two hex
    // digits must open the token, after which the whole token is the value, so "0100" gives 256.
    if (ranges == kMaxRanges || dash == std::string_view::npos) {
      if (ranges == 0 || !ParseHexField(line, start, 2, value)) return r::kConfigError;
      if (!ParseToken(TokenAt(line, start), value)) return r::kConfigError;
      config.pageSize = value;
      break;
    }
    if (!ParseHexField(line, start, 2, value)) return r::kConfigError;
    std::uint32_t from = 0, to = 0;
    if (!ParseRange(line, start, dash, from, to)) return r::kConfigError;
    // A bound outside the image would address bytes the library does not hold.
    if (from >= kImageBytes || to >= kImageBytes) return r::kConfigError;
    config.rangeStart[ranges] = from;
    config.rangeEnd[ranges] = to;
    ++ranges;
  }

  // One per line in this order, each in the short or long form that longRoutineAddresses selects.
  std::uint32_t* const addresses[] = {&config.clearRoutineAddress, &config.routineAddress,
                                      &config.pageBufferAddress, &config.pageParameterAddress};
  for (std::uint32_t* address : addresses) {
    if (!reader.Next(line) || !ParseRoutineAddress(line, config.longRoutineAddresses, value))
      return r::kConfigError;
    *address = value;
  }

  if (!reader.Next(line)) return r::kConfigError;
  const std::size_t order = SkipBlanks(line, 0);
  // Only 'h' or 'H' as the first non-blank character clears the swap; any other character, or an
  // empty line, sets it.
  config.swapPageAddress = !(order < line.size() && (line[order] == 'h' || line[order] == 'H'));

  // Routine files: the words are compared before any folder is put in front.
  auto fileLine = [&](std::string& file, const char* word, std::uint8_t* flag) {
    // Returns false only when no line is left. A name equal to the word sets the flag and leaves
    // the file empty; anything else becomes a path in the configuration's folder. With the empty
    // word used for boot code, an empty line gives an empty file.
    if (!reader.Next(line)) return false;
    const std::string_view name = NameOf(line);
    const bool isWord = name == word;
    if (flag) *flag = isWord;
    file = isWord ? std::string() : ResolveConfigName(folder, name);
    return true;
  };
  if (!fileLine(config.clearRoutineFile, "RESIDENT", &config.residentClear)) return r::kConfigError;
  if (!fileLine(config.writeRoutineFile, "RESIDENT", &config.residentWrite)) return r::kConfigError;
  std::uint8_t protNone = 0, sprotNone = 0;
  if (!fileLine(config.protRoutineFile, "NONE", &protNone)) return r::kConfigError;
  // Protection counts as present unless its line is NONE, and only then does the sprot line matter
  // for the file checks below.
  const std::uint8_t protectionPresent = !protNone;
  if (out.protectionPresent) *out.protectionPresent = protectionPresent;
  if (!fileLine(config.sprotRoutineFile, "NONE", &sprotNone)) return r::kConfigError;
  // The boot-code line is read only when bootCodeStart is set, as ApplySignatureMark does for the
  // marks 0x2A and 0x2B.
  if (config.bootCodeStart && !fileLine(config.bootCodeFile, "", nullptr)) return r::kConfigError;

  // Descriptions; the entry after the last one is emptied.
  int descriptions = 0;
  bool haveEnding = false;
  std::string_view ending;
  // The first line that is empty or lacks a leading '#' ends the descriptions and is kept as the
  // possible fill-byte line. Reaching the end of the file leaves no such line.
  while (reader.Next(line)) {
    const std::size_t first = SkipBlanks(line, 0);
    if (first >= line.size() || line[first] != '#' || descriptions == kMaxRanges) {
      haveEnding = true;
      ending = line;
      break;
    }
    if (out.descriptions) {
      std::string_view textPart = line.substr(first + 1);
      const std::size_t cr = textPart.find('\r');
      if (cr != std::string_view::npos) textPart = textPart.substr(0, cr);
      textPart = textPart.substr(0, BURNEX_DESCRIPTION_CHARS - 1);
      char* entry = out.descriptions[descriptions];
      std::memcpy(entry, textPart.data(), textPart.size());
      entry[textPart.size()] = '\0';
    }
    ++descriptions;
    // Once kMaxRanges descriptions are stored, reading stops and the last description line is kept
    // as the ending; it starts with '#', so it never matches ERASE.
    if (descriptions == kMaxRanges) {
      haveEnding = true;
      ending = line;
      break;
    }
  }
  // With a full list the index is held at kMaxRanges - 1, so the write stays inside the caller's
  // entries.
  if (out.descriptions) out.descriptions[descriptions < kMaxRanges ? descriptions : kMaxRanges - 1][0] = '\0';

  // Example: "ERASE FF" reads two digits at column 6, setting fillByte to 0xFF and marking it set.
  // Without this line the fill byte is not touched here.
  if (haveEnding && ending.substr(0, 5) == "ERASE") {
    if (!ParseHexField(ending, 6, 2, value)) return r::kConfigError;
    config.fillByte = static_cast<std::uint8_t>(value);
    config.fillByteSet = 1;
  }

  if (out.signature) std::memcpy(out.signature, config.signature, 6);
  // Reached only when every item parsed; any failure above returns before this point.
  config.preMessagePending = 1;

  // The first missing file decides the result. Resident routines skip their checks, and the sprot
  // file is checked only with protection present and sprot not NONE.
  if (!config.residentClear && !RoutineFileExists(config.clearRoutineFile)) return r::kClearFileMissing;
  if (!config.residentWrite && !RoutineFileExists(config.writeRoutineFile)) return r::kWriteFileMissing;
  if (protectionPresent && !RoutineFileExists(config.protRoutineFile)) return r::kProtFileMissing;
  if (protectionPresent && !sprotNone && !RoutineFileExists(config.sprotRoutineFile)) return r::kSprotFileMissing;
  return r::kOk;
}

// Any other last byte is kept as it is and sets no option.
void ApplySignatureMark(FlashConfig& config) {
  std::uint8_t& mark = config.signature[5];
  if (mark == 0x2A || mark == 0x2B) {
    config.bootCodeStart = 1;
    config.bootCodeWordSwap = mark == 0x2B;
    mark = 0;
  } else if (mark == 0x2C) {
    config.repeatConnectConfigured = 1;
    mark = 0x20;
  }
}

}  // namespace burnex
