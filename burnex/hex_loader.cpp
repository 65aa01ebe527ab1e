/*
 * Parses Intel HEX text into either the firmware image or the routine image, reading line by line
 * from the start of the text or of a named package section. Before the first record, PrepareTarget
 * restores only the span that the previous load of that image recorded. Extended-address records
 * set a base and, through ApplyExtendedBase, the address mask and flash type. Each data byte's
 * address is then folded by that mask into an image index. A checksummed end record finishes the
 * load.
 */
#include "burnex/hex_loader.h"

#include <algorithm>
#include <cstring>

#include "burnex/file_names.h"
#include "burnex/hex_field.h"
#include "burnex/package_text.h"
#include "burnex/results.h"

namespace burnex {

namespace {

void PrepareTarget(HexTarget target, const FlashConfig& config, FlashImages& images) {
  images.highestLoadAddress = 0;
  if (target == HexTarget::Firmware) {
    // Firmware bytes that no record supplies take the configured fill byte, or 0xFF when none is
    // set.
    const std::uint8_t fill = config.fillByteSet ? config.fillByte : 0xFF;
    const bool loaded = images.imageMin <= images.imageMax;
    const std::size_t span = loaded ? images.imageMax - images.imageMin + 1 : 0;
    // A fill different from the one the image holds means every byte must be rewritten; the same
    // fill lets only the previous span be restored.
    if (fill != images.firmwareFill) {
      std::memset(images.firmware, fill, kImageBytes);
      images.firmwareFill = fill;
    } else if (loaded) {
      std::memset(images.firmware + images.imageMin, fill, span);
    }
    if (loaded) std::memset(images.used + images.imageMin, 0, span);
    // An empty span is min above max, so the first stored byte sets both.
    images.imageMin = kImageBytes;
    images.imageMax = 0;
  } else {
    if (images.routineMin <= images.routineMax)
      std::memset(images.routine + images.routineMin, 0, images.routineMax - images.routineMin + 1);
    images.routineMin = kImageBytes;
    images.routineMax = 0;
  }
}

// The two address families: bit 31 set folds into 8 MB (23-bit mask), bits
// 20-23 = 0xC fold the 1 MB window at 0xC00000 (20-bit mask). What a mask drops
// must be 0 or the family's prefix; anything else would land where the file
// did not put it.
constexpr std::uint32_t kLinearMask = 0x7FFFFF;
constexpr std::uint32_t kWindowMask = 0xFFFFF;

std::uint64_t FamilyPrefix(std::uint32_t mask) { return mask == kWindowMask ? 0x00C00000u : 0x80000000u; }

// The image address of a data byte at `full`, or false when it lies outside
// its family.
bool FoldAddress(std::uint64_t full, std::uint32_t mask, std::uint32_t& at) {
  // For example, 0x80001234 under the 23-bit mask drops 0x80000000, the linear prefix, and lands
  // at 0x1234. 0x00D00000 under the 20-bit mask drops 0xD00000 and is refused.
  const std::uint64_t dropped = full & ~static_cast<std::uint64_t>(mask);
  if (dropped != 0 && dropped != FamilyPrefix(mask)) return false;
  at = static_cast<std::uint32_t>(full & mask);
  return at < kImageBytes;
}

void ApplyExtendedBase(std::uint32_t base, FlashImages& images) {
  if (base & 0x80000000u) {
    images.addressMask = kLinearMask;
    images.flashType = 2;
  } else {
    images.addressMask = kWindowMask;
    // The flash type changes only for a bit-31 base or the 0xC window; any other base keeps the
    // type an earlier record set.
    if (((base >> 20) & 0xF) == 0xC) images.flashType = 1;
  }
}

}  // namespace

CanResult LoadHexText(std::string_view text, HexTarget target, std::string_view section, const FlashConfig& config,
                      FlashImages& images) {
  namespace r = result;
  images.routineByteCount = 0;
  std::size_t pos = 0;
  if (!section.empty()) {
    // The section is looked up before the images are touched, so a missing section leaves them as
    // they were.
    pos = FindSection(text, section, 0, true);
    if (pos == kNotFound) return r::kHexPrematureEnd;
  }
  PrepareTarget(target, config, images);
  std::uint32_t base = 0;

  while (true) {
    if (pos >= text.size()) return r::kHexPrematureEnd;
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view line = text.substr(pos, end - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    // A carriage return counts toward this length, but fields are read at fixed columns, so it is
    // never parsed.
    if (line.size() > kMaxHexLine) return r::kHexLineTooLong;
    if (line.empty() || line.front() != ':') continue;

    std::uint32_t length = 0, address = 0, type = 0;
    if (!ParseHexField(line, 1, 2, length) || !ParseHexField(line, 3, 4, address) || !ParseHexField(line, 7, 2, type))
      return r::kHexWrongCharacter;
    // This adds the length field of every record, extended-address and end records included, and
    // the total is the byte count that Download sends.
    images.routineByteCount += length;
    std::uint32_t sum = length + (address >> 8) + (address & 0xFF) + type;

    if (type > 0x02 && type != 0x04) return r::kHexWrongType;
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint32_t byte = 0;
      if (!ParseHexField(line, 9 + 2 * i, 2, byte)) return r::kHexWrongCharacter;
      sum += byte;
      // Bytes of extended-address records count toward the checksum but are not stored.
      if (type != 0x00) continue;
      std::uint32_t at = 0;
      if (!FoldAddress(std::uint64_t{base} + address + i, images.addressMask, at)) return r::kHexAddressOutside;
      images.highestLoadAddress = std::max(images.highestLoadAddress, at);
      if (target == HexTarget::Routine) {
        images.routineMin = std::min(images.routineMin, at);
        images.routineMax = std::max(images.routineMax, at);
        images.routine[at] = static_cast<std::uint8_t>(byte);
      } else if (!(config.fillByteSet && byte == config.fillByte)) {
        images.imageMin = std::min(images.imageMin, at);
        images.imageMax = std::max(images.imageMax, at);
        images.firmware[at] = static_cast<std::uint8_t>(byte);
        images.used[at] = 1;
      }
    }
    if (type == 0x02 || type == 0x04) {
      std::uint32_t value = 0;
      if (!ParseHexField(line, 9, 4, value)) return r::kHexWrongCharacter;
      // Type 02 gives a segment base (0x1234 becomes 0x12340). Type 04 gives a linear base: 0x8000
      // becomes 0x80000000 and selects the 23-bit mask, while 0x00C0 becomes 0xC00000, the 1 MB
      // window.
      base = type == 0x02 ? value * 16 : value * 65536;
      ApplyExtendedBase(base, images);
    }
    std::uint32_t checksum = 0;
    if (!ParseHexField(line, 9 + 2 * length, 2, checksum)) return r::kHexWrongCharacter;
    // The checksum is the two's complement of the sum's low byte: a sum of 0x1E3 has low byte 0xE3
    // and needs 0x1D, while a low byte of 0 needs 0.
    if (((0x100 - (sum & 0xFF)) & 0xFF) != checksum) return r::kHexChecksum;
    // Lines after the end record are never read; text that ends before one gives a premature end.
    if (type == 0x01) return r::kOk;
  }
}

CanResult LoadHexFile(const std::string& path, HexTarget target, std::string_view section, const FlashConfig& config,
                      FlashImages& images) {
  // The count is reset before reading, so a file that cannot be opened leaves it at 0.
  images.routineByteCount = 0;
  std::string text;
  if (const CanResult read = ReadWholeFile(path, text); read != result::kOk) return read;
  return LoadHexText(text, target, section, config, images);
}

}  // namespace burnex
