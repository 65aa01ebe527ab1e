/*
 * Builds the text and rules the customer default window relies on: the config.ini body with its
 * [INFO] and [TABLE] sections, the check on typed version numbers, the location text, the table of
 * messages by code and the mapping from the creator's exit code to a message code.
 */
#include "parameters/customer_defaults.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "foundation/param_file_format.h"

std::string ConfigIniText(const CustomerIdentity& id, const std::vector<CustomerRow>& rows) {
  std::string text;
  auto line = [&text](const std::string& l) { text += l + "\r\n"; };
  line("; Customer defaults Configuration file");
  line("");
  line("; General information");
  line("[INFO]");
  line("location           = " + FileField(id.Location));
  line("size               = " + FileField(id.Size));
  line("version            = " + FileField(id.ProtocolVersion));
  line("software_signature = " + FileField(id.SoftwareSignature));
  // The parameter name is "par" followed by the same parameter version text, so version 7 gives
  // "par7".
  line("param_name         = par" + FileField(id.ParamVersion));
  line("param_version      = " + FileField(id.ParamVersion));
  // A text comparison, as the creator expects: "12" sorts before "3".
  if (id.ProtocolVersion >= std::string("3")) line("eeprom_version     = " + FileField(id.EepromVersion));
  line("");
  line("; Default parameter table");
  line("[TABLE]");
  for (const CustomerRow& r : rows)
    line(FileField(r.Index) + " = " + std::to_string(r.Value) + " ;" + FileField(r.Name) +
         " Default Value: " + FileField(r.DefaultText) + " Selected Value: " + FileField(r.ValueText));
  return text;
}

bool VersionTextValid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t value = 0;
  // Capping at 2^31 keeps the running value from overflowing however many digits follow; only zero
  // against non-zero matters. "  12x" reads 12 and is valid, "00", "" and "abc" read 0 and are
  // invalid.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min<std::uint64_t>(value * 10 + (text[i] - '0'), 1u << 31);
  return value != 0 || text == "0";
}

std::string LocationText(std::int32_t location) {
  char text[16];
  // The mask keeps the low 24 bits, so -1 prints as "0xFFFFFF"; the result is at most nine bytes
  // with the terminator.
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(location) & 0xFFFFFFu);
  return text;
}

CustDefMessage CustDefMessageOf(int code) {
  static const CustDefMessage kMessages[] = {
      {"Please select the correct values for the Parameter and Eeprom Version", "Invalid Parameter/Eeprom Version",
       CustDefIcon::Warning},
      {"No Customer ObJect Created", "Software Error", CustDefIcon::Error},
      {"No parameters to include in the software", "Data Error", CustDefIcon::Warning},
      {"Action not Allowed: The controller is not connected", "Controller not connected", CustDefIcon::Warning},
      {"Kv Customer Default: no .ini file specified", "Software error", CustDefIcon::Error},
      {"Kv Customer Default: no .ini present", "Software error", CustDefIcon::Error},
      {"Kv Customer Default: .ini file corrupted", "Software error", CustDefIcon::Error},
      {"Kv Customer Default: no .h86 created", "Software error", CustDefIcon::Error},
      {"Kv Customer Default: select path doesn not exist", "Software error", CustDefIcon::Error},
      {"Kv Customer Default: selected h86 inputs do not exist", "Software error", CustDefIcon::Error},
      {"Kv Customer Default: Generic Error ", "Software error", CustDefIcon::Error},
      {"Please select the Path for the .h86", "Invalid Path", CustDefIcon::Warning},
      {"Kv Customer Default no .h86 file in the selected folder", "Software error", CustDefIcon::Error},
  };
  // Negative codes fall outside the table too and get the generic fallback.
  if (code >= 0 && code < static_cast<int>(std::size(kMessages))) return kMessages[code];
  return {"Error Message not defined", "Software Error", CustDefIcon::Error};
}

int MessageOfExitCode(int exitCode) {
  // Exit codes 1-7 map to messages 4-9 and 12; exit 3, for example, gives message 6, the corrupted
  // .ini. Any code not listed gives message 10, the generic error.
  switch (exitCode) {
    case 0: return -1;
    case 1: return 4;
    case 2: return 5;
    case 3: return 6;
    case 4: return 7;
    case 5: return 8;
    case 6: return 9;
    case 7: return 12;
    default: return 10;
  }
}
