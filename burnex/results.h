#pragma once
// The flash library's result codes beyond the adapter codes. Qt-free.

#include "core/can/can_types.h"

namespace burnex::result {

inline constexpr CanResult kOk = 0;
inline constexpr CanResult kAdapterGeneric = 1;     // no Intrepid device; Kvaser bit rate not supported
inline constexpr CanResult kJobRunning = 10;       // "CAN_THREAD_ALREADY_STARTED ": a job is armed while one runs
inline constexpr CanResult kNotInitialized = 12;    // adapter kind outside 1-6, or a call not served
inline constexpr CanResult kLibraryNotFound = 50;   // "LIBRARY_NOT_FIND"
inline constexpr CanResult kIdOutError = 51;        // "CAN_IDOUT_ERROR"
inline constexpr CanResult kNodeError = 52;         // "CAN_NODE_ERROR"
inline constexpr CanResult kReplyError = 53;        // "CAN_RISP_ERROR"
inline constexpr CanResult kConfigError = 56;       // "CONFIG_FLASH_ERROR"
inline constexpr CanResult kPasswordError = 57;     // "PASSWORD_ERROR"
inline constexpr CanResult kTimeOut = 58;           // "TIME_OUT"
inline constexpr CanResult kVerifyError = 59;       // "VERIFY_ERROR"
inline constexpr CanResult kHexLineTooLong = 60;    // "FILE_TOO_LONG_ROW"
inline constexpr CanResult kHexPrematureEnd = 61;   // "PREMATURE_END_OF_FILE"
inline constexpr CanResult kHexWrongCharacter = 62; // "WRONG_CHARACTER_IN_ROW"
inline constexpr CanResult kHexWrongType = 63;      // "WRONG_ROW_TYPE"
inline constexpr CanResult kHexChecksum = 64;       // "ROW_CHECKSUM_NOT_OK"
inline constexpr CanResult kCannotOpen = 65;        // "ERROR_OPENING_FILE"
inline constexpr CanResult kHexAddressOutside = 66; // "WRONG_RAM_ADDRESS": a data byte outside its address family
inline constexpr CanResult kConflictWithRanges = 67;  // "CONFLICT_WITH_CFI"
inline constexpr CanResult kTransferAbort = 68;
inline constexpr CanResult kCrcError = 69;
inline constexpr CanResult kNotErased = 70;
inline constexpr CanResult kClearFileMissing = 71;
inline constexpr CanResult kWriteFileMissing = 72;
inline constexpr CanResult kProtFileMissing = 73;
inline constexpr CanResult kSprotFileMissing = 74;
inline constexpr CanResult kDisplayByte = 80;
inline constexpr CanResult kVectorPort = 255;

// IXXAT VCI results (1 = success, 0 and below = failure) as flash results.
inline constexpr CanResult FromVci(int vciResult) { return static_cast<CanResult>(101 - vciResult); }

}  // namespace burnex::result
