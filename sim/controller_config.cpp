/*
 * Loads a controller description file into a ControllerConfig. ReadSections reads the size-capped
 * file and splits it into bracketed sections of key = value entries, each tagged with its row
 * number. LoadControllerFile then looks up each section by name in kSections, or tries it as a
 * window-objects section, and passes it to that section's reader. Most readers build a table of
 * small KeyReader closures that write straight into the config being filled, and ReadKeys matches
 * each entry to one of them. Every failure goes through Errors, so the first problem ends the load
 * with "FILE:LINE: reason". CheckControllerConfig runs last, and the caller's config is replaced
 * only when everything passed.
 */
#include "sim/controller_config.h"

#include <functional>
#include <set>
#include <string_view>

#include "core/can/can_types.h"
#include "foundation/bounded_file.h"
#include "sim/text_values.h"

namespace sim {

namespace {

// 1 << 20 is 1048576 bytes, the 1 MiB named in the kTooLarge message.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Checked on the raw row before trimming, so leading and trailing blanks count towards the limit.
constexpr std::size_t kMaxRowLength = 1999;
// The same cap applies to the controller name, the customer-protocol signature, alarm texts and
// text objects.
constexpr std::size_t kMaxTextLength = 255;  // the PC takes the low byte of a text's size

// One key = value row: both sides trimmed, one pair of surrounding double quotes removed from the
// value, and the 1-based row number kept for messages.
struct Entry {
  std::string key;
  std::string value;
  int line = 0;
};

// A bracketed header and the entries that follow it up to the next header; line is the header's
// row, used for errors about the section as a whole.
struct Section {
  std::string name;
  int line = 0;
  std::vector<Entry> entries;
};

// "FILE:LINE: reason" collected by every reader below.
class Errors {
 public:
  // An empty path is reported as "controller"; a null out drops the messages, but each call still
  // returns false.
  Errors(const std::filesystem::path& file, std::string* out) : file_(file.string()), out_(out) {}
  bool At(int line, const std::string& why) {
    if (out_) *out_ = (file_.empty() ? std::string("controller") : file_) + (line > 0 ? ":" + std::to_string(line) : "") + ": " + why;
    return false;
  }

