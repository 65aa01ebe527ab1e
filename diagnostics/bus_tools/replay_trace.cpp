/*
 * Reads trace-replay patterns and trace files, and decides which file frames are resent. Pattern
 * cells come from grid texts through ReadReplayCell, and RowMatches and ReplayTrigger::Check test
 * frames against a two-row pattern. Both file readers decode each record and hand it to
 * ReplayLoader::AddFrameFromFile. That method feeds the file trigger until it is met, then keeps
 * each later frame that the resend rows map, with its time offset from the trigger frame.
 * ReplayOnline applies the same kind of trigger to received frames and records when it was met.
 */
#include "diagnostics/bus_tools/replay_trace.h"

#include <algorithm>
#include <charconv>

#include "diagnostics/bus_tools/monitor_capture.h"

// Only a capital "X" is a wildcard. Any other text goes through HexTextToValue, so an empty cell
// is the value 0. A lowercase "x", a bad digit or a value above maximum makes a cell that matches
// nothing.
ReplayCell ReadReplayCell(const std::string& text, std::uint32_t maximum) {
  if (text == "X") return {};
  const std::optional<std::uint32_t> value = HexTextToValue(text);
  if (!value || *value > maximum) return {ReplayCell::Kind::Unreadable, 0};
  return {ReplayCell::Kind::Value, *value};
}

ReplayPatternRow ReadReplayRow(const std::array<std::string, 9>& cells) {
  ReplayPatternRow row;
  // The identifier may use the full 29-bit range; data bytes are bounded by 0xFF.
  row[0] = ReadReplayCell(cells[0], kMaxCanIdentifier);
  for (std::size_t i = 1; i < 9; ++i) row[i] = ReadReplayCell(cells[i], 0xFF);
  return row;
}

namespace {

bool CellMatches(const ReplayCell& cell, std::uint32_t value) {
  return cell.kind == ReplayCell::Kind::Any || (cell.kind == ReplayCell::Kind::Value && cell.value == value);
}

// Reads size bytes starting at at, least significant first: 0x34, 0x12 give 0x1234. The caller
// must keep at + size within the span.
std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

}  // namespace

bool RowMatches(const ReplayPatternRow& row, const CanFrame& frame) {
  // A row whose identifier is "X" matches every frame, whatever its bytes say.
  if (row[0].kind == ReplayCell::Kind::Any) return true;
  if (!CellMatches(row[0], frame.identifier)) return false;
  // All eight data cells are compared with frame.data whatever the frame's length.
  for (std::size_t i = 0; i < 8; ++i)
    if (!CellMatches(row[i + 1], frame.data[i])) return false;
  return true;
}

bool ReplayTrigger::Check(const ReplayPattern& pattern, const CanFrame& frame) {
  // The state is read once and written once. Row 2 is tried only after row 1 has matched, and a
  // single frame that matches both rows sets both bits in one call. Bits are never cleared here,
  // so a met trigger stays met until Reset.
  std::uint8_t state = state_.load();
  if ((state & 1) == 0 && RowMatches(pattern[0], frame)) state |= 1;
  if ((state & 1) != 0 && (state & 2) == 0 && RowMatches(pattern[1], frame)) state |= 2;
  state_.store(state);
  return state == 3;
}

// Rows are tried in order and the first match decides. An "X" on file resends every frame under
// its own identifier.
std::optional<std::uint32_t> ResendIdentifier(const ResendRows& rows, std::uint32_t identifier) {
  for (const auto& row : rows) {
    if (row[0] == "X") return identifier;
    const ReplayCell onFile = ReadReplayCell(row[0], kMaxCanIdentifier);
    if (!CellMatches(onFile, identifier)) continue;
    const ReplayCell toSend = ReadReplayCell(row[1], kMaxCanIdentifier);
    // A matched row whose send cell is "X" or does not read sends identifier 0. An on-file cell
    // that does not read never matches, and an empty one matches identifier 0.
    return toSend.kind == ReplayCell::Kind::Value ? toSend.value : 0;
  }
  return std::nullopt;
}

