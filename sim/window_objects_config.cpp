/*
 * Reads the description file's [tester], [logbook], [accelerator], [memory] and [tpdo] sections
 * into a WindowObjects. ReadWindowObjectsSection walks the rows and passes each known key to a
 * reader that splits the value with QuotedWords. Each reader returns "" on success or a reason.
 * The first reason ends the read, prefixed with the key, and *line keeps that row's line. Rows add
 * to lists or overwrite single values, so a later limits or tpdoN row replaces an earlier one.
 */
#include "sim/window_objects_config.h"

#include <string_view>

#include "sim/text_values.h"

namespace sim {

namespace {

// The tester item list, the logbook and a tester item name are each capped at 255.
constexpr std::size_t kMaxTesterItems = 255;
constexpr std::size_t kMaxLogbookEntries = 255;
constexpr std::size_t kMaxTextLength = 255;

// The split is at the first '=', so "name=A=B" gives key "name" and value "A=B"; a word without
// '=' fails.
bool Split(const std::string& word, std::string& key, std::string& value) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  key = word.substr(0, equals);
  value = word.substr(equals + 1);
  return true;
}

// Reads with ParseUnsigned bounded by max, then narrows to T; `out` is left untouched on failure.
template <typename T>
bool Number(const std::string& text, T& out, std::uint32_t max) {
  const std::optional<std::uint32_t> n = ParseUnsigned(text, max);
  if (!n) return false;
  out = static_cast<T>(*n);
  return true;
}

// A magnitude of 128 is allowed only with a minus, so "-128" is read and "128" is refused.
bool Signed8(const std::string& text, std::int8_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::optional<std::uint32_t> n = ParseUnsigned(negative ? std::string_view(text).substr(1) : text, 128);
  if (!n || (!negative && *n > 127)) return false;
  out = static_cast<std::int8_t>(negative ? -static_cast<int>(*n) : static_cast<int>(*n));
  return true;
}

// The first word must be a non-zero index. Later words are the bare word hidden or key=value
// pairs, and a repeated key overwrites the earlier value.
std::string ReadItem(const std::string& value, TesterItemConfig& item) {
  const std::vector<std::string> words = QuotedWords(value);
  if (words.empty() || !Number(words[0], item.index, 0xFFFF) || item.index == 0)
    return "expected an object index such as 0x3250 first";
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "hidden") {
      item.hidden = true;
      continue;
    }
    std::string k, v;
    if (!Split(words[i], k, v)) return "unknown word \"" + words[i] + "\"";
    bool ok = true;
    if (k == "code") ok = Number(v, item.code, 0xFF);
    else if (k == "class") ok = Number(v, item.itemClass, 0xFF);
    else if (k == "unit") ok = Number(v, item.unit, 0xFF);
    else if (k == "scale") ok = Number(v, item.scale, 0xFFFF);
    else if (k == "value") ok = Number(v, item.value, 0xFFFFFFFF);
    else if (k == "step") ok = Number(v, item.step, 0xFFFFFFFF);
    else if (k == "config") ok = Number(v, item.configuration, 0xFFFFFFFF);
    else if (k == "name") {
      // A name of 1 to 255 characters is accepted; a refused name is still stored, but the refusal
      // ends the read.
      ok = !v.empty() && v.size() <= kMaxTextLength;
      item.name = v;
    } else if (k == "wave") {
      std::string why;
      // A wave that does not parse returns ParseWaveform's reason after "wave: ".
      item.wave = ParseWaveform(v, &why);
      if (!item.wave) return "wave: " + why;
    }
    else return "unknown key \"" + k + "\" (code, class, unit, scale, value, step, config, name, hidden, wave)";
    if (!ok) return "bad value for " + k;
  }
  return {};
}

// For example, "101 3 -20 1500" gives code 101, 3 repetitions, temperature -20 and hour 1500.
std::string ReadEntry(const std::string& value, LogbookEntryConfig& entry) {
  const std::vector<std::string> words = QuotedWords(value);
  if (words.size() != 4 || !Number(words[0], entry.code, 0xFFFF) || !Number(words[1], entry.repetitions, 0xFFFF) ||
      !Signed8(words[2], entry.temperature) || !Number(words[3], entry.hour, 0xFFFF))
    return "expected CODE REPETITIONS TEMPERATURE HOUR";
  return {};
}

std::string ReadFour(const std::string& value, std::array<std::uint8_t, 4>& out) {
  const std::vector<std::string> words = QuotedWords(value);
  if (words.size() != 4) return "expected four bytes";
  for (std::size_t i = 0; i < 4; ++i)
    if (!Number(words[i], out[i], 0xFF)) return "expected four bytes";
  return {};
}

std::string ReadWord(const std::string& value, std::map<std::uint16_t, std::uint16_t>& into) {
  const std::vector<std::string> words = QuotedWords(value);
  std::uint16_t address = 0, word = 0;
  if (words.size() != 2 || !Number(words[0], address, 0xFFFF) || !Number(words[1], word, 0xFFFF))
    return "expected ADDRESS VALUE (16-bit each)";
  // A repeated address keeps the last value given.
  into[address] = word;
  return {};
}

