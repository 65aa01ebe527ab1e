#pragma once
// Value-to-text routines for parameters and tester items: the scaled-number
// formatters, the texts by value class (with and without unit) and by
// parameter kind. Texts are cp1252 bytes. Qt-free; they run on the
// user-interface thread.
//
// Numbers are written with "." as the decimal separator and no digit
// grouping, whatever the user's locale: the texts also go into parameter files
// and recordings that are read on other machines.

#include <cstdint>
#include <string>

#include "foundation/parameter_record.h"

// What formatting takes from the connected controller.
struct FormatContext {
  bool SdoSession = true;  // SDO dialect (little-endian raw bytes), else remote protocol
  std::int32_t NominalVoltage = 0;
  std::int32_t NominalCurrent = 0;
  std::int32_t VoltageScale = 0;
  std::int32_t CurrentScale = 0;
};

// Where the two-argument forms below get their FormatContext. The connection
// engine installs a source that reads its controller data; the default gives
// FormatContext{}.
using FormatContextSource = FormatContext (*)();
extern FormatContextSource CurrentFormatContext;

// Text of a number by the float masks "###0" (decimals 0), "##0.0" (1) and
// "###0." followed by `decimals` zeros: at least one integer digit, rounded
// half away from zero, "-" for a negative number that does not round to zero.
std::string FloatMaskText(double value, int decimals);

// The scaled-number formatters: n shows as n * scale / 255.
// (n * scale) / 255, 32-bit signed, truncated toward zero.
void FormatScaledChar(std::string& out, std::int8_t n, int scale);
// n * scale / 255 in floating point, rounded to single precision, one decimal.
void FormatScaledOneDecimal(std::string& out, std::uint8_t n, int scale);
// (n * scale) / 255, 32-bit signed.
void FormatScaledByte(std::string& out, std::uint8_t n, int scale);
// (n * scale, kept to 32 bits) / 255, unsigned.
void FormatScaledWord(std::string& out, std::uint32_t n, std::uint32_t scale);
// (n * scale) / 255, 32-bit signed.
void FormatScaledShort(std::string& out, std::int16_t n, int scale);
// n / 10^d when scale is 255; else n * scale / 255, further divided by 10^d
// when scale is above 255. Rounded to single precision, d decimals (1-3).
void FormatScaledDecimals(std::string& out, std::int16_t n, int scale, int decimals);

// The bytes the class formatters read from a record. The SDO dialect holds
// values little-endian, the remote protocol big-endian, where a parameter of
// kind 5 (for 16-bit layouts also kind 8) starts one byte later.
struct ValueOperands {
  std::uint8_t B = 0;   // value byte
  std::uint8_t B2 = 0;  // companion byte (layouts 1 and 2 of types 0x50/0x60)
  std::uint32_t W = 0;  // value word (DefaultRaw whole with the default flag)
  std::uint16_t W2 = 0; // second word (current layout 4)
  std::uint8_t P = 0;   // percentage byte of layouts 3-7 of type 0x60
};
ValueOperands ByteOrderRule(const ParameterRecord& record, bool isDefault, bool sdoDialect);

// Writes DefaultText (isDefault) or ValueText: text by Class, with unit. For
// voltage and current classes it first sets the record's Scale from the
// controller's ratings.
void FormatTesterValue(ParameterRecord& record, bool isDefault, const FormatContext& context);
void FormatTesterValue(ParameterRecord& record, bool isDefault);
// Writes NumberText: the value by Class as a bare number, without unit.
void FormatTesterNumber(ParameterRecord& record, const FormatContext& context);
void FormatTesterNumber(ParameterRecord& record);
// Value bytes the remote protocol reads for a tester item of this class: 1-4.
int TesterValueBytes(std::uint8_t cls);
// Writes DefaultText (isDefault) or ValueText: text by Kind. Kinds 0 and 10
// and above write nothing.
void FormatParamValue(ParameterRecord& record, bool isDefault, const FormatContext& context);
void FormatParamValue(ParameterRecord& record, bool isDefault);
