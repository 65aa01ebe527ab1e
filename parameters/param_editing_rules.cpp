/*
 * Implements the value-changing rules as pure functions over raw integers, plus the AutoRepeat
 * counter. A single click goes through a Press step. While a button is held, AutoRepeat::Press
 * gives the first delay and each OnTick gives the next interval and the step a Repeat function
 * then takes. The key filters and ParseValue serve the numeric dialogs; the table helpers map a
 * grid of up to ten columns onto element indexes.
 */
#include "parameters/param_editing_rules.h"

#include <charconv>

#include "foundation/parameter_record.h"

namespace editing {

namespace {
// Layouts 2 and 4 take the wrapping path in SdoPressStep; every other layout saturates.
bool SignedLayout(std::uint8_t cls) {
  const std::uint8_t layout = ValueClass::Layout(cls);
  return layout == 2 || layout == 4;
}

// Clamps to max first and then to min, so when min > max the result is min.
std::uint32_t Limit(std::uint32_t v, std::uint32_t min, std::uint32_t max) {
  if (v > max) v = max;
  if (v < min) v = min;
  return v;
}
}  // namespace

bool SdoSteppable(std::uint8_t kind) {
  return kind == ParamKind::Level || kind == ParamKind::Number || kind == ParamKind::WrappingNumber ||
         kind == ParamKind::Number16;
}

bool RemoteSteppable(std::uint8_t kind) { return SdoSteppable(kind); }

std::uint32_t SdoPressStep(std::uint8_t kind, std::uint8_t cls, std::uint32_t v, std::uint32_t min, std::uint32_t max,
                           bool plus) {
  // Signed layout, min 0, max 10: plus at 10 wraps to 0 and minus at 0 wraps to 10. Unsigned
  // layout: plus at 10 gives 11, which Limit brings back to 10, so there is no wrap.
  if (kind == ParamKind::Level || kind == ParamKind::Number) {
    if (SignedLayout(cls)) {
      if (plus)
        v = v >= max ? min : v + 1;
      else if (v <= min)
        v = max;
      else if (v > 0)
        --v;
    } else if (plus) {
      ++v;
    } else if (v > 0) {
      --v;
    }
    return Limit(v, min, max);
  }
  // These kinds wrap whatever the layout: plus at or above max goes to min, minus at or below min
  // goes to max.
  if (kind == ParamKind::WrappingNumber || kind == ParamKind::Number16) {
    if (plus) {
      v = v >= max ? min : v + 1;
      // A value that started below min is raised to min rather than just incremented.
      return v < min ? min : v;
    }
    if (v <= min) return max;
    if (v > 0) --v;
    return Limit(v, min, max);
  }
  return v;
}

// Level moves within 0..15 and Number saturates within 0..255. The wrapping kinds wrap through the
// byte in both directions, 255 + 1 giving 0 and 0 - 1 giving 255.
std::uint8_t RemotePressStep(std::uint8_t kind, std::uint8_t r0, bool plus) {
  switch (kind) {
    case ParamKind::Level:
      if (plus) return r0 < 15 ? static_cast<std::uint8_t>(r0 + 1) : r0;
      return r0 > 0 ? static_cast<std::uint8_t>(r0 - 1) : r0;
    case ParamKind::Number:
      if (plus) return r0 != 255 ? static_cast<std::uint8_t>(r0 + 1) : r0;
      return r0 != 0 ? static_cast<std::uint8_t>(r0 - 1) : r0;
    case ParamKind::WrappingNumber:
    case ParamKind::Number16: return static_cast<std::uint8_t>(plus ? r0 + 1 : r0 - 1);
    default: return r0;
  }
}

// Up reaches max exactly once value + step >= max: 98 with step 4 and max 100 gives 100. Down: 5
// with step 4 and min 2 gives 2.
std::uint32_t SdoRepeatStep(std::uint32_t value, std::uint32_t min, std::uint32_t max, std::uint32_t step, bool up) {
  // Wide sums: a value near the top of the 32-bit range must not wrap.
  const std::uint64_t v = value;
  if (up) return v + step < max ? static_cast<std::uint32_t>(v + step) : max;
  return v > static_cast<std::uint64_t>(min) + step ? static_cast<std::uint32_t>(v - step) : min;
}

// Level moves by one within 0..15 whatever the step; other kinds saturate, so 252 + 4 gives 255
// and 3 - 4 gives 0.
std::uint8_t RemoteRepeatStep(std::uint8_t kind, std::uint8_t r0, std::uint32_t step, bool up) {
  if (kind == ParamKind::Level) {
    if (up) return r0 < 15 ? static_cast<std::uint8_t>(r0 + 1) : r0;
    return r0 > 0 ? static_cast<std::uint8_t>(r0 - 1) : r0;
  }
  if (up) return r0 + step < 255 ? static_cast<std::uint8_t>(r0 + step) : std::uint8_t{255};
  return r0 > step ? static_cast<std::uint8_t>(r0 - step) : std::uint8_t{0};
}

// Resets the count so that each new hold starts again with small steps.
int AutoRepeat::Press(bool up) {
  up_ = up;
  count_ = 0;
  return kFirstDelayMs;
}

void AutoRepeat::Stop() { count_ = 0; }

// Non-steppable kinds get step 0 at 100 ms, and Level gets step 1 at 100 ms. The others tick every
// 60 ms with step 1 for ticks 1..15, while the count climbs to 15, and step 4 from tick 16 on.
AutoRepeat::Tick AutoRepeat::OnTick(std::uint8_t kind, bool sdoDialect) {
  Tick t;
  if (!SdoSteppable(kind)) return t;
  t.step = 1;
  if (kind == ParamKind::Level) return t;
  t.intervalMs = kFastIntervalMs;
  (void)sdoDialect;  // both dialects count alike
  if (count_ >= kSmallSteps)
    t.step = kBigStep;
  else
    ++count_;
  return t;
}

// At most five characters, six after a leading minus; "-1234" still takes '5'. Backspace always
// passes, and a minus only goes into an empty edit.
bool AcceptValueKey(const std::string& text, char key) {
  const std::size_t limit = !text.empty() && text[0] == '-' ? 6 : 5;
  if (text.size() < limit || key == 8) {
    if ((key >= '0' && key <= '9') || key == 8) return true;
    return key == '-' && text.empty();
  }
  return false;
}

// The separator is taken once, and only when decimals > 0; a minus toggles the sign wherever the
// caret is, rather than being typed.
NumKey NumericEditKey(const std::string& text, char key, int decimals, char decimalSeparator) {
  if ((key >= '0' && key <= '9') || key == 8) return NumKey::Input;
  if (key == decimalSeparator && decimals > 0 && text.find(decimalSeparator) == std::string::npos)
    return NumKey::Input;
  if (key == '-') return NumKey::ToggleSign;
  return NumKey::NotTaken;
}

// Only spaces are trimmed, and one '+' is skipped: " +42 " gives 42. Inner blanks, trailing text
// or a value outside int32 make from_chars fail or stop early, giving nullopt.
std::optional<std::int32_t> ParseValue(const std::string& text) {
  // StrToInt takes leading and trailing blanks and an explicit sign.
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b < e && text[b] == '+') ++b;
  std::int32_t value = 0;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  if (first == last) return std::nullopt;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::string NotANumberText(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

// R0 always takes the low byte. R1 changes only from 255 up: 300 gives R0 0x2C and R1 0x01, while
// 254 sets R0 and leaves R1 as it was. The other two bytes are kept.
std::array<std::uint8_t, 4> RemoteValueBytes(std::array<std::uint8_t, 4> raw, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  raw[0] = static_cast<std::uint8_t>(v & 0xFF);
  if (value >= 255) raw[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  return raw;
}

// Saturates at 0 and 255; a value already above 255 stays on up and drops by one on down.
std::uint32_t BatteryStep(std::uint32_t value, bool up) {
  if (up) return value >= 255 ? value : value + 1;
  return value == 0 ? value : value - 1;
}

// Up to ten elements give one row of that many columns. From 11 on, ten columns and length/10 + 1
// rows: 25 gives 3 rows, and 30 gives 4 with the last row empty.
TableShape TableShapeFor(std::uint32_t length) {
  TableShape s;
  if (length < 11) {
    s.columns = static_cast<int>(length);
    s.rows = 1;
  } else {
    s.columns = 10;
    s.rows = static_cast<int>(length / 10 + 1);
  }
  return s;
}

// The product is taken in 64 bits so that large rows cannot wrap into a valid cell.
bool IsTableCell(int row, int column, int columns, std::uint32_t length) {
  if (row < 0 || column < 0) return false;
  return static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(columns) + static_cast<std::uint64_t>(column) <
         length;
}

// Assumes ten columns per row, as TableShapeFor uses from eleven elements on: row 2, column 3
// gives element 23.
std::int32_t TableElementAt(int row, int column, std::uint32_t length) {
  if (row < 0 || column < 0) return -1;
  const std::int64_t e = static_cast<std::int64_t>(column) + 10 * static_cast<std::int64_t>(row);
  return e < static_cast<std::int64_t>(length) ? static_cast<std::int32_t>(e) : -1;
}

}  // namespace editing