 private:
  std::string file_;
  std::string* out_;
};

// Fills sections in file order; on the first bad row it stops and reports that row.
bool ReadSections(const std::filesystem::path& file, std::vector<Section>& sections, Errors& errors) {
  std::string content;
  switch (foundation::ReadBoundedFile(file, kMaxFileBytes, content)) {
    case foundation::FileReadResult::kOk: break;
    case foundation::FileReadResult::kNotRegular: return errors.At(0, "is not a regular file");
    case foundation::FileReadResult::kTooLarge: return errors.At(0, "larger than 1 MiB");
    case foundation::FileReadResult::kCannotOpen: return errors.At(0, "cannot be opened");
  }

  std::set<std::string> seen;
  int line = 0;
  // position becomes end + 1, so a last row without a newline is still read, and a trailing
  // newline adds no empty row.
  for (std::size_t position = 0; position < content.size();) {
    std::size_t end = content.find('\n', position);
    if (end == std::string::npos) end = content.size();
    std::string_view row(content.data() + position, end - position);
    position = end + 1;
    // Blank and comment rows are counted too, so reported numbers match the file as shown in an
    // editor.
    ++line;
    if (row.size() > kMaxRowLength) return errors.At(line, "row longer than 1999 characters");
    row = Trim(row);
    // A comment marker counts only as the first character of a trimmed row; a ';' or '#' inside a
    // value is kept.
    if (row.empty() || row.front() == ';' || row.front() == '#') continue;
    if (row.front() == '[') {
      // Both "[]" and "[controller" are refused; size < 3 requires at least one character between
      // the brackets.
      if (row.back() != ']' || row.size() < 3) return errors.At(line, "expected a section name such as [controller]");
      const std::string name(row.substr(1, row.size() - 2));
      if (!seen.insert(name).second) return errors.At(line, "section [" + name + "] appears twice");
      sections.push_back({name, line, {}});
      continue;
    }
    // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c".
    const std::size_t equals = row.find('=');
    if (equals == std::string_view::npos) return errors.At(line, "expected key = value");
    if (sections.empty()) return errors.At(line, "a key before the first section");
    std::string_view value = Trim(row.substr(equals + 1));
    // Only a value that both starts and ends with a quote is unwrapped: "\"FORWARD\"" becomes
    // FORWARD, while "text \"FORWARD\"" stays as written for ReadObjectValue.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    sections.back().entries.push_back({std::string(Trim(row.substr(0, equals))), std::string(value), line});
  }
  // A file holding only blanks and comments is refused, reported at its last row.
  if (sections.empty()) return errors.At(line, "holds no section");
  return true;
}

// The keys of one section: each a function that takes the value and says
// what is wrong with it ("" when it is fine).
using KeyReader = std::function<std::string(const std::string& value)>;
using KeyTable = std::vector<std::pair<std::string, KeyReader>>;

// Looks each entry's key up in the table, refuses unknown and (unless repeatable) repeated keys,
// then runs the key's reader. It stops at the first bad entry; entries before it have already
// written into the config, which is why LoadControllerFile fills a local copy.
bool ReadKeys(const Section& section, const KeyTable& keys, Errors& errors, bool repeatable = false) {
  std::set<std::string> seen;
  for (const Entry& entry : section.entries) {
    const KeyReader* reader = nullptr;
    for (const auto& [name, read] : keys)
      if (name == entry.key) reader = &read;
    if (!reader) return errors.At(entry.line, "unknown key \"" + entry.key + "\" in [" + section.name + "]");
    if (!repeatable && !seen.insert(entry.key).second)
      return errors.At(entry.line, "key \"" + entry.key + "\" appears twice in [" + section.name + "]");
    const std::string why = (*reader)(entry.value);
    if (!why.empty()) return errors.At(entry.line, entry.key + ": " + why);
  }
  return true;
}

// The closure holds a reference to out, so the target must outlive the table; the tables here live
// only for one ReadKeys call. max is passed as ParseUnsigned's bound, and the callers choose max
// to fit T, such as 0xFF for the uint8_t scales.
template <typename T>
KeyReader Number(T& out, std::uint32_t min, std::uint32_t max) {
  return [&out, min, max](const std::string& value) -> std::string {
    const std::optional<std::uint32_t> v = ParseUnsigned(value, max);
    // A value below min gets the same message: node = 0 gives "expected a number from 1 to 127".
    if (!v || *v < min)
      return "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
    out = static_cast<T>(*v);
    return {};
  };
}

// Empty text is allowed here; only the length is checked.
KeyReader Text(std::string& out) {
  return [&out](const std::string& value) -> std::string {
    if (value.size() > kMaxTextLength) return "longer than 255 characters";
    out = value;
    return {};
  };
}

KeyReader YesNo(bool& out) {
  return [&out](const std::string& value) -> std::string {
    const std::optional<bool> v = ParseYesNo(value);
    if (!v) return "expected yes or no";
    out = *v;
    return {};
  };
}

// Matching is exact and case-sensitive. The list of names for the message is built during the same
// loop, so a miss on addressing = x reports "expected one of maker, canopen".
template <typename E>
KeyReader Choice(E& out, std::vector<std::pair<const char*, E>> choices) {
  return [&out, choices](const std::string& value) -> std::string {
    std::string names;
    for (const auto& [name, choice] : choices) {
      if (value == name) {
        out = choice;
        return {};
      }
      names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return "expected one of " + names;
  };
}

KeyReader Probe(ProbeAnswer& out) {
  return Choice(out, {{"value", ProbeAnswer::Value}, {"abort", ProbeAnswer::Abort}, {"silent", ProbeAnswer::Silent}});
}

// Only single-key ranges are checked here; combinations such as node 1-31 under maker addressing,
// and the exact set of bit rates, are left to CheckControllerConfig.
bool ReadController(const Section& s, ControllerConfig& c, Errors& e) {
  return ReadKeys(s,
                  {{"name", Text(c.name)},
                   {"node", Number(c.node, 1, 127)},
                   {"sub_node", Number(c.subNode, 0, 3)},
                   {"addressing", Choice(c.addressing, {{"maker", Addressing::Maker}, {"canopen", Addressing::CanOpen}})},
                   {"bit_rate", Number(c.bitRate, 1, 1000000)},
                   {"profile", Text(c.profile)}},
                  e);
}

bool ReadIdentification(const Section& s, ControllerConfig& c, Errors& e) {
  // The list is cleared first and then split on commas: "120, 0, 121" gives {120, 0, 121}. A
  // trailing comma ends the loop without a further code, so "120," is accepted as one code.
  KeyReader alarmCycle = [&c](const std::string& value) -> std::string {
    c.alarmCycle.clear();
    std::string_view rest(value);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const auto code = ParseUnsigned(Trim(rest.substr(0, comma)), 0xFFFF);
      // The size test comes before push_back, so a 17th code is refused.
      if (!code || c.alarmCycle.size() == 16) return "expected 1 to 16 alarm codes (0-65535) such as 120, 0, 121";
      c.alarmCycle.push_back(static_cast<std::uint16_t>(*code));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // An empty value never enters the loop, so it is caught here.
    if (c.alarmCycle.empty()) return "expected 1 to 16 alarm codes (0-65535) such as 120, 0, 121";
    return {};
  };
  return ReadKeys(s,
                  {{"release", Number(c.release, 0, 0xFFFF)},
                   {"capabilities", Number(c.capabilities, 0, 0xFFFF)},
                   {"voltage", Number(c.nominalVoltage, 0, 0xFFFF)},
                   {"current", Number(c.nominalCurrent, 0, 0xFFFF)},
                   {"voltage_scale", Number(c.voltageScale, 0, 0xFF)},
                   {"current_scale", Number(c.currentScale, 0, 0xFF)},
                   {"hour_meter", Number(c.hourMeter, 0, 0xFFFF)},
                   {"alarm", Number(c.alarm, 0, 0xFFFF)},
                   {"alarm_cycle", alarmCycle},
                   {"alarm_step_s", Number(c.alarmStepSeconds, 1, 3600)}},
                  e);
}

// Each key is an alarm code and each value its text. Code 0 and empty texts are refused, unlike
// Text(); a repeated code is found by the map's emplace.
bool ReadAlarmTexts(const Section& s, ControllerConfig& c, Errors& e) {
  for (const Entry& entry : s.entries) {
    const std::optional<std::uint32_t> code = ParseUnsigned(entry.key, 0xFFFF);
    if (!code || *code == 0) return e.At(entry.line, "unknown key \"" + entry.key + "\" in [alarm_texts] (an alarm code 1-65535)");
    if (entry.value.empty() || entry.value.size() > kMaxTextLength) return e.At(entry.line, "a text of 1 to 255 characters");
    if (!c.alarmTexts.emplace(static_cast<std::uint16_t>(*code), entry.value).second)
      return e.At(entry.line, "alarm " + entry.key + " appears twice");
  }
  return true;
}

bool ReadHandshake(const Section& s, ControllerConfig& c, Errors& e) {
  // Splits at the first comma; without a comma, second stays unset and the value is refused.
  KeyReader challenge = [&c](const std::string& value) -> std::string {
    const std::size_t comma = value.find(',');
    const auto first = ParseUnsigned(Trim(std::string_view(value).substr(0, comma)), 0xFFFF);
    const auto second =
        comma == std::string::npos ? std::nullopt : ParseUnsigned(Trim(std::string_view(value).substr(comma + 1)), 0xFFFF);
    if (!first || !second) return "expected two 16-bit words such as 0x1234, 0xABCD";
    // Setting the optional is what makes the challenge words fixed.
    c.challenge = std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*second)};
    return {};
  };
  return ReadKeys(s, {{"access_required", YesNo(c.accessRequired)}, {"challenge", challenge}}, e);
}

bool ReadProbes(const Section& s, ControllerConfig& c, Errors& e) {
  return ReadKeys(s,
                  {{"motor_tuning", Probe(c.motorTuning)},
                   {"sensor_teaching", Probe(c.sensorTeaching)},
                   {"torque_map", Probe(c.torqueMap)},
                   {"calibration_menu", Probe(c.calibrationMenu)}},
                  e);
}

bool ReadScan(const Section& s, ControllerConfig& c, Errors& e) {
  return ReadKeys(s,
                  {{"answer", Choice(c.scan, {{"maker", ScanAnswer::Maker},
                                              {"foreign", ScanAnswer::Foreign},
                                              {"alternate", ScanAnswer::Alternate},
                                              {"alternate_silent", ScanAnswer::AlternateSilent},
                                              {"silent", ScanAnswer::Silent}})},
                   {"status_frames", YesNo(c.statusFrames)}},
                  e);
}

// emplace resets the struct to its defaults, so the section alone turns the protocol on (version
// 3), and its keys override single fields.
bool ReadCustomerProtocol(const Section& s, ControllerConfig& c, Errors& e) {
  CustomerProtocol& p = c.customerProtocol.emplace();
  return ReadKeys(s,
                  {{"version", Number(p.version, 0, 0xFFFFFFFF)},
                   {"location", Number(p.location, 0, 0xFFFFFFFF)},
                   {"size", Number(p.size, 0, 0xFFFFFFFF)},
                   {"signature", Text(p.signature)},
                   {"parameter_version", Number(p.parameterVersion, 0, 0xFFFFFFFF)},
                   {"eeprom_version", Number(p.eepromVersion, 0, 0xFFFFFFFF)},
                   {"filter_index", Number(p.filterIndex, 0, 0xFFFF)}},
                  e);
}

bool ReadAddressMove(const Section& s, ControllerConfig& c, Errors& e) {
  // An explicit value: clang 14 rejects emplace() of a nested struct with member initialisers.
  ControllerConfig::AddressMove& move = c.addressMove.emplace(ControllerConfig::AddressMove{});
  // The minimum of 1 refuses a written 0.
  if (!ReadKeys(s, {{"request_id", Number(move.requestId, 1, 0x7FF)}, {"reply_id", Number(move.replyId, 1, 0x7FF)}}, e))
    return false;
  // A zero here can therefore only mean the key was left out, since AddressMove starts at 0.
  if (move.requestId == 0 || move.replyId == 0) return e.At(s.line, "[address_move] needs request_id and reply_id");
  return true;
}

// "u8 1", "u16 0x1234 rw", "u32 5 open", "text \"FORWARD\" open".
std::string ReadObjectValue(std::string_view value, ObjectEntry& entry) {
  std::vector<std::string> flags;
  if (value.starts_with("text")) {
    value = Trim(value.substr(4));
    // The text ends at the next double quote, with no escape, so a text cannot hold one;
    // "\"FORWARD\" open" gives textValue FORWARD and leaves " open" for the flags.
    const std::size_t close = value.size() >= 2 && value.front() == '"' ? value.find('"', 1) : std::string_view::npos;
    if (close == std::string_view::npos) return "expected text \"...\"";
    entry.text = true;
    entry.textValue = std::string(value.substr(1, close - 1));
    if (entry.textValue.size() > kMaxTextLength) return "text longer than 255 characters";
    value = value.substr(close + 1);
  } else {
    const std::size_t blank = value.find(' ');
    const std::string_view type = value.substr(0, blank);
    // Text entries keep size at its default of 4; only numbers set it to 1, 2 or 4.
    entry.size = type == "u8" ? 1 : type == "u16" ? 2 : type == "u32" ? 4 : 0;
    if (entry.size == 0) return "expected u8, u16, u32 or text";
    value = blank == std::string_view::npos ? std::string_view() : Trim(value.substr(blank));
    const std::size_t end = value.find(' ');
    // u8 gives 255 and u16 gives 65535. u32 is written out because a 32-bit shift by 32 is
    // undefined in C++.
    const std::uint32_t max = entry.size == 4 ? 0xFFFFFFFFu : (1u << (8 * entry.size)) - 1;
    const std::optional<std::uint32_t> number = ParseUnsigned(value.substr(0, end), max);
    if (!number) return "value out of range for " + std::string(type);
    entry.value = *number;
    value = end == std::string_view::npos ? std::string_view() : value.substr(end);
  }
  // Flags are blank-separated words; repeating one only sets it again.
  for (value = Trim(value); !value.empty(); value = Trim(value)) {
    const std::size_t end = value.find(' ');
    const std::string_view flag = value.substr(0, end);
    if (flag == "rw")
      entry.writable = true;
    else if (flag == "open")
      entry.open = true;
    else
      return "unknown flag \"" + std::string(flag) + "\" (rw, open)";
    value = end == std::string_view::npos ? std::string_view() : value.substr(end);
  }
  return {};
}

// Duplicates are tracked on the parsed (index, sub) pair, and objects are appended in file order.
bool ReadObjects(const Section& s, ControllerConfig& c, Errors& e) {
  std::set<std::pair<int, int>> seen;
  for (const Entry& entry : s.entries) {
    ObjectSelector where;
    // A selector whose sub is negative is refused along with unparsable keys.
    if (!ParseObjectSelector(entry.key, where) || where.sub < 0)
      return e.At(entry.line, "unknown key \"" + entry.key + "\" in [objects] (an object such as 0x5FF9.1)");
    ObjectEntry object;
    object.index = static_cast<std::uint16_t>(where.index);
    object.sub = static_cast<std::uint8_t>(where.sub);
    if (!seen.insert({where.index, where.sub}).second) return e.At(entry.line, entry.key + " appears twice in [objects]");
    const std::string why = ReadObjectValue(entry.value, object);
    if (!why.empty()) return e.At(entry.line, entry.key + ": " + why);
    c.objects.push_back(object);
  }
  return true;
}

// The key must be in the known set or accepted by IsRemoteFault. It is then joined back into
// "key=value" for ParseFault, which writes into c.faults and gives the reason on failure.
bool ReadFaults(const Section& s, ControllerConfig& c, Errors& e) {
  for (const Entry& entry : s.entries) {
    static const std::set<std::string> known = {"silent",  "late", "abort",         "negative",         "drop_segment",
                                                "twin",    "busy", "refuse_vacc_save", "tpdo_stream",  "mapping_count",
                                                "zero_counts", "refuse_write", "error_frames", "lose_reply", "hold_reply"};
    if (!known.contains(entry.key) && !IsRemoteFault(entry.key)) return e.At(entry.line, "unknown key \"" + entry.key + "\" in [faults]");
    std::string why;
    if (!ParseFault(entry.key + "=" + entry.value, c.faults, &why)) return e.At(entry.line, why);
  }
  return true;
}

// Each entry is read into the dictionary first; the dictionary as a whole is checked after the
// loop, and a failure there is reported at the section header.
bool ReadParameters(const Section& s, ControllerConfig& c, Errors& e) {
  ParameterDictionary& d = c.parameters.emplace();
  for (const Entry& entry : s.entries) {
    const std::string why = ReadParameterKey(entry.key, entry.value, d);
    if (!why.empty()) return e.At(entry.line, why);
  }
  const std::string why = CheckParameterDictionary(d);
  // True when the check found nothing; otherwise At records the reason and its false is returned.
  return why.empty() || e.At(s.line, why);
}

// Built in a local and assigned only after all keys passed, so an empty [remote] section still
// enables the protocol with defaults.
bool ReadRemote(const Section& s, ControllerConfig& c, Errors& e) {
  ControllerConfig::RemoteProtocol remote;
  // Unlike Number, there is no minimum, and it fills an optional, so a key that is left out stays
  // unset.
  auto optionalNumber = [](std::optional<std::uint32_t>& into, std::uint32_t max) -> KeyReader {
    return [&into, max](const std::string& value) -> std::string {
      const auto number = ParseUnsigned(value, max);
      if (!number) return "expected a number up to " + std::to_string(max);
      into = *number;
      return {};
    };
  };
  std::optional<std::uint32_t> notAvailable;
  const bool read = ReadKeys(s,
                             {{"only", YesNo(remote.only)},
                              {"not_available_code", optionalNumber(notAvailable, 0xFF)},
                              {"serial_number", optionalNumber(remote.serialNumber, 0xFFFFFFFFu)},
                              {"checksum", optionalNumber(remote.checksum, 0xFFFFFFFFu)},
                              {"hour_meter_2", optionalNumber(remote.hourMeter2, 99999)},
                              {"hour_meter_2_writable", YesNo(remote.hourMeter2Writable)},
                              {"eeprom_clear_answer_ms", Number(remote.eepromClearAnswerMs, 0, 60000)}},
                             e);
  if (!read) return false;
  // The reader bounds the value to 0xFF, so narrowing keeps it.
  if (notAvailable) remote.notAvailableCode = static_cast<std::uint8_t>(*notAvailable);
  c.remote = remote;
  return true;
}

bool ReadBootLoader(const Section& s, ControllerConfig& c, Errors& e) {
  BootLoaderConfig boot;
  // Uses the description file's directory, or "." for a config built in code. LoadControllerFile
  // sets c.file before any reader runs, which is what makes this work.
  BootLoaderSectionReader reader(boot, c.file.empty() ? std::string(".") : c.file.parent_path().string());
  for (const Entry& entry : s.entries)
    if (const std::string why = reader.Key(entry.key, entry.value); !why.empty()) return e.At(entry.line, why);
  if (const std::string why = reader.Finish(); !why.empty()) return e.At(s.line, why);
  c.bootLoader = std::move(boot);
  return true;
}

bool ReadDefaultTable(const Section& s, ControllerConfig& c, Errors& e) {
  // emplace means the section's presence alone sets the optional, even with no entries.
  DefaultTableSim& table = c.defaultTable.emplace();
  for (const Entry& entry : s.entries) {
    const std::string why = ReadDefaultTableKey(entry.key, entry.value, table);
    if (!why.empty()) return e.At(entry.line, why);
  }
  return true;
}

bool ReadRemoteDiagnostics(const Section& s, ControllerConfig& c, Errors& e) {
  RemoteDiagnosticsSim& diagnostics = c.remoteDiagnostics.emplace();
  for (const Entry& entry : s.entries)
    if (const std::string why = ReadRemoteDiagnosticsKey(entry.key, entry.value, diagnostics); !why.empty())
      return e.At(entry.line, why);
  return true;
}

bool ReadRemoteExtended(const Section& s, ControllerConfig& c, Errors& e) {
  RemoteExtendedSim& ext = c.remoteExtended.emplace();
  for (const Entry& entry : s.entries) {
    const std::string why = ReadRemoteExtendedKey(entry.key, entry.value, ext);
    if (!why.empty()) return e.At(entry.line, why);
  }
  // The whole extended table is checked after every key is read, and reported at the header line.
  if (const std::string why = CheckRemoteExtended(ext); !why.empty()) return e.At(s.line, why);
  return true;
}

bool ReadRemoteParameters(const Section& s, ControllerConfig& c, Errors& e) {
  RemoteParameterSim& table = c.remoteParameters.emplace();
  for (const Entry& entry : s.entries)
    if (const std::string why = ReadRemoteParameterKey(entry.key, entry.value, table); !why.empty())
      return e.At(entry.line, why);
  return true;
}

bool ReadCanOpen(const Section& s, ControllerConfig& c, Errors& e) {
  CanOpenSim& canopen = c.canopen.emplace();
  for (const Entry& entry : s.entries)
    if (const std::string why = ReadCanOpenKey(entry.key, entry.value, canopen); !why.empty()) return e.At(entry.line, why);
  return true;
}

// Same directory rule as ReadBootLoader; FinishModule checks the finished module and reports at
// the header.
bool ReadModule(const Section& s, ControllerConfig& c, Errors& e) {
  ModuleSim& module = c.module.emplace();
  const std::filesystem::path directory = c.file.empty() ? std::filesystem::path(".") : c.file.parent_path();
  for (const Entry& entry : s.entries)
    if (const std::string why = ReadModuleKey(entry.key, entry.value, directory, module); !why.empty())
      return e.At(entry.line, why);
  if (const std::string why = FinishModule(module); !why.empty()) return e.At(s.line, why);
  return true;
}

// Copies entries into ConfigRow form. line starts at the header and is passed by pointer so
// ReadTuningSection can report the row it failed on.
bool ReadTuning(const Section& s, ControllerConfig& c, Errors& e) {
  std::vector<ConfigRow> rows;
  for (const Entry& entry : s.entries) rows.push_back({entry.key, entry.value, entry.line});
  TuningSim tuning;
  int line = s.line;
  const std::string why = ReadTuningSection(rows, tuning, &line);
  if (!why.empty()) return e.At(line, why);
  // An object that does not answer refuses its capability probe too.
  if (!tuning.motor) c.motorTuning = ProbeAnswer::Abort;
  if (!tuning.sensor) c.sensorTeaching = ProbeAnswer::Abort;
  if (!tuning.torque) c.torqueMap = ProbeAnswer::Abort;
  c.tuning = std::move(tuning);
  return true;
}

// Same row hand-off as ReadTuning; the pair is stored only when the section read cleanly.
bool ReadBtbPair(const Section& s, ControllerConfig& c, Errors& e) {
  std::vector<ConfigRow> rows;
  for (const Entry& entry : s.entries) rows.push_back({entry.key, entry.value, entry.line});
  BtbPairConfig pair;
  int line = s.line;
  const std::string why = ReadBtbPairSection(rows, pair, &line);
  if (!why.empty()) return e.At(line, why);
  c.btbPair = pair;
  return true;
}

// Same pattern for the test bench pair.
bool ReadBench(const Section& s, ControllerConfig& c, Errors& e) {
  std::vector<ConfigRow> rows;
  for (const Entry& entry : s.entries) rows.push_back({entry.key, entry.value, entry.line});
  BenchPairConfig pair;
  int line = s.line;
  if (const std::string why = ReadBenchSection(rows, pair, &line); !why.empty()) return e.At(line, why);
  c.bench = pair;
  return true;
}

// Same pattern for the calibration menu.
bool ReadRMenu(const Section& s, ControllerConfig& c, Errors& e) {
  std::vector<ConfigRow> rows;
  for (const Entry& entry : s.entries) rows.push_back({entry.key, entry.value, entry.line});
  RMenuSim menu;
  int line = s.line;
  if (const std::string why = ReadRMenuSection(rows, menu, &line); !why.empty()) return e.At(line, why);
  c.rmenu = std::move(menu);
  return true;
}

// One entry per service; a new service adds its section here.
struct SectionReader {
  const char* name;
  bool (*read)(const Section&, ControllerConfig&, Errors&);
};
// Matched by exact name; a name missing here is tried as a window-objects section before being
// refused.
constexpr SectionReader kSections[] = {
    {"controller", ReadController},   {"identification", ReadIdentification},
    {"alarm_texts", ReadAlarmTexts},  {"handshake", ReadHandshake},
    {"probes", ReadProbes},           {"scan", ReadScan},
    {"customer_protocol", ReadCustomerProtocol}, {"address_move", ReadAddressMove},
    {"objects", ReadObjects},         {"faults", ReadFaults},
    {"parameters", ReadParameters},   {"remote", ReadRemote},
    {"boot_loader", ReadBootLoader}, {"default_table", ReadDefaultTable},
    {"remote_diagnostics", ReadRemoteDiagnostics},
    {"remote_extended", ReadRemoteExtended},
    {"remote_parameters", ReadRemoteParameters},
    {"canopen", ReadCanOpen},         {"module", ReadModule},
    {"tuning", ReadTuning},           {"btb_pair", ReadBtbPair},
    {"rmenu", ReadRMenu},             {"bench", ReadBench},
};

// Accepts only the rates of indexes 0 to 6, the seven rates listed in the CheckControllerConfig
// message.
bool IsBitRate(std::uint32_t rate) {
  for (int i = 0; i <= 6; ++i)
    if (BitRateOfIndex(i) == rate) return true;
  return false;
}

}  // namespace

