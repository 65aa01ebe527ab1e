/*
 * Turns fault specs into FaultSwitches. ParseFault trims a "key" or "key=value" spec, picks the
 * key's branch, and either sets a flag or appends an entry to the matching list, so list switches
 * build up across specs. Keys outside its own set go to the remote and then the CANopen parsers
 * before being reported as unknown. ObjectAndNumber and ParseObjectSelector read the "OBJ:N" and
 * "0x3202.2" forms that several keys share. Each failure in ParseFault's own branches returns
 * false with a reason that names the key.
 */
#include "sim/faults.h"

#include "sim/text_values.h"

namespace sim {

namespace {

// Lets a branch report and return false in one statement; with a null error it only returns false.
bool Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// "OBJ:N" or "N" (every object).
bool ObjectAndNumber(std::string_view value, ObjectSelector& object, std::uint32_t& number, std::uint32_t max) {
  // Without a colon the selector is left as the caller made it. A default selector matches every
  // object, so "250" applies everywhere while "0x3201:250" applies only to 0x3201.
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    if (!ParseObjectSelector(value.substr(0, colon), object)) return false;
    value.remove_prefix(colon + 1);
  }
  // The number after the colon (or the whole value) is checked against max.
  const std::optional<std::uint32_t> n = ParseUnsigned(value, max);
  if (!n) return false;
  number = *n;
  return true;
}

}  // namespace

bool ParseObjectSelector(std::string_view text, ObjectSelector& out) {
  const std::size_t dot = text.find('.');
  // With no dot, substr takes the whole text as the index. The index is capped at 0xFFFF and the
  // sub-index at 0xFF.
  const std::optional<std::uint32_t> index = ParseUnsigned(text.substr(0, dot), 0xFFFF);
  if (!index) return false;
  ObjectSelector selector;
  selector.index = static_cast<std::int32_t>(*index);
  if (dot != std::string_view::npos) {
    const std::optional<std::uint32_t> sub = ParseUnsigned(text.substr(dot + 1), 0xFF);
    if (!sub) return false;
    selector.sub = static_cast<std::int32_t>(*sub);
  }
  // out is written only on success, so a failed parse leaves the caller's selector unchanged.
  out = selector;
  return true;
}

