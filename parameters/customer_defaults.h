#pragma once
// Customer defaults: what the window writes into "config.ini" for the
// customer default creator, the rule its version fields follow, its messages
// and what the creator's exit codes mean. Qt-free.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The identification fields as the window shows them.
struct CustomerIdentity {
  std::string Location, Size, ProtocolVersion, SoftwareSignature, ParamVersion, EepromVersion;
};

// A ticked grid row.
struct CustomerRow {
  std::string Index;  // "Parameter Opencan Index"
  std::int32_t Value = 0;
  std::string Name, DefaultText, ValueText;
};

// The whole file, every line ended by CR LF. Texts lose ";", CR and LF.
std::string ConfigIniText(const CustomerIdentity& identity, const std::vector<CustomerRow>& rows);

// A version text is valid unless it reads as 0 (leading blanks, then digits
// up to the first non-digit) without being exactly "0".
bool VersionTextValid(std::string_view text);

// "0x" and the low 24 bits as six upper-case hexadecimal digits.
std::string LocationText(std::int32_t location);

enum class CustDefIcon { Warning, Error };
struct CustDefMessage {
  std::string text, caption;
  CustDefIcon icon;
};
// Messages 0-12; 13 and above: "Error Message not defined".
CustDefMessage CustDefMessageOf(int code);
// The message of a creator exit code; -1 for none (0).
int MessageOfExitCode(int exitCode);
