/*
 * Turns a parameter record's raw reply bytes into display text. ByteOrderRule first picks the
 * byte, word and percentage operands according to default versus live value, the SDO byte order
 * and the record kind. ClassText then formats them by the value class's type and layout, scaling
 * by record.Scale/255 in wrapping 32-bit arithmetic, and for voltage and current it writes the
 * derived scale back into the record. FormatParamValue dispatches by parameter kind and hands
 * numeric kinds to FormatTesterValue. The context comes from the caller or from
 * CurrentFormatContext, which by default yields a value-initialized FormatContext.
 */
#include "foundation/value_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "foundation/program_globals.h"
#include "foundation/name_tables.h"

namespace {

FormatContext NoControllerContext() { return {}; }

// The divisors of the decimal places.
constexpr std::array<double, 5> kDecimalDivisors = {1.0, 10.0, 100.0, 1000.0, 10000.0};

// Places outside 0..4 are clamped, so 7 becomes 4.
int ClampDecimals(int decimals) { return std::clamp(decimals, 0, static_cast<int>(kDecimalDivisors.size()) - 1); }

// The controllers' arithmetic is 32-bit: a product that overflows wraps there,
// so it wraps here too (without signed overflow in C++).
std::int32_t Wrap32(std::int64_t value) {
  // Example: 200 times 2^24 is 3355443200, which comes back as -939524096.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The low 16 bits read as signed, so 0xFFFF gives -1.
std::int16_t Signed16(std::uint32_t word) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(word)); }

const std::string kGap(19, ' ');
const std::string kDegreesC = " \xB0" "C";
const std::string kUnknownParam = "PARAM UNKNOWN";

std::string ScaledByte(std::uint8_t n, int scale) {
  std::string text;
  FormatScaledByte(text, n, scale);
  return text;
}

std::string ScaledOneDecimal(std::uint8_t n, int scale) {
  std::string text;
  FormatScaledOneDecimal(text, n, scale);
  return text;
}

std::string ScaledShort(std::int16_t n, int scale) {
  std::string text;
  FormatScaledShort(text, n, scale);
  return text;
}

// A scale can be anything a reply put in the record: keep the index inside the table.
const std::string& DeviceTypeName(std::uint8_t b, std::int32_t scale) {
  // Example: byte 128 with scale 10 gives index 1280/255 = 5; a negative or oversized index is
  // clamped to the first or last name.
  const std::int64_t index = static_cast<std::int64_t>(b) * scale / 255;
  const std::int64_t last = static_cast<std::int64_t>(DeviceTypeNames.size()) - 1;
  return DeviceTypeNames[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last))];
}