// Maker addressing: node 5, sub-node 2 gives 5 x 4 + 2 = 22; the largest, 31 x 4 + 3, is 127.
std::uint8_t ControllerConfig::NodeCode() const {
  return static_cast<std::uint8_t>(addressing == Addressing::CanOpen ? node : node * 4 + subNode);
}

// Maker addressing: node 5, sub-node 2 gives 2 x 32 + 5 = 69; the largest, 3 x 32 + 31, is 127.
std::uint8_t ControllerConfig::ControllerAddress() const {
  return static_cast<std::uint8_t>(addressing == Addressing::CanOpen ? node : subNode * 32 + node);
}

bool CheckControllerConfig(const ControllerConfig& c, std::string* error) {
  Errors e(c.file, error);
  if (c.addressing == Addressing::Maker && (c.node < 1 || c.node > 31))
    return e.At(0, "node must be 1-31 with maker addressing");
  if (c.node < 1 || c.node > 127) return e.At(0, "node must be 1-127");
  if (c.subNode < 0 || c.subNode > 3) return e.At(0, "sub_node must be 0-3");
  if (c.addressing == Addressing::CanOpen && c.subNode != 0) return e.At(0, "sub_node must be 0 with canopen addressing");
  if (!IsBitRate(c.bitRate))
    return e.At(0, "bit_rate must be one of 20000, 50000, 125000, 250000, 500000, 800000, 1000000");
  if (c.name.size() > kMaxTextLength) return e.At(0, "name longer than 255 characters");
  if (c.addressMove) {
    // Both identifiers must lie in 0x001-0x7FF and must not be 0x080.
    for (const std::uint16_t id : {c.addressMove->requestId, c.addressMove->replyId})
      if (id == 0 || id == 0x080 || id > 0x7FF)
        return e.At(0, "[address_move] identifiers must be 11-bit, not 0x000 or 0x080");
    if (c.addressMove->requestId == c.addressMove->replyId)
      return e.At(0, "[address_move] request_id and reply_id must differ");
  }
  return true;
}