void ReplayLoader::AddFrameFromFile(ReplayLoad& load, std::int64_t record, const CanFrame& frame, double timeMs) {
  // Until the file trigger is met, frames only feed it. The frame that meets it sets the time
  // origin and the record number, and is not loaded itself.
  if (!load.fileTrigger.Met()) {
    if (load.fileTrigger.Check(pattern_, frame)) {
      triggerTime_ = timeMs;
      load.triggerRecord = record;
    }
    return;
  }
  const std::optional<std::uint32_t> id = ResendIdentifier(resend_, frame.identifier);
  if (!id) return;
  CanFrame sent = frame;
  sent.identifier = *id;
  // A frame at 1000.0 ms after a trigger at 987.5 ms is stored with offset 12.5 under its resend
  // identifier. An earlier time would give a negative offset.
  load.frames.push_back({timeMs - triggerTime_, sent});
}

std::optional<double> DecodeTimeCsvIxxat(const std::string& text) {
  // The parts sit at fixed positions: hours at 0, minutes at 3, seconds at 6, milliseconds at 9.
  // The separators are not checked, characters past the twelfth are ignored and no part is
  // range-checked. "01:02:03.004" gives 3,723,004 ms.
  if (text.size() < 12) return std::nullopt;
  const auto part = [&text](std::size_t at, std::size_t size) -> std::optional<int> {
    int value = 0;
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, begin + size, value);
    if (error != std::errc() || end != begin + size) return std::nullopt;
    return value;
  };
  const auto h = part(0, 2), m = part(3, 2), s = part(6, 2), ms = part(9, 3);
  if (!h || !m || !s || !ms) return std::nullopt;
  return *h * 3600000.0 + *m * 60000.0 + *s * 1000.0 + *ms;
}