// Text of the record by its Class. `number` gives the bare number of
// FormatTesterNumber (no units, numbers for digital inputs, no device names).
std::string ClassText(ParameterRecord& record, bool isDefault, const FormatContext& context, bool number) {
  const ValueOperands v = ByteOrderRule(record, isDefault, context.SdoSession);
  const std::uint8_t type = ValueClass::Type(record.Class);
  const std::uint8_t layout = ValueClass::Layout(record.Class);
  const auto& raw = record.Raw;
  std::string text;
  switch (type) {
    case ValueClass::Digital: {
      std::uint8_t value = v.B;
      // Bit 0 of Class inverts the input; bits 2-3 choose the level shown: none, 12 V, 5 V or the
      // nominal voltage.
      if (record.Class & 0x01) value = (v.B == 0) ? 1 : 0;
      const int level = (record.Class >> 2) & 0x03;
      if (number) {
        if (level == 1) text = value ? "12" : "0";
        else if (level == 2) text = value ? "5" : "0";
        else text = value ? std::to_string(context.NominalVoltage) : "0";
        break;
      }
      const bool activeLow = record.Class & 0x02;
      // Bit 1 marks an active-low input, so a value of 0 reads as ON.
      text = ((activeLow && value == 0) || (!activeLow && value != 0)) ? "ON" : "OFF";
      static constexpr std::array<const char*, 4> kLevelTexts = {"", "+12V", "+5V", "+VB"};
      // The level text follows the possibly inverted value: the level when it is nonzero, GND
      // otherwise.
      if (level != 0) text += kGap + (value ? kLevelTexts[static_cast<std::size_t>(level)] : "GND");
      break;
    }
    case ValueClass::Temperature:
      // The byte is signed, so with scale 255 the temperature is the byte itself: 0xE2 shows -30.
      FormatScaledChar(text, static_cast<std::int8_t>(v.B), 255);
      if (!number) text += kDegreesC;
      break;
    case ValueClass::Voltage: {
      // Nominal voltage times VoltageScale over 128: 48 and 128 give scale 48, so a byte of 255
      // shows "48.0 V".
      record.Scale = Wrap32(static_cast<std::int64_t>(context.NominalVoltage) * context.VoltageScale / 128);
      const std::string unit = number ? "" : " V";
      if (layout == 1) {
        text = ScaledOneDecimal(v.B, record.Scale) + unit;
      } else if (layout == 2 && !isDefault) {
        // Layout 2 shows two bytes, the second raw byte first; a default holds one value, so its
        // text stays empty here.
        text = ScaledOneDecimal(raw[1], record.Scale) + unit + kGap + ScaledOneDecimal(raw[0], record.Scale) + unit;
      }
      break;
    }
    case ValueClass::Current: {
      record.Scale = Wrap32(static_cast<std::int64_t>(context.CurrentScale) * context.NominalCurrent / 128);
      const std::string unit = number ? "" : " A";
      if (layout == 1) {
        text = ScaledByte(v.B, record.Scale) + unit;
      } else if (layout == 2 && !isDefault) {
        text = ScaledByte(raw[1], record.Scale) + unit + kGap + ScaledByte(raw[0], record.Scale) + unit;
      } else if (layout == 3) {
        text = ScaledShort(Signed16(v.W), record.Scale) + unit;
      } else if (layout == 4 && !isDefault) {
        // The second word is assembled in the session's byte order, little-endian over SDO and
        // big-endian otherwise, and is shown after W2.
        const std::uint32_t first = context.SdoSession ? raw[0] + 256u * raw[1] : 256u * raw[0] + raw[1];
        text = ScaledShort(Signed16(v.W2), record.Scale) + unit + kGap +
               ScaledShort(Signed16(first), record.Scale) + unit;
      }
      break;
    }
    case ValueClass::Scaled:
    case ValueClass::ScaledWithPercent: {
      switch (layout) {
        case 1:
          // A device-type record shows a name instead of a number, except for FormatTesterNumber.
          if (record.DeviceTypeValue && !number) text = DeviceTypeName(v.B, record.Scale);
          else FormatScaledByte(text, v.B, record.Scale);
          break;
        case 2: FormatScaledChar(text, static_cast<std::int8_t>(v.B), record.Scale); break;
        case 3: FormatScaledWord(text, v.W, static_cast<std::uint32_t>(record.Scale)); break;
        case 4: FormatScaledShort(text, Signed16(v.W), record.Scale); break;
        case 5:
        case 6:
        // Layouts 5, 6 and 7 give one, two and three decimal places.
        case 7: FormatScaledDecimals(text, Signed16(v.W), record.Scale, layout - 4); break;
        default: break;  // unit only
      }
      // A Unit index past the table adds no suffix.
      if (!number && record.Unit < UnitSuffixes.size()) text += UnitSuffixes[record.Unit];
      // Layouts without a number have no percentage byte: they show the unit only.
      if (type == ValueClass::ScaledWithPercent && layout >= 1 && layout <= 7) {
        // Layouts 1-2 take the percentage from the second byte, the word layouts from the third.
        text += kGap + ScaledByte(layout <= 2 ? v.B2 : v.P, 100);
        if (!number) text += " %";
      }
      break;
    }
    case ValueClass::Percent: {
      const std::string unit = number ? "" : " %";
      if (layout == 1) {
        text = ScaledByte(v.B, 100) + unit;
      } else if (layout == 2 && !isDefault) {
        text = ScaledByte(raw[0], 100) + unit + kGap + ScaledByte(raw[1], 100) + unit;
      }
      break;
    }
    default: break;
  }
  return text;
}

// Enumeration entry `index`, or null when the array or the entry is missing.
const std::string* EnumEntry(const ParameterRecord& record, std::uint32_t index) {
  // Bounded by both the record's Max and the array size; the entry found may still be null, which
  // TogliVuotiP shows as "UNKNOWN".
  if (index > record.Max || index >= record.EnumTexts.size()) return nullptr;
  return record.EnumTexts[index];
}

