/*
 * Reads a firmware package's "[CAN]" section into the flash configuration, and its "[CONFIG]"
 * version. SectionReader walks the section one ConfigLine at a time. Fields are taken from lines
 * in one fixed order, each at a fixed column counted from the line's first non-blank character. A
 * line that is missing or does not parse ends the read with a configuration error. The package
 * file itself is named as every routine file it supplies.
 */
#include "burnex/package.h"

#include <cstring>
#include <string_view>

#include "burnex/file_names.h"
#include "burnex/flash_config.h"
#include "burnex/hex_field.h"
#include "burnex/package_text.h"
#include "burnex/results.h"

namespace burnex {

namespace {

// Reads the next section line and one field of it; false when it does not
// parse (the field must lie before the line's first blank, or within the
// line for lines read whole).
class SectionReader {
 public:
  SectionReader(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  const ConfigLine& Next(bool wholeLine = false) {
    line_ = ReadConfigLine(text_, pos_, wholeLine);
    return line_;
  }
  bool Field(std::size_t column, std::size_t digits, std::uint32_t& value) const {
    // The field must end within the kept characters, so the character that ended the line is never
    // read as a digit.
    if (line_.atEnd || column + digits > line_.count) return false;
    return ParseHexField(line_.kept, column, digits, value);
  }
  bool NextField(std::size_t column, std::size_t digits, std::uint32_t& value) {
    Next();
    return Field(column, digits, value);
  }
  const ConfigLine& Line() const { return line_; }

 private:
  std::string_view text_;
  std::size_t pos_;
  ConfigLine line_;
};

// A range bound minus the package's offset; false when it leaves the image.
bool ShiftBound(std::uint32_t offset, std::uint32_t& bound) {
  // A 0 bound stays 0, so a 0-0 entry still ends the range table. Otherwise, an offset of
  // 0x80000000 takes 0x80010000 to 0x10000.
  if (bound != 0) {
    if (bound < offset) return false;
    bound -= offset;
  }
  return bound < kImageBytes;
}

}  // namespace

CanResult ReadPackageConfig(const std::string& path, FlashConfig& config, const PackageOutputs& out) {
  namespace r = result;
  config.ResetOptions();
  std::string text;
  if (const CanResult read = ReadWholeFile(path, text); read != r::kOk) return read;
  const std::size_t start = FindSection(text, "[CAN]", 0, true);
  if (start == kNotFound) return r::kConfigError;
  SectionReader in(text, start);
  std::uint32_t value = 0;

  const ConfigLine& protocol = in.Next();
  // Only the line's first letter and the level are checked; the level alone picks the dialect and
  // its options.
  if (protocol.count == 0 || (protocol.kept[0] != 'P' && protocol.kept[0] != 'p') || !in.Field(9, 4, value))
    return r::kConfigError;
  config.ApplyProtocolLevel(value);

  if (!in.NextField(20, 4, value)) return r::kConfigError;
  config.flashSizeKB = static_cast<std::uint16_t>(value);
  // For example, 0x0200 KB gives 524288 bytes.
  if (out.flashBytes) *out.flashBytes = static_cast<std::int32_t>(config.flashSizeKB) * 1024;

  // The pre-message line is read whole because its identifier and eight data bytes are separated
  // by blanks. A byte that is missing or does not parse becomes 0.
  in.Next(true);
  if (!in.Field(17, 4, value)) return r::kConfigError;
  config.preMessage = FlashFrame{};
  config.preMessage.identifier = static_cast<std::uint16_t>(value);
  config.preMessage.length = 8;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t byte = 0;
    config.preMessage.data[i] = in.Field(24 + 5 * i, 2, byte) ? static_cast<std::uint8_t>(byte) : 0;
  }

  if (!in.NextField(13, 4, value)) return r::kConfigError;
  config.requestId = static_cast<std::uint16_t>(value);
  if (!in.NextField(14, 4, value)) return r::kConfigError;
  config.replyId = static_cast<std::uint16_t>(value);
  config.connectCommand = 0x20;
  if (!in.NextField(7, 2, value)) return r::kConfigError;
  config.node = static_cast<std::uint8_t>(value);
  if (!in.NextField(9, 2, value)) return r::kConfigError;
  if (out.extraValue) *out.extraValue = static_cast<std::int32_t>(value);

