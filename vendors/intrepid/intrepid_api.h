#pragma once
// The Intrepid library ("icsneo40") as this program uses it: entry points,
// records and constants. Shared by the stand-in library, the corvan driver and
// the flash library. Plain C ABI. Every call returns non-zero on success.
//
// Two generations of the library exist: up to version 802 devices are found
// with icsneoFindNeoDevices into 20-byte NeoDevice records; later versions
// also offer icsneoFindDevices with 96-byte NeoDeviceEx records. Both records
// start with the device type.

#include <cstdint>

extern "C" {

typedef void* IcsHandle;

// The last version of the old library (20-byte device records only).
inline constexpr int ICS_OLD_LIBRARY_VERSION = 802;

// Device types (first word of a device record).
enum : std::uint32_t {
  NEODEVICE_BLUE = 1,
  NEODEVICE_VCAN2 = 4,
  NEODEVICE_VCAN1 = 7,
  NEODEVICE_FIRE = 8,
  NEODEVICE_VCAN3 = 16,
};

struct NeoDevice {
  std::uint32_t deviceType;
  std::int32_t handle;
  std::int32_t numberOfClients;
  std::int32_t serialNumber;
  std::int32_t maxAllowedClients;
};
static_assert(sizeof(NeoDevice) == 20, "NeoDevice layout");

struct NeoDeviceEx {
  NeoDevice neoDevice;
  std::uint32_t firmwareMajor;
  std::uint32_t firmwareMinor;
  std::uint32_t status;
  std::uint8_t reserved[64];
};
static_assert(sizeof(NeoDeviceEx) == 96, "NeoDeviceEx layout");

// Status bits of a message.
enum : std::uint32_t {
  SPY_STATUS_GLOBAL_ERR = 0x0001,
  SPY_STATUS_TX_MSG = 0x0002,
  SPY_STATUS_XTD_FRAME = 0x0004,
  SPY_STATUS_REMOTE_FRAME = 0x0008,
  SPY_STATUS_CAN_ERROR_FRAME = 0x0010,  // an error frame seen on the bus
  SPY_STATUS_OVERRUN = 0x0020,          // messages were lost before this one
  SPY_STATUS_BUS_WARNING = 0x0040,
  SPY_STATUS_BUS_PASSIVE = 0x0080,
  SPY_STATUS_BUS_OFF = 0x0100,
  SPY_STATUS_BUS_ACTIVE = 0x0200,  // the controller is back to error-active
  SPY_STATUS_ERROR_MASK = 0x67F1,  // any of these bits: the message reports an error
};

// Networks.
enum : int {
  NETID_HSCAN = 1,
  NETID_MSCAN = 2,
  NETID_HSCAN2 = 3,
  NETID_HSCAN3 = 4,
};

// One received or transmitted message (64 bytes).
struct icsSpyMessage {
  std::uint32_t statusBitField;
  std::uint32_t statusBitField2;
  std::uint32_t timeHardware;   // hardware time in 100 ns units: low word
  std::uint32_t timeHardware2;  //                                  high word
  std::uint32_t timeSystem;
  std::uint32_t timeSystem2;
  std::uint8_t timeStampHardwareId;
  std::uint8_t timeStampSystemId;
  std::uint8_t networkId;
  std::uint8_t nodeId;
  std::uint8_t protocol;
  std::uint8_t messagePieceId;
  std::uint8_t extraDataPtrEnabled;
  std::uint8_t numberBytesHeader;
  std::uint8_t numberBytesData;
  std::uint8_t reserved1;
  std::int16_t descriptionId;
  std::int32_t arbIdOrHeader;
  std::uint8_t data[8];
  std::uint8_t ackBytes[8];
  std::uint32_t extraData;
  std::uint8_t miscData;
  std::uint8_t reserved2[3];
};
static_assert(sizeof(icsSpyMessage) == 64, "icsSpyMessage layout");

// Room the library's receive buffer offers; icsneoGetMessages never writes more.
inline constexpr int ICS_MAX_RX_MESSAGES = 20000;
// Room the library's error list offers.
inline constexpr int ICS_MAX_ERRORS = 600;

// Error numbers of the error list (icsneoGetErrorMessages / icsneoGetErrorInfo).
enum : int {
  ICS_ERR_DEVICE_NOT_FOUND = 1,
  ICS_ERR_DEVICE_IN_USE = 2,
  ICS_ERR_INVALID_BIT_RATE = 3,
  ICS_ERR_INVALID_NETWORK = 4,
  ICS_ERR_TRANSMIT_FAILED = 5,
  ICS_ERR_RX_OVERFLOW = 6,
  ICS_ERR_INVALID_HANDLE = 7,
  ICS_ERR_BUS_OFF = 8,
};

// Entry points. Counts marked in/out give the room of the buffer on entry (0
// or less: the library's maximum) and the number written on return.
#define CORVAN_ICS_ENTRY_POINTS(X)                                                                            \
  X(int, icsneoGetDLLVersion, (void))                                                                        \
  X(int, icsneoFindNeoDevices, (std::uint32_t deviceTypes, NeoDevice * devices, int* count /* in/out */))   \
  X(int, icsneoFindDevices,                                                                                  \
    (NeoDeviceEx * devices, int* count /* in/out */, std::uint32_t deviceTypes, std::uint32_t reserved1,     \
     void* options, std::uint32_t reserved2))                                                                \
  X(int, icsneoOpenNeoDevice,                                                                                \
    (void* device, IcsHandle* handle, std::uint8_t* networkIds, int configRead, int options))                \
  X(int, icsneoClosePort, (IcsHandle handle, int* errorCount))                                              \
  X(void, icsneoFreeObject, (IcsHandle handle))                                                              \
  X(int, icsneoTxMessages, (IcsHandle handle, icsSpyMessage * messages, int network, int count))            \
  X(int, icsneoGetMessages,                                                                                  \
    (IcsHandle handle, icsSpyMessage * messages, int* count /* in/out */, int* errorCount))                  \
  X(int, icsneoGetTimeStampForMsg, (IcsHandle handle, icsSpyMessage * message, double* seconds))            \
  X(int, icsneoSetBitRate, (IcsHandle handle, int bitRate, int network))                                    \
  X(int, icsneoWaitForRxMessagesWithTimeOut, (IcsHandle handle, unsigned int timeoutMs))                   \
  X(int, icsneoGetErrorMessages, (IcsHandle handle, int* errors, int* count /* in/out */))                  \
  X(int, icsneoGetErrorInfo,                                                                                 \
    (int errorNumber, char* shortDescription, char* longDescription, int* maxShortLength,                   \
     int* maxLongLength, int* severity, int* restartNeeded))

// Function types for binding by name: icsneoOpenNeoDeviceFn, ...
#define CORVAN_ICS_DECLARE_FN(result, name, args) typedef result(name##Fn) args;
CORVAN_ICS_ENTRY_POINTS(CORVAN_ICS_DECLARE_FN)
#undef CORVAN_ICS_DECLARE_FN

#define CORVAN_ICS_DECLARE(result, name, args) result name args;
CORVAN_ICS_ENTRY_POINTS(CORVAN_ICS_DECLARE)
#undef CORVAN_ICS_DECLARE

}  // extern "C"
