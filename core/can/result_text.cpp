/*
 * Turns result codes and CANopen SDO abort codes into display text. CanResultText searches
 * kResultTexts and falls back to "GENERIC ERROR"; the codes are sparse, so an absent number such
 * as 14 gets the fallback. SdoAbortTexts builds its texts once from kAbortDescriptions, and
 * SdoAbortIndex searches that same array, so an index from one is a position in the other.
 */
#include "core/can/result_text.h"

#include <cstdio>

namespace {

// The table is searched linearly and the first entry with the code wins.
struct CodeText {
  CanResult code;
  const char* text;
};

// Three texts end in a blank; it is part of the text.
constexpr CodeText kResultTexts[] = {
    {0, "CAN_NO_ERROR"},
    {1, "CAN_OPEN_ERROR"},
    {2, "CAN_DEVICE_NOT_FOUND"},
    {3, "CAN_DRIVER_ERROR"},
    {4, "CAN_INVALID_PARAMETER"},
    {5, "CAN_DEVICE_NOT_ONLINE"},
    {6, "CAN_DEVICE_TIMEOUT "},
    {7, "CAN_TRANSMIT_BUFFER_BUSY"},
    {8, "CAN_RECEIVE_BUFFER_EMPTY"},
    {9, "CAN_THREAD_NOT_STARTED"},
    {10, "CAN_THREAD_ALREADY_STARTED "},
    {11, "CAN_BUFFER_OVERRUN"},
    {12, "CAN_DEVICE_NOT_INITIALIZED"},
    {13, "CAN_DEVICE_REMOVED"},
    {15, "CAN_DEVICE_ALREADY_IN_USE"},
    {16, "CAN_BUS_ERROR"},
    {17, "CAN_BUS_OFF"},
    {18, "CAN_ERROR_PASSIVE"},
    {19, "CAN_DATA_OVERRUN"},
    {20, "CAN_ERROR_WARNING"},
    {30, "CAN_SEND_ERROR"},
    {31, "CAN_SEND_NO_ACK"},
    {32, "CAN_ERR_CRITICAL_BUS"},
    {35, "CAN_THREAD_IS_BLOCKED"},
    {40, "CAN_DEVICE_NOT_LICENCED"},
    {41, "CAN_ACCESS_DENIED"},
    {50, "LIBRARY_NOT_FIND"},
    {51, "CAN_IDOUT_ERROR"},
    {52, "CAN_NODO_ERROR"},
    {53, "CAN_RISP1_ERROR"},
    {54, "CAN_RISP2_ERROR"},
    {55, "CAN_RISP3_ERROR"},
    {56, "CONFIG_FLASH_ERROR"},
    {57, "PASSWORD ERROR"},
    {58, "TIME_OUT"},
    {59, "VERIFY_ERROR"},
    {60, "FILE_TOO_LONG_ROW"},
    {61, "PREMATURE_END_OF_FILE"},
    {62, "WRONG_CHARACTER_IN_ROW"},
    {63, "WRONG_ROW_TYPE"},
    {64, "ROW_CHECKSUM_NOT_OK"},
    {65, "ERROR_OPENING_FILE "},
    {66, "WRONG_RAM_ADDRESS"},
    {67, "CONFLICT_WITH_CFI"},
    {101, "VCI_ERR"},
    {102, "VCI_HWSW_ERR"},
    {103, "VCI_SUPP_ERR"},
    {104, "VCI_PARA_ERR"},
    {105, "VCI_RES_ERR"},
    {106, "VCI_QUE_ERR"},
    {107, "VCI_TX_ERR"},
    {200, "Received from more one controller. Please switch off the controller"},
};

// One abort code with its bare description, before the code is appended.
struct AbortDescription {
  std::uint32_t code;
  const char* description;
};

// Sized by kSdoAbortCount, so it cannot hold more entries than that; its order fixes each entry's
// index.
constexpr AbortDescription kAbortDescriptions[kSdoAbortCount] = {
    {0x05030000, "Toggle bit not alternated"},
    {0x05040000, "SDO protocol timed out"},
    {0x05040001, "Client/server command specifier not valid or unknown"},
    {0x05040002, "Invalid block size (block mode only)."},
    {0x05040003, "Invalid sequence number (block mode only)."},
    {0x05040004, "CRC error (block mode only)."},
    {0x05040005, "Out of memory."},
    {0x06010000, "Unsupported access to an object."},
    {0x06010001, "Attempt to read a write only object."},
    {0x06010002, "Attempt to write a read only object."},
    {0x06020000, "Object does not exist in the object dictionary."},
    {0x06040041, "Object cannot be mapped to the PDO."},
    {0x06040042, "The number and length of the objects to be mapped would exceed PDO length."},
    {0x06040043, "General parameter incompatibility reason."},
    {0x06040047, "General internal incompatibility in the device."},
    {0x06060000, "Access failed due to an hardware error."},
    {0x06070010, "Data type does not match, length of service parameter does not match."},
    {0x06070012, "Data type does not match, length of service parameter too high."},
    {0x06070013, "Data type does not match, length of service parameter too low."},
    {0x06090011, "Sub-index does not exist."},
    {0x06090030, "Invalid value for parameter (download only)."},
    {0x06090031, "Value of parameter written too high (download only)."},
    {0x06090032, "Value of parameter written too low (download only)."},
    {0x06090036, "Maximum value is less than minimum value."},
    {0x060A0023, "Resource not available: SDO connection."},
    {0x08000000, "General error."},
    {0x08000020, "Data cannot be transferred or stored to the application."},
    {0x08000021, "Data cannot be transferred or stored to the application because of local control."},
    {0x08000022, "Data cannot be transferred or stored to the application because of the present device state."},
    {0x08000023, "Object dictionary dynamic generation fails or no object dictionary is present."},
    {0x08000024, "No data available."},
};

// Example: 0x05040000 yields "SDO protocol timed out", CR LF, then "Abort Code 0x05040000".
std::array<SdoAbortEntry, kSdoAbortCount> BuildAbortTexts() {
  std::array<SdoAbortEntry, kSdoAbortCount> table;
  for (int i = 0; i < kSdoAbortCount; ++i) {
    // Eight digits and the terminating NUL; a 32-bit code never needs more than eight hex digits.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(kAbortDescriptions[i].code));
    table[i] = {kAbortDescriptions[i].code, std::string(kAbortDescriptions[i].description) + "\r\nAbort Code 0x" + hex};
  }
  return table;
}

}  // namespace

// Linear search; the text is copied into a new string.
std::string CanResultText(CanResult code) {
  for (const CodeText& entry : kResultTexts)
    if (entry.code == code) return entry.text;
  return "GENERIC ERROR";
}

const std::array<SdoAbortEntry, kSdoAbortCount>& SdoAbortTexts() {
  // Built on the first call; C++ runs this initialization once even when threads call together,
  // and every later call returns the same table.
  static const std::array<SdoAbortEntry, kSdoAbortCount> table = BuildAbortTexts();
  return table;
}

// Example: 0x06020000 is the eleventh entry and gives 10; an unlisted code gives kSdoAbortUnknown.
int SdoAbortIndex(std::uint32_t code) {
  for (int i = 0; i < kSdoAbortCount; ++i)
    if (kAbortDescriptions[i].code == code) return i;
  return kSdoAbortUnknown;
}