std::optional<CsvRecord> ReadCsvIxxatRow(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Fields are split on ';' until eight are read; any text after the end of the eighth field is
  // ignored.
  while (fields.size() < 8) {
    const std::size_t end = row.find(';', start);
    std::string field = row.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each field stands in quotes.
    field = field.size() >= 2 ? field.substr(1, field.size() - 2) : std::string();
    // The first and last characters are dropped without checking that they are quotes, and a field
    // shorter than two characters becomes empty.
    fields.push_back(std::move(field));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (fields.size() < 8) return std::nullopt;
  const std::optional<double> time = DecodeTimeCsvIxxat(fields[2]);
  const std::optional<std::uint32_t> id = HexTextToValue(fields[4]);
  // An empty identifier is refused explicitly, since HexTextToValue would read it as 0.
  if (!time || !id || *id > kMaxCanIdentifier || fields[4].empty()) return std::nullopt;
  int length = 0;
  const std::string& lengthText = fields[5];
  const auto [end, error] =
      std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
  // The length must be a plain decimal from 0 to 8 that fills the whole field.
  if (lengthText.empty() || error != std::errc() || end != lengthText.data() + lengthText.size() || length < 0 ||
      length > 8)
    return std::nullopt;

  CsvRecord record{};
  record.timeMs = *time;
  record.frame.identifier = *id;
  record.frame.length = static_cast<std::uint8_t>(length);
  const std::string& data = fields[7];
  for (std::size_t k = 0; k < static_cast<std::size_t>(length); ++k) {
    // Byte k stands at 3k; bytes the length announces past a short field stay 0.
    if (data.size() < 3 * k + 2) break;
    // With data "11 22" and length 3, bytes 0 and 1 read 0x11 and 0x22 and byte 2 stays 0. A pair
    // that is not hexadecimal rejects the whole row.
    const std::optional<std::uint32_t> byte = HexTextToValue(data.substr(3 * k, 2));
    if (!byte) return std::nullopt;
    record.frame.data[k] = static_cast<std::uint8_t>(*byte);
  }
  return record;
}

void LoadFrameCsvIxxat(const std::vector<std::string>& rows, ReplayLoader& loader, ReplayLoad& load) {
  load.frames.clear();
  load.frames.reserve(rows.size());
  // Row 0 is the column header. Record numbers count the data rows from 0, and rows that do not
  // read are skipped but keep their numbers.
  for (std::size_t n = 1; n < rows.size(); ++n)
    if (const std::optional<CsvRecord> record = ReadCsvIxxatRow(rows[n]))
      loader.AddFrameFromFile(load, static_cast<std::int64_t>(n - 1), record->frame, record->timeMs);
  // The total counts every row passed in, the header included.
  load.totalFrames = static_cast<std::int64_t>(rows.size());
}

void LoadFrameTR0Ixxat(std::span<const std::uint8_t> bytes, ReplayLoader& loader, ReplayLoad& load) {
  constexpr std::size_t kCountAt = 24, kRecordsAt = 94, kRecordHead = 21;
  load.frames.clear();
  // Files shorter than the header or larger than 256 MiB are refused before any field is read.
  if (bytes.size() < kRecordsAt || bytes.size() > kMaxTraceFileBytes) {
    load.fileError = true;
    return;
  }
  const std::uint64_t announced = LittleEndian(bytes, kCountAt, 8);
  load.totalFrames = static_cast<std::int64_t>(std::min<std::uint64_t>(announced, INT64_MAX));
  // The count is the file's word: no more records fit than its size allows.
  const std::uint64_t fits = (bytes.size() - kRecordsAt) / kRecordHead;
  // The reservation is capped by how many bare record heads could fit, so a huge announced count
  // cannot reserve more than the file could hold.
  const std::uint64_t count = std::min(announced, fits);
  load.frames.reserve(static_cast<std::size_t>(count));
  std::size_t p = kRecordsAt;
  for (std::uint64_t n = 0; n < announced; ++n) {
    // Four bytes are skipped before record 0 and before every 128th record after it.
    if (n % 128 == 0) p += 4;
    if (p >= bytes.size()) return;  // no further record starts inside the file
    // Ending exactly at the end of the file is accepted, even with fewer records than announced. A
    // head or data cut off by the end of the file sets fileError.
    if (p + kRecordHead > bytes.size()) {
      load.fileError = true;
      return;
    }
    // The head holds the time as 8 bytes at offset 1, the identifier as 4 bytes at 15 and the
    // length at 19.
    const std::uint8_t length = bytes[p + 19];
    if (length > 8 || p + kRecordHead + length > bytes.size()) {
      load.fileError = true;
      return;
    }
    CanFrame frame;
    frame.identifier = static_cast<std::uint32_t>(LittleEndian(bytes, p + 15, 4));
    frame.length = length;
    for (std::size_t i = 0; i < length; ++i) frame.data[i] = bytes[p + kRecordHead + i];
    // The time counts units of 0.1 µs: 12,345,678 gives 1234.5678 ms.
    const double timeMs = static_cast<double>(LittleEndian(bytes, p + 1, 8)) * 0.0001;
    loader.AddFrameFromFile(load, static_cast<std::int64_t>(n), frame, timeMs);
    p += kRecordHead + length;
  }
}

void ReplayOnline::SetPattern(const ReplayPattern& pattern) {
  // The lock stops the copy taken in Receive from reading a pattern that the window has only half
  // written.
  std::lock_guard lock(mutex_);
  pattern_ = pattern;
}

bool ReplayOnline::Receive(const CanFrame& frame, double nowMs) {
  // Nothing is tested while the window is hidden or unarmed, or once the trigger is met, so only
  // the frame that completes the trigger returns true.
  if (!visible.load() || !armed.load() || trigger.Met()) return false;
  ReplayPattern pattern;
  {
    std::lock_guard lock(mutex_);
    // The pattern is copied under the lock so that Check can run outside it on a stable copy.
    pattern = pattern_;
  }
  if (!trigger.Check(pattern, frame)) return false;
  // startMs is the origin from which PdoReplyTraceON measures elapsed time.
  startMs.store(nowMs);
  return true;
}