std::string EnumerationText(const ParameterRecord& record, bool isDefault, bool sdoDialect) {
  // A live value outside an SDO session is named through the shared value-name table by its second
  // raw byte; defaults and SDO values index the record's own texts.
  if (!isDefault && !sdoDialect) {
    const std::uint8_t code = record.Raw[1];
    if (code < ValueNameTable.size()) return TogliVuoti(ValueNameTable[code]);
    return kUnknownParam;
  }
  const std::string* entry = EnumEntry(record, isDefault ? record.DefaultRaw : record.Raw[0]);
  return entry ? TogliVuotiP(entry) : kUnknownParam;
}

}  // namespace

FormatContextSource CurrentFormatContext = NoControllerContext;

std::string FloatMaskText(double value, int decimals) {
  const int places = ClampDecimals(decimals);
  // A single-precision value times 10^places is exact in a double, so the
  // rounding below sees the value's true digits.
  const double rounded = std::round(value * kDecimalDivisors[static_cast<std::size_t>(places)]);
  // A value that is not finite or too large for int64 after scaling falls back to printf
  // formatting.
  if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.0e18) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
  }
  const auto whole = static_cast<std::int64_t>(rounded);
  // The magnitude goes through uint64, so negating the most negative int64 stays defined.
  std::string digits = std::to_string(whole < 0 ? -static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole));
  if (places > 0) {
    const auto width = static_cast<std::size_t>(places);
    // Leading zeros leave one whole digit: 5 with two places becomes "005", then "0.05", and -5
    // ends as "-0.05".
    if (digits.size() <= width) digits.insert(0, width + 1 - digits.size(), '0');
    digits.insert(digits.size() - width, 1, '.');
  }
  return whole < 0 ? "-" + digits : digits;
}

void FormatScaledChar(std::string& out, std::int8_t n, int scale) {
  // Integer division truncates toward zero: n -100 with scale 100 gives -10000/255 = -39.
  out = std::to_string(Wrap32(static_cast<std::int64_t>(n) * scale) / 255);
}

void FormatScaledOneDecimal(std::string& out, std::uint8_t n, int scale) {
  // Rounded through float, then to one decimal: n 100 with scale 10 gives 3.9215..., shown as
  // "3.9".
  const auto x = static_cast<float>(static_cast<double>(n) * scale / 255.0);
  out = FloatMaskText(x, 1);
}

void FormatScaledByte(std::string& out, std::uint8_t n, int scale) {
  out = std::to_string(Wrap32(static_cast<std::int64_t>(n) * scale) / 255);
}

void FormatScaledWord(std::string& out, std::uint32_t n, std::uint32_t scale) {
  // The unsigned 32-bit product wraps modulo 2^32 before the division.
  out = std::to_string((n * scale) / 255u);
}

void FormatScaledShort(std::string& out, std::int16_t n, int scale) {
  out = std::to_string(Wrap32(static_cast<std::int64_t>(n) * scale) / 255);
}

void FormatScaledDecimals(std::string& out, std::int16_t n, int scale, int decimals) {
  const int places = ClampDecimals(decimals);
  const double divisor = kDecimalDivisors[static_cast<std::size_t>(places)];
  double x = 0.0;
  // Scale 255 means the raw value counts units of the last place, so 1234 with two places shows
  // "12.34". A smaller scale is applied without the divisor, and a larger one is applied and then
  // divided.
  if (scale == 255) {
    x = n / divisor;
  } else {
    x = static_cast<double>(n) * scale / 255.0;
    if (scale > 255) x /= divisor;
  }
  out = FloatMaskText(static_cast<float>(x), places);
}

