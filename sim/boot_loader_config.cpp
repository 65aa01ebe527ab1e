/*
 * Reads a [boot_loader] section into the BootLoaderConfig it holds by reference, one Key call per
 * line, each returning an empty string on success or the reason the line was refused. Keys other
 * than range, routine and fault are remembered in seen_ so that a second occurrence is refused,
 * while those three may repeat and append or set on every line. The routine and boot_code keys
 * read Intel HEX files relative to the folder and turn them into one contiguous byte image. Finish
 * is called after the last key to check what the section as a whole needs.
 */
#include "sim/boot_loader_config.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "foundation/bounded_file.h"
#include "foundation/numbers.h"
#include "sim/text_values.h"

namespace sim {

namespace {

// The limit Key enforces on range lines; its error text repeats the 20.
constexpr std::size_t kMaxRanges = 20;
// Upper bound for range ends and for the corrupt fault's address: every flash address lies below
// it.
constexpr std::uint32_t kFlashBytes = 0x800000;
// Bounds both the size of a routine file on disk and the span of addresses its data may cover.
constexpr std::size_t kMaxRoutineFileBytes = 64 * 1024;
// Four kinds of routine; a few images each is far past any real loader.
constexpr std::size_t kMaxRoutines = 16;

// Splits on any run of whitespace; a blank value gives an empty vector.
std::vector<std::string> Words(const std::string& value) {
  std::istringstream in(value);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Hexadecimal bytes separated by blanks ("4B 56 31"), at most `most`.
bool HexBytes(const std::string& value, std::size_t most, std::vector<std::uint8_t>& out) {
  // Cleared first, so each call starts from an empty list; an empty value succeeds with no bytes,
  // which is why callers needing an exact count check the size themselves.
  out.clear();
  for (const std::string& word : Words(value)) {
    // A leading "0x" is stripped before one is added, so "4B" and "0x4B" both parse as hexadecimal
    // up to 0xFF; a word after the `most`-th fails the whole value.
    const auto byte = ParseUnsigned("0x" + (word.rfind("0x", 0) == 0 ? word.substr(2) : word), 0xFF);
    if (!byte || out.size() == most) return false;
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return true;
}

// Turns the optional digit value into -1 for a character that is not hexadecimal.
int HexDigit(char c) { return foundation::HexDigit(c) ? *foundation::HexDigit(c) : -1; }

// A routine file in Intel HEX (data, end, extended segment and linear address
// records): its lowest address and its bytes from there on, gaps at 0xFF.
std::string ReadRoutineHex(const std::filesystem::path& file, std::uint32_t& address, std::vector<std::uint8_t>& bytes) {
  std::string content;
  // The file size is checked before any parsing, so a large file is refused whatever it holds.
  switch (foundation::ReadBoundedFile(file, kMaxRoutineFileBytes, content)) {
    case foundation::FileReadResult::kOk: break;
    case foundation::FileReadResult::kTooLarge: return file.string() + " is larger than 64 KiB";
    default: return "cannot read " + file.string();
  }
  std::vector<std::pair<std::uint32_t, std::uint8_t>> data;
  std::uint32_t base = 0;
  int line = 0;
  for (const std::string_view rowText : foundation::SplitRows(content)) {
    std::string row(rowText);
    ++line;
    while (!row.empty() && (row.back() == '\r' || row.back() == ' ')) row.pop_back();
    if (row.empty()) continue;
    const std::string where = file.filename().string() + " line " + std::to_string(line);
    // The shortest record, ":00000001FF", has 11 characters: the colon and ten digits for count,
    // two address bytes, type and checksum; an even length would leave a digit without its pair.
    if (row[0] != ':' || row.size() < 11 || row.size() % 2 == 0) return where + ": not an Intel HEX record";
    std::vector<std::uint8_t> record;
    // Starts after the colon and takes two digits per byte.
    for (std::size_t i = 1; i + 1 < row.size(); i += 2) {
      const int high = HexDigit(row[i]), low = HexDigit(row[i + 1]);
      if (high < 0 || low < 0) return where + ": not an Intel HEX record";
      record.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
    // Every byte including the checksum must add to zero modulo 256, and the count byte must
    // match: a record with count 0x10 holds 0x10 + 5 = 21 bytes.
    if (sum != 0 || record.size() != record[0] + 5u) return where + ": bad length or checksum";
    const std::uint32_t offset = (record[1] << 8) | record[2];
    const std::uint8_t type = record[3];
    // The end-of-file record stops reading; any later lines are ignored.
    if (type == 1) break;
    if (type == 0) {
      // Data bytes start at record[4] and land at base plus the 16-bit offset plus their position.
      for (std::size_t k = 0; k < record[0]; ++k) data.emplace_back(base + offset + static_cast<std::uint32_t>(k), record[4 + k]);
    } else if (type == 2 && record[0] == 2) {
      // Extended segment address: the value times 16, so 0x1000 gives a base of 0x10000.
      base = ((record[4] << 8) | record[5]) << 4;
    } else if (type == 4 && record[0] == 2) {
      // Extended linear address: the upper 16 bits, so 0x0001 also gives 0x10000.
      base = static_cast<std::uint32_t>((record[4] << 8) | record[5]) << 16;
    } else if (type != 3 && type != 5) {
      return where + ": unknown record type";
    }
  }
  if (data.empty()) return file.string() + " holds no data";
  // Pairs compare by address first, so low and high are the lowest and highest addresses.
  auto [low, high] = std::minmax_element(data.begin(), data.end());
  address = low->first;
  // Data from 0x1000 to 0x10FFF spans 0xFFFF, exactly 64 KiB, and passes; one byte more is
  // refused.
  if (high->first - address >= kMaxRoutineFileBytes) return file.string() + " spans more than 64 KiB";
  bytes.assign(high->first - address + 1, 0xFF);
  // Addresses not written stay 0xFF; when two records write one address, the later one wins.
  for (const auto& [a, b] : data) bytes[a - address] = b;
  return {};
}

// On failure `out` is left as it was and the message names only the upper bound.
std::string Number(const std::string& value, std::uint32_t max, std::uint32_t& out) {
  const auto v = ParseUnsigned(value, max);
  if (!v) return "expected a number up to " + std::to_string(max);
  out = *v;
  return {};
}

}  // namespace

// Splits the spec at its first '='; without one the argument is empty.
std::string BootLoaderSectionReader::Fault(const std::string& spec) {
  BootLoaderFaults& f = config_.faults;
  const std::size_t equals = spec.find('=');
  const std::string name = spec.substr(0, equals);
  const std::string arg = equals == std::string::npos ? std::string() : spec.substr(equals + 1);
  const struct Flag {
    const char* name;
    bool BootLoaderFaults::*flag;
  } flags[] = {{"refuse_password", &BootLoaderFaults::refusePassword},
               {"wrong_signature", &BootLoaderFaults::wrongSignature},
               {"wrong_node", &BootLoaderFaults::wrongNode},
               {"wrong_identifier", &BootLoaderFaults::wrongIdentifier},
               {"skip_upload_sequence", &BootLoaderFaults::skipUploadSequence},
               {"repeat_upload_sequence", &BootLoaderFaults::repeatUploadSequence},
               {"first_upload_segment_80", &BootLoaderFaults::firstUploadSegment80},
               {"early_last_segment", &BootLoaderFaults::earlyLastSegment},
               {"wrong_upload_crc", &BootLoaderFaults::wrongUploadCrc},
               {"refuse_download_crc", &BootLoaderFaults::refuseDownloadCrc},
               {"end_frame_80", &BootLoaderFaults::endFrame80},
               {"word_sum_off_by_one", &BootLoaderFaults::wordSumOffByOne},
               {"write_status_zero", &BootLoaderFaults::writeStatusZero},
               {"stray_duplicate", &BootLoaderFaults::strayDuplicate},
               {"lose_one_upload_segment", &BootLoaderFaults::loseOneUploadSegment}};
  // Flag faults are matched first and take no value; each maps by member pointer onto its bool in
  // the faults.
  for (const Flag& flag : flags) {
    if (name != flag.name) continue;
    if (!arg.empty()) return "fault " + name + " takes no value";
    f.*(flag.flag) = true;
    return {};
  }
  std::uint32_t v = 0;
  // Both take a sub-index, or a command byte, up to 0xFF, and share one parse.
  if (name == "silent" || name == "abort") {
    if (const std::string why = Number(arg, 0xFF, v); !why.empty()) return "fault " + name + ": " + why;
    (name == "silent" ? f.silentSub : f.abortSub) = static_cast<int>(v);
    return {};
  }
  if (name == "corrupt") {
    // The address must lie inside the 8 MB flash.
    if (const std::string why = Number(arg, kFlashBytes - 1, v); !why.empty()) return "fault corrupt: " + why;
    f.corruptAddress = static_cast<int>(v);
    return {};
  }
  if (name == "power_on_delay") {
    // Up to 60000 ms, the same bound as the late fault's delay.
    if (const std::string why = Number(arg, 60000, v); !why.empty()) return "fault power_on_delay: " + why;
    f.powerOnDelayMs = static_cast<int>(v);
    return {};
  }
  if (name == "ignored_boot_headers") {
    if (const std::string why = Number(arg, 255, v); !why.empty()) return "fault ignored_boot_headers: " + why;
    f.ignoredBootHeaders = static_cast<int>(v);
    return {};
  }
  // Split at the first colon: late=0x13:3000 sets lateSub to 0x13 and lateMs to 3000.
  if (name == "late") {  // late=SUB:MS
    const std::size_t colon = arg.find(':');
    std::uint32_t ms = 0;
    if (colon == std::string::npos || !Number(arg.substr(0, colon), 0xFF, v).empty() ||
        !Number(arg.substr(colon + 1), 60000, ms).empty())
      return "fault late: expected SUB:MS, such as late=0x13:3000";
    f.lateSub = static_cast<int>(v);
    f.lateMs = static_cast<int>(ms);
    return {};
  }
  return "unknown fault \"" + name + "\"";
}

std::string BootLoaderSectionReader::Key(const std::string& key, const std::string& value) {
  // Repeatable keys skip the duplicate check; every other key may appear once.
  const bool repeatable = key == "range" || key == "routine" || key == "fault";
  if (!repeatable) {
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return "key \"" + key + "\" appears twice in [boot_loader]";
    seen_.push_back(key);
  }
  BootLoaderConfig& c = config_;
  std::uint32_t v = 0;
  std::string why;
  // Sets v and why; it returns true only when the value parsed and lies in [min, max], so each
  // caller returns why, which is empty on success.
  auto number = [&](std::uint32_t min, std::uint32_t max) {
    why = Number(value, max, v);
    if (why.empty() && v < min) why = "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
    return why.empty();
  };
  std::vector<std::uint8_t> bytes;
  if (key == "level") {
    // The index stored is the level number: 0 for the command dialect and 1 to 4 for P01 to P04.
    static const char* const levels[] = {"command", "P01", "P02", "P03", "P04"};
    for (int level = 0; level < 5; ++level)
      if (value == levels[level]) {
        c.level = level;
        return {};
      }
    return "expected command, P01, P02, P03 or P04";
  }
  if (key == "node") {
    // Recorded so that Finish can insist on a node.
    if (number(1, 127)) c.node = static_cast<std::uint8_t>(v), nodeGiven_ = true;
    return why;
  }
  if (key == "command_request_id" || key == "command_reply_id") {
    if (number(1, 0x7FF)) (key == "command_request_id" ? c.commandRequestId : c.commandReplyId) = static_cast<std::uint16_t>(v);
    return why;
  }
  if (key == "signature") {
    // HexBytes refuses a seventh byte, and the size check refuses fewer than six.
    if (!HexBytes(value, 6, bytes) || bytes.size() != 6) return "expected six hexadecimal bytes";
    std::copy(bytes.begin(), bytes.end(), c.signature.begin());
    return {};
  }
  if (key == "boot_version" || key == "extended_text") {
    // Limits count characters of the raw value, which is stored unchanged.
    const std::size_t most = key == "boot_version" ? 4 : 16;
    if (value.size() > most) return "longer than " + std::to_string(most) + " characters";
    (key == "boot_version" ? c.bootVersion : c.extendedText) = value;
    return {};
  }
  if (key == "password") {
    // "default": the profile data's BootPassword, as the flash library sends it.
    if (value.size() > 7) return "longer than 7 characters";
    // "default" becomes the empty string, which the config reads as the profile's password.
    c.password = value == "default" ? std::string() : value;
    return {};
  }
  if (key == "alive_status" || key == "alive_extra") {
    if (number(0, 0xFF)) (key == "alive_status" ? c.aliveStatus : c.aliveExtra) = static_cast<std::uint8_t>(v);
    return why;
  }
  if (key == "range") {  // FROM-TO, inclusive
    const std::size_t dash = value.find('-');
    std::uint32_t from = 0, to = 0;
    // Both ends are trimmed, so "0x8000 - 0xFFFF" parses, and both must lie in the flash, with TO
    // not below FROM.
    if (dash == std::string::npos || !Number(std::string(Trim(value.substr(0, dash))), kFlashBytes - 1, from).empty() ||
        !Number(std::string(Trim(value.substr(dash + 1))), kFlashBytes - 1, to).empty() || to < from)
      return "expected FROM-TO inside the 8 MB flash, such as 0x8000-0xFFFF";
    // Checked after parsing, so a malformed 21st range reports its format first.
    if (c.ranges.size() == kMaxRanges) return "more than 20 ranges";
    c.ranges.push_back({from, to});
    return {};
  }
  if (key == "erase_value") {
    if (number(0, 0xFF)) c.eraseValue = static_cast<std::uint8_t>(v);
    return why;
  }
  if (key == "page_size") {
    if (number(1, 65535)) c.pageSize = v;
    return why;
  }
  if (key == "page_buffer" || key == "page_parameter") {
    // The minimum is 0, so only a value that does not parse is refused.
    if (number(0, 0xFFFFFFFF)) (key == "page_buffer" ? c.pageBufferAddress : c.pageParameterAddress) = v;
    return why;
  }
  if (key == "flash_size_kb") {
    if (number(1, 0xFFFF)) c.flashSizeKB = static_cast<std::uint16_t>(v);
    return why;
  }
  // The four yes/no keys share one parse; the nested conditional picks the member to set.
  if (key == "page_address_swap" || key == "boot_rom" || key == "boot_code_word_swap" || key == "start_in_boot_loader") {
    const auto yes = ParseYesNo(value);
    if (!yes) return "expected yes or no";
    (key == "page_address_swap" ? c.swapPageAddress
     : key == "boot_rom"        ? c.bootRom
     : key == "boot_code_word_swap" ? c.bootCodeWordSwap
                                    : c.startInBootLoader) = *yes;
    return {};
  }
  if (key == "boot_code") {  // the HEX file the boot ROM expects
    std::uint32_t address = 0;
    if (const std::string bad = ReadRoutineHex(std::filesystem::path(folder_) / value, address, c.bootCode); !bad.empty())
      return bad;
    // The image is flattened from its lowest address, so that address must be 0; 2040 bytes is 255
    // frames of eight bytes.
    if (address != 0) return "the boot code must start at address 0";
    if (c.bootCode.size() > 255 * 8) return "a boot code holds at most 2040 bytes";
    // Giving a boot code turns on the boot ROM even without a boot_rom line.
    c.bootRom = true;
    return {};
  }
  if (key == "boot_rom_start_ms" || key == "reply_delay_ms") {
    if (number(0, 60000)) (key == "reply_delay_ms" ? c.replyDelayMs : c.bootRomStartMs) = static_cast<int>(v);
    return why;
  }
  // The first word is the identifier up to 0x7FF; the rest are rejoined and read as up to 8 hex
  // bytes, so "0x123 01 02" sends two bytes and an identifier alone sends none.
  if (key == "pre_message") {  // ID BYTES...
    const std::vector<std::string> words = Words(value);
    std::uint32_t id = 0;
    if (words.empty() || !Number(words[0], 0x7FF, id).empty()) return "expected an identifier and data bytes";
    std::string rest;
    for (std::size_t i = 1; i < words.size(); ++i) rest += words[i] + " ";
    if (!HexBytes(rest, 8, c.preMessageData)) return "expected an identifier and up to 8 hexadecimal bytes";
    c.hasPreMessage = true;
    c.preMessageId = static_cast<std::uint16_t>(id);
    return {};
  }
  if (key == "routine") {  // KIND FILE
    const std::vector<std::string> words = Words(value);
    static const std::pair<const char*, BootRoutineImage::Kind> kinds[] = {
        {"clear", BootRoutineImage::Clear}, {"write", BootRoutineImage::Write},
        {"prot", BootRoutineImage::Prot},   {"sprot", BootRoutineImage::Sprot}};
    BootRoutineImage routine;
    bool known = false;
    // The kind is set through the comma expression only when the first word names one of the four.
    for (const auto& [name, kind] : kinds)
      if (!words.empty() && words[0] == name) routine.kind = kind, known = true;
    if (!known || words.size() != 2) return "expected clear, write, prot or sprot and a HEX file";
    // The count limit is checked before the file is read.
    if (c.routines.size() >= kMaxRoutines) return "more than " + std::to_string(kMaxRoutines) + " routines";
    if (const std::string bad = ReadRoutineHex(std::filesystem::path(folder_) / words[1], routine.address, routine.bytes);
        !bad.empty())
      return bad;
    c.routines.push_back(std::move(routine));
    return {};
  }
  if (key == "fault") return Fault(value);
  return "unknown key \"" + key + "\" in [boot_loader]";
}

// A section with no node line, or no range line, is refused here, as Key cannot see what is
// absent.
std::string BootLoaderSectionReader::Finish() {
  if (!nodeGiven_) return "[boot_loader] needs node";
  if (config_.ranges.empty()) return "[boot_loader] needs at least one range";
  return {};
}

}  // namespace sim