// "0x3250.3:16" or "ram:0x1234:16".
std::string ReadMapEntry(const std::string& text, TpdoEntryConfig& entry) {
  std::string_view rest = text;
  if (rest.starts_with("ram:")) {
    entry.ram = true;
    rest.remove_prefix(4);
  }
  // The bit count is taken after the last colon, so "ram:0x1234:16" gives 16 bits and leaves
  // 0x1234 as the address.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return "expected OBJ.SUB:BITS or ram:ADDRESS:BITS";
  if (!Number(std::string(rest.substr(colon + 1)), entry.bits, 64) || entry.bits == 0) return "bits must be 1-64";
  std::string_view object = rest.substr(0, colon);
  const std::size_t dot = object.find('.');
  if (entry.ram && dot != std::string_view::npos) return "a RAM cell has no sub-index";
  // Without a dot the whole text is the index and the sub-index stays 0, so "0x3250:16" maps
  // sub-index 0.
  if (!Number(std::string(object.substr(0, dot)), entry.index, 0xFFFF)) return "bad object or address";
  if (dot != std::string_view::npos && !Number(std::string(object.substr(dot + 1)), entry.sub, 0xFF))
    return "bad sub-index";
  return {};
}

// Keys not given keep TpdoConfig's defaults, because the caller passes a fresh config.
std::string ReadTpdo(const std::string& value, TpdoConfig& tpdo) {
  for (const std::string& word : QuotedWords(value)) {
    std::string k, v;
    if (!Split(word, k, v)) return "unknown word \"" + word + "\"";
    bool ok = true;
    if (k == "cob") ok = Number(v, tpdo.cobId, 0x7FF);
    else if (k == "type") ok = Number(v, tpdo.transType, 0xFF);
    else if (k == "event") ok = Number(v, tpdo.eventTimer, 0xFFFF);
    else if (k == "inhibit") ok = Number(v, tpdo.inhibit, 0xFFFF);
    else if (k == "highest") ok = Number(v, tpdo.highest, 6) && tpdo.highest >= 2;
    else if (k == "valid") {
      const std::optional<bool> yes = ParseYesNo(v);
      ok = yes.has_value();
      // A value ParseYesNo does not read leaves valid false and fails the row.
      tpdo.valid = yes.value_or(false);
    } else if (k == "map") {
      // A map= value replaces any earlier mapping.
      tpdo.mapping.clear();
      std::size_t bits = 0;
      // The loop runs until `from` passes the end, so an empty value or a trailing comma yields an
      // empty entry, which ReadMapEntry refuses.
      for (std::size_t from = 0; from <= v.size();) {
        std::size_t comma = v.find(',', from);
        if (comma == std::string::npos) comma = v.size();
        TpdoEntryConfig entry;
        const std::string why = ReadMapEntry(v.substr(from, comma - from), entry);
        if (!why.empty()) return why;
        bits += entry.bits;
        tpdo.mapping.push_back(entry);
        from = comma + 1;
      }
      // Four 16-bit entries fit; a fifth makes 80 bits and is refused.
      ok = bits <= 64;
    } else {
      return "unknown key \"" + k + "\" (cob, type, event, inhibit, highest, valid, map)";
    }
    if (!ok) return "bad value for " + k;
  }
  return {};
}

}  // namespace

bool IsWindowObjectsSection(const std::string& name) {
  return name == "tester" || name == "logbook" || name == "accelerator" || name == "memory" || name == "tpdo";
}

std::string ReadWindowObjectsSection(const std::string& name, const std::vector<ConfigRow>& rows, WindowObjects& into,
                                     int* line) {
  for (const ConfigRow& row : rows) {
    // The line is set before each row is read, so a failure reports its own row.
    if (line) *line = row.line;
    std::string why;
    if (name == "tester" && row.key == "item") {
      // The count is checked before parsing, so the 256th item is refused.
      if (into.testerItems.size() >= kMaxTesterItems) return "more than 255 tester items";
      TesterItemConfig item;
      why = ReadItem(row.value, item);
      if (why.empty()) into.testerItems.push_back(item);
    } else if (name == "logbook" && row.key == "entry") {
      if (into.logbook.size() >= kMaxLogbookEntries) return "more than 255 logbook entries";
      LogbookEntryConfig entry;
      why = ReadEntry(row.value, entry);
      if (why.empty()) into.logbook.push_back(entry);
    } else if (name == "accelerator" && row.key == "state") {
      // "unavailable" stores 0, and "6" or "3" store that digit.
      if (row.value == "unavailable") into.accelerator.state = 0;
      else if (row.value == "6" || row.value == "3") into.accelerator.state = static_cast<std::uint8_t>(row.value[0] - '0');
      else why = "expected unavailable, 6 or 3";
    } else if (name == "accelerator" && row.key == "limits") {
      why = ReadFour(row.value, into.accelerator.limits);
    } else if (name == "accelerator" && row.key == "acquired") {
      why = ReadFour(row.value, into.accelerator.acquired);
    } else if (name == "memory" && (row.key == "ram" || row.key == "eeprom")) {
      why = ReadWord(row.value, row.key == "ram" ? into.ram : into.eeprom);
    } else if (name == "tpdo" && row.key.size() == 5 && row.key.starts_with("tpdo") && row.key[4] >= '1' &&
               row.key[4] <= '4') {
      TpdoConfig tpdo;
      why = ReadTpdo(row.value, tpdo);
      // A later row for the same TPDO replaces the whole earlier configuration.
      if (why.empty()) into.tpdos[static_cast<std::size_t>(row.key[4] - '1')] = tpdo;
    } else {
      // A key that is unknown or belongs to another section ends the read.
      return "unknown key \"" + row.key + "\" in [" + name + "]";
    }
    if (!why.empty()) return row.key + ": " + why;
  }
  return {};
}

}  // namespace sim