ValueOperands ByteOrderRule(const ParameterRecord& record, bool isDefault, bool sdoDialect) {
  const auto& raw = record.Raw;
  const std::uint8_t type = ValueClass::Type(record.Class);
  const std::uint8_t layout = ValueClass::Layout(record.Class);
  const bool remoteParameter = !sdoDialect && !record.TesterItem;
  ValueOperands v;
  // Defaults take the low byte of DefaultRaw as B; live values take the first raw byte, except a
  // remote WrappingNumber, which starts one byte later.
  if (isDefault) {
    v.B = static_cast<std::uint8_t>(record.DefaultRaw & 0xFF);
    v.B2 = raw[1];
  } else if (remoteParameter && record.Kind == ParamKind::WrappingNumber) {
    v.B = raw[1];
    v.B2 = raw[2];
  } else {
    v.B = raw[0];
    v.B2 = raw[1];
  }
  if (isDefault) {
    v.W = record.DefaultRaw;
  } else if (sdoDialect) {
    v.W = raw[0] + 256u * raw[1];
  } else {
    const bool sixteenBitLayout = (layout >= 4 && layout <= 7) || (type == ValueClass::Current && layout == 3);
    // Remote wrapping numbers, and Number16 records with a 16-bit layout, skip the first raw byte.
    const bool shifted = remoteParameter && (record.Kind == ParamKind::WrappingNumber ||
                                             (record.Kind == ParamKind::Number16 && sixteenBitLayout));
    v.W = shifted ? 256u * raw[1] + raw[2] : 256u * raw[0] + raw[1];
  }
  v.W2 = static_cast<std::uint16_t>(sdoDialect ? raw[2] + 256u * raw[3] : 256u * raw[2] + raw[3]);
  v.P = raw[2];
  return v;
}

void FormatTesterValue(ParameterRecord& record, bool isDefault, const FormatContext& context) {
  std::string text = ClassText(record, isDefault, context, false);
  (isDefault ? record.DefaultText : record.ValueText) = std::move(text);
}

void FormatTesterValue(ParameterRecord& record, bool isDefault) {
  FormatTesterValue(record, isDefault, CurrentFormatContext());
}

void FormatTesterNumber(ParameterRecord& record, const FormatContext& context) {
  record.NumberText = ClassText(record, false, context, true);
}

void FormatTesterNumber(ParameterRecord& record) { FormatTesterNumber(record, CurrentFormatContext()); }

// The raw bytes a class's value occupies, matching what ClassText reads: ScaledWithPercent layout
// 3 is a word plus the percentage byte, 3 bytes.
int TesterValueBytes(std::uint8_t cls) {
  const std::uint8_t layout = ValueClass::Layout(cls);
  switch (ValueClass::Type(cls)) {
    case ValueClass::Digital:
    case ValueClass::Temperature: return 1;
    case ValueClass::Voltage:
    case ValueClass::Current:
    case ValueClass::Percent:
      if (layout == 1) return 1;
      if (layout == 4) return 4;
      return 2;
    case ValueClass::Scaled: return layout == 1 || layout == 2 ? 1 : 2;
    case ValueClass::ScaledWithPercent: return layout == 1 || layout == 2 ? 2 : 3;
    default: return 1;
  }
}

void FormatParamValue(ParameterRecord& record, bool isDefault, const FormatContext& context) {
  std::string& target = isDefault ? record.DefaultText : record.ValueText;
  const bool sdo = context.SdoSession;
  switch (record.Kind) {
    // Live levels show the whole Value in an SDO session and the first raw byte otherwise.
    case ParamKind::Level:
      // No default is all ones: it shows as -1.
      if (isDefault) target = "LEVEL = " + std::to_string(static_cast<std::int32_t>(record.DefaultRaw));
      else target = "LEVEL = " + std::to_string(sdo ? record.Value : record.Raw[0]);
      break;
    case ParamKind::Voltage10:
    case ParamKind::Voltage5: {
      const std::uint32_t source = isDefault ? record.DefaultRaw : (sdo ? record.Value : record.Raw[0]);
      const int full = record.Kind == ParamKind::Voltage10 ? 10 : 5;
      // Only the low byte is scaled, against a full scale of 10 or 5: byte 255 shows "10.0 V" or
      // "5.0 V".
      target = ScaledOneDecimal(static_cast<std::uint8_t>(source & 0xFF), full) + " V";
      break;
    }
    case ParamKind::Enumeration:
    case ParamKind::ControllerEnumeration: target = EnumerationText(record, isDefault, sdo); break;
    case ParamKind::Number:
    case ParamKind::WrappingNumber:
    case ParamKind::Table:
    case ParamKind::Number16: FormatTesterValue(record, isDefault, context); break;
    // Other kinds leave the target text as it was.
    default: break;
  }
}

void FormatParamValue(ParameterRecord& record, bool isDefault) {
  FormatParamValue(record, isDefault, CurrentFormatContext());
}