// Reads sections into a local config, dispatches each to its reader, then checks the result. out
// is assigned only on full success, so a failed load leaves it untouched.
bool LoadControllerFile(const std::filesystem::path& file, ControllerConfig& out, std::string* error) {
  Errors errors(file, error);
  std::vector<Section> sections;
  if (!ReadSections(file, sections, errors)) return false;
  ControllerConfig config;
  config.file = file;
  for (const Section& section : sections) {
    const SectionReader* reader = nullptr;
    for (const SectionReader& candidate : kSections)
      if (section.name == candidate.name) reader = &candidate;
    // Window-objects sections all write into config.windowObjects; line is passed by pointer so
    // the failing row can be reported.
    if (!reader && IsWindowObjectsSection(section.name)) {
      std::vector<ConfigRow> rows;
      for (const Entry& entry : section.entries) rows.push_back({entry.key, entry.value, entry.line});
      int line = section.line;
      const std::string why = ReadWindowObjectsSection(section.name, rows, config.windowObjects, &line);
      if (!why.empty()) return errors.At(line, why);
      continue;
    }
    if (!reader) return errors.At(section.line, "unknown section [" + section.name + "]");
    if (!reader->read(section, config, errors)) return false;
  }
  // Checks combinations that single keys cannot, such as the node range under the chosen
  // addressing, with messages that carry no row number.
  if (!CheckControllerConfig(config, error)) return false;
  out = std::move(config);
  return true;
}

}  // namespace sim