bool ParseFault(std::string_view spec, FaultSwitches& into, std::string* error) {
  spec = Trim(spec);
  const std::size_t equals = spec.find('=');
  const std::string_view key = Trim(spec.substr(0, equals));
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : Trim(spec.substr(equals + 1));
  // A bare key such as "twin" has an empty value and hasValue false.
  const bool hasValue = equals != std::string_view::npos;
  const std::string bad = "fault \"" + std::string(key) + "\": ";

  if (key == "silent") {
    // "silent", "silent=all" and "silent=yes" silence the whole node; any other value must name an
    // object.
    if (!hasValue || value == "all" || value == "yes") {
      into.silent = true;
      return true;
    }
    ObjectSelector object;
    if (!ParseObjectSelector(value, object)) return Fail(error, bad + "expected an object such as 0x3201 or 0x3202.2");
    into.silentObjects.push_back(object);
    return true;
  }
  if (key == "twin") {
    const std::optional<bool> on = hasValue ? ParseYesNo(value) : std::optional<bool>(true);
    if (!on) return Fail(error, bad + "expected yes or no");
    into.twin = *on;
    return true;
  }
  if (key == "late") {
    FaultSwitches::Late late;
    std::uint32_t ms = 0;
    // Without a colon, the delay applies to every object.
    if (!ObjectAndNumber(value, late.object, ms, 60000))
      return Fail(error, bad + "expected MS or OBJ:MS (at most 60000 ms)");
    late.milliseconds = static_cast<int>(ms);
    into.late.push_back(late);
    return true;
  }
  if (key == "abort" || key == "refuse_write") {
    const std::size_t colon = value.find(':');
    FaultSwitches::Abort abort;
    const std::optional<std::uint32_t> code =
        colon == std::string_view::npos ? std::nullopt : ParseUnsigned(value.substr(colon + 1));
    // The code is required, and the object part is parsed only once the code has been read.
    // "0x3201:0x06020000" is valid, while a bare "0x3201" fails.
    if (!code || !ParseObjectSelector(value.substr(0, colon), abort.object))
      return Fail(error, bad + "expected OBJ:CODE such as 0x3201:0x06020000");
    abort.code = *code;
    (key == "abort" ? into.aborts : into.refusedWrites).push_back(abort);
    return true;
  }
  if (key == "negative") {
    ObjectSelector object;
    if (!ParseObjectSelector(value, object)) return Fail(error, bad + "expected an object such as 0x3201");
    into.negative.push_back(object);
    return true;
  }
  if (key == "lose_reply" || key == "hold_reply") {
    FaultSwitches::WithheldReply withheld;
    std::uint32_t n = 0;
    // Unlike late, both of these need an explicit object and an N of at least 1. N becomes
    // requestsLeft.
    if (value.find(':') == std::string_view::npos || !ObjectAndNumber(value, withheld.object, n, 1000000) || n == 0)
      return Fail(error, bad + "expected OBJ:N such as 0x3110.102:4 (the Nth request, from 1)");
    withheld.requestsLeft = static_cast<int>(n);
    withheld.hold = key == "hold_reply";
    into.withheldReplies.push_back(withheld);
    return true;
  }
  if (key == "drop_segment") {
    FaultSwitches::DropSegment drop;
    std::uint32_t n = 0;
    // The object is optional here, and the segment runs from 1 to 255.
    if (!ObjectAndNumber(value, drop.object, n, 255) || n == 0)
      return Fail(error, bad + "expected N or OBJ:N (a segment from 1)");
    drop.segment = static_cast<int>(n);
    into.dropSegments.push_back(drop);
    return true;
  }
  if (key == "busy") {
    FaultSwitches::Busy busy;
    std::uint32_t count = 0;
    const std::size_t colon = value.find(':');
    // A colon is required here, but a count of 0 is accepted.
    if (colon == std::string_view::npos || !ObjectAndNumber(value, busy.object, count, 1000))
      return Fail(error, bad + "expected OBJ:K such as 0x1A00:3");
    busy.count = static_cast<int>(count);
    into.busy.push_back(busy);
    return true;
  }
  if (key == "refuse_vacc_save" || key == "zero_counts") {
    // A bare key turns the switch on, and "=no" turns it off.
    const std::optional<bool> on = hasValue ? ParseYesNo(value) : std::optional<bool>(true);
    if (!on) return Fail(error, bad + "expected yes or no");
    (key == "zero_counts" ? into.zeroCounts : into.refuseVaccSave) = *on;
    return true;
  }
  if (key == "tpdo_stream") {
    const std::optional<std::uint32_t> ms = ParseUnsigned(value, 60000);
    if (!ms) return Fail(error, bad + "expected milliseconds (0 off, at most 60000)");
    into.tpdoStreamMs = static_cast<int>(*ms);
    return true;
  }
  if (key == "error_frames") {
    const std::optional<std::uint32_t> n = ParseUnsigned(value, 1000);
    if (!n) return Fail(error, bad + "expected error frames a second (0 off, at most 1000)");
    into.errorFramesPerSecond = static_cast<int>(*n);
    return true;
  }
  if (key == "mapping_count") {
    const std::optional<std::uint32_t> n = ParseUnsigned(value, 255);
    if (!n) return Fail(error, bad + "expected a count 0-255");
    into.mappingCount = static_cast<int>(*n);
    return true;
  }
  // The remote and CANopen keys are tried only after every key handled here.
  if (IsRemoteFault(key)) return ParseRemoteFault(key, value, hasValue, into, error);
  if (IsCanOpenFault(key)) return ParseCanOpenFault(key, value, hasValue, into, error);
  return Fail(error, "unknown fault \"" + std::string(key) + "\"");
}

}  // namespace sim