  // The line is read whole and consumed in both dialects, so the lines after it stay aligned even
  // when the SDO dialect ignores the signature.
  in.Next(true);
  if (!config.useSdoDialect) {
    std::uint8_t signature[6] = {};
    for (int i = 0; i < 6; ++i) {
      if (!in.Field(15 + 5 * i, 2, value)) return r::kConfigError;
      signature[i] = static_cast<std::uint8_t>(value);
    }
    std::memcpy(config.signature, signature, 6);
    ApplySignatureMark(config);
  }

  std::uint32_t offset = 0;
  if (!in.NextField(12, 8, offset)) return r::kConfigError;

  // Ranges until a line that begins with "p", which holds the page size.
  int ranges = 0;
  while (true) {
    const ConfigLine& line = in.Next();
    // Once 20 ranges are stored, the next line is taken as the page-size line, whatever it begins
    // with.
    if (ranges == kMaxRanges || (line.count > 0 && line.kept[0] == 'p')) break;
    std::uint32_t from = 0, to = 0;
    if (!in.Field(11, 8, from) || !in.Field(22, 8, to)) return r::kConfigError;
    // A bound outside the image (or wrapped by the offset) is refused.
    if (!ShiftBound(offset, from) || !ShiftBound(offset, to)) return r::kConfigError;
    config.rangeStart[ranges] = from;
    config.rangeEnd[ranges] = to;
    ++ranges;
  }
  if (!in.Field(7, 4, value)) return r::kConfigError;
  config.pageSize = value;

  std::uint32_t address = 0;
  in.Next();
  // An address that does not parse counts as 0. That sets residentClear and leaves the clear
  // routine file unnamed; the write routine below works the same way.
  config.clearRoutineAddress = in.Field(15, 8, address) ? address : 0;
  config.residentClear = config.clearRoutineAddress == 0;
  if (!config.residentClear) config.clearRoutineFile = path;
  address = 0;
  in.Next();
  config.routineAddress = in.Field(15, 8, address) ? address : 0;
  config.residentWrite = config.routineAddress == 0;
  if (!config.residentWrite) config.writeRoutineFile = path;

  if (!in.NextField(16, 8, value)) return r::kConfigError;
  if (value != 0) config.sprotRoutineFile = path;
  if (out.protectionPresent) *out.protectionPresent = value != 0;
  if (!in.NextField(14, 8, value)) return r::kConfigError;
  if (value != 0) config.protRoutineFile = path;
  // Because this is written after both lines, the caller sees only whether the PROT line's value
  // is non-zero.
  if (out.protectionPresent) *out.protectionPresent = value != 0;

  if (!in.NextField(14, 8, value)) return r::kConfigError;
  config.pageBufferAddress = value;
  if (!in.NextField(14, 8, value)) return r::kConfigError;
  config.pageParameterAddress = value;
  if (!in.NextField(12, 2, value)) return r::kConfigError;
  config.fillByte = static_cast<std::uint8_t>(value);
  config.fillByteSet = 1;
  config.swapPageAddress = 1;

  if (out.signature) std::memcpy(out.signature, config.signature, 6);
  // The flag is set only when the whole section was read, so a failed read leaves it as it was.
  config.preMessagePending = 1;
  return r::kOk;
}

std::int32_t ReadPackageVersion(const std::string& path) {
  std::string text;
  if (ReadWholeFile(path, text) != result::kOk) return -1;
  // Without further search, "[CONFIG]" must be the first header in the text.
  std::size_t pos = FindSection(text, "[CONFIG]", 0, false);
  if (pos == kNotFound) return -1;
  const ConfigLine line = ReadConfigLine(text, pos);
  if (line.count == 0 || line.kept[0] != 'V') return -1;
  std::uint32_t value = 0;
  // Every character after the "V" forms the field, so only 2, 4 or 8 digits give a value: "V0102"
  // gives 258, while "V123" gives 0, as does a bare "V".
  if (!ParseHexField(line.kept, 1, line.count - 1, value)) return -1;
  return static_cast<std::int32_t>(value);
}

}  // namespace burnex
