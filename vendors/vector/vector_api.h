#pragma once
// The Vector XL driver library ("vxlapi") as this program uses it: entry
// points, records and constants. Shared by the stand-in library, the loader
// that binds it (core/can/vector_loader.h), the corvan driver and the flash
// library. Plain C ABI.
//
// Linux forms of the library's Windows types: a notification handle is a file
// descriptor (an eventfd) that becomes readable while the port's receive queue
// holds at least the notification level; reading 8 bytes from it resets it.

#include <cstddef>
#include <cstdint>

extern "C" {

typedef std::int16_t XLstatus;       // 0 = success
typedef std::int32_t XLportHandle;   // -1 = no port
typedef std::uint64_t XLaccess;      // one bit per channel of the driver configuration
typedef int XLhandle;                // notification handle (file descriptor), -1 = none

// Status values.
enum : XLstatus {
  XL_SUCCESS = 0,
  XL_ERR_QUEUE_IS_EMPTY = 10,
  XL_ERR_QUEUE_IS_FULL = 11,
  XL_ERR_TX_NOT_POSSIBLE = 12,
  XL_ERR_NO_LICENSE = 14,
  XL_ERR_WRONG_PARAMETER = 101,
  XL_ERR_INVALID_CHANNEL = 111,
  XL_ERR_INVALID_ACCESS = 112,
  XL_ERR_PORT_IS_OFFLINE = 113,
  XL_ERR_CANNOT_OPEN_DRIVER = 118,
  XL_ERR_TIMEOUT = 121,
  XL_ERR_HW_NOT_PRESENT = 129,
  XL_ERR_DLL_NOT_FOUND = 201,  // also: an entry point is missing (the loader)
  XL_ERR_NOT_IMPLEMENTED = 202,
  XL_ERROR = 255,
};

enum : unsigned {
  XL_BUS_TYPE_CAN = 1,
  XL_INTERFACE_VERSION = 3,
  XL_ACTIVATE_RESET_CLOCK = 8,
  XL_CAN_STD = 1,  // xlCanResetAcceptance: standard identifiers
  XL_CAN_EXT = 2,  //                       extended identifiers
};

// Event tags.
enum : std::uint8_t {
  XL_RECEIVE_MSG = 1,
  XL_CHIP_STATE = 4,
  XL_TRANSMIT_MSG = 10,
};

// Message flags.
enum : std::uint16_t {
  XL_CAN_MSG_FLAG_ERROR_FRAME = 0x0001,
  XL_CAN_MSG_FLAG_OVERRUN = 0x0002,  // frames were lost before this one
  XL_CAN_MSG_FLAG_REMOTE_FRAME = 0x0010,
  XL_CAN_MSG_FLAG_TX_COMPLETED = 0x0040,  // own frame back from the wire (transmit echo)
};

// Bit 31 of a message identifier marks a 29-bit identifier.
inline constexpr std::uint32_t XL_CAN_EXT_MSG_ID = 0x80000000u;

// Chip states of an XL_CHIP_STATE event.
enum : std::uint8_t {
  XL_CHIPSTAT_ERROR_ACTIVE = 0x08,
  XL_CHIPSTAT_ERROR_WARNING = 0x02,
  XL_CHIPSTAT_ERROR_PASSIVE = 0x04,
  XL_CHIPSTAT_BUSOFF = 0x01,
};

struct XLcanMessage {
  std::uint32_t id;  // bit 31: extended identifier
  std::uint16_t flags;
  std::uint16_t dlc;
  std::uint8_t data[8];
};

struct XLchipState {
  std::uint8_t busStatus;
  std::uint8_t txErrorCounter;
  std::uint8_t rxErrorCounter;
};

struct XLevent {
  std::uint8_t tag;
  std::uint8_t chanIndex;
  std::uint16_t transId;
  std::uint16_t portHandle;
  std::uint8_t flags;
  std::uint8_t reserved;
  std::uint64_t timeStamp;  // nanoseconds since the channel's clock was reset
  union {
    XLcanMessage msg;
    XLchipState chipState;
    std::uint8_t raw[32];
  } tagData;
};
static_assert(sizeof(XLevent) == 48, "XLevent layout");

enum : std::size_t { XL_MAX_CHANNELS = 64, XL_MAX_NAME = 32 };

struct XLchannelConfig {
  char name[XL_MAX_NAME];  // NUL-terminated
  std::uint8_t hwType;
  std::uint8_t hwIndex;
  std::uint8_t hwChannel;
  std::uint8_t channelIndex;  // position in the driver configuration
  std::uint16_t transceiverType;  // 0 = no transceiver (the channel cannot reach a bus)
  std::uint16_t reserved;
  XLaccess channelMask;
  std::uint32_t channelBusCapabilities;
  std::uint32_t reserved2;
};

struct XLdriverConfig {
  std::uint32_t dllVersion;
  std::uint32_t channelCount;
  XLchannelConfig channel[XL_MAX_CHANNELS];
};

#define CORVAN_XL_ENTRY_POINTS(X)                                                                              \
  X(XLstatus, xlOpenDriver, (void))                                                                          \
  X(XLstatus, xlCloseDriver, (void))                                                                         \
  X(XLstatus, xlGetDriverConfig, (XLdriverConfig * config))                                                  \
  X(XLstatus, xlGetApplConfig,                                                                               \
    (const char* appName, unsigned appChannel, unsigned* hwType, unsigned* hwIndex, unsigned* hwChannel,     \
     unsigned busType))                                                                                      \
  X(XLstatus, xlSetApplConfig,                                                                               \
    (const char* appName, unsigned appChannel, unsigned hwType, unsigned hwIndex, unsigned hwChannel,        \
     unsigned busType))                                                                                      \
  X(XLaccess, xlGetChannelMask, (int hwType, int hwIndex, int hwChannel))                                    \
  X(XLstatus, xlOpenPort,                                                                                    \
    (XLportHandle * port, const char* userName, XLaccess accessMask, XLaccess* permissionMask,               \
     unsigned rxQueueSize, unsigned interfaceVersion, unsigned busType))                                     \
  X(XLstatus, xlClosePort, (XLportHandle port))                                                              \
  X(XLstatus, xlCanSetChannelBitrate, (XLportHandle port, XLaccess accessMask, unsigned long bitRate))      \
  X(XLstatus, xlCanSetReceiveMode, (XLportHandle port, unsigned char errorFrameSuppress,                     \
                                    unsigned char chipStateSuppress))                                        \
  X(XLstatus, xlCanSetChannelMode, (XLportHandle port, XLaccess accessMask, int tx, int txrq))              \
  X(XLstatus, xlActivateChannel, (XLportHandle port, XLaccess accessMask, unsigned busType, unsigned flags)) \
  X(XLstatus, xlSetNotification, (XLportHandle port, XLhandle * handle, int queueLevel))                    \
  X(XLstatus, xlReceive, (XLportHandle port, unsigned* eventCount, XLevent* events))                        \
  X(XLstatus, xlCanTransmit, (XLportHandle port, XLaccess accessMask, unsigned* messageCount,               \
                              void* messages))                                                               \
  X(XLstatus, xlCanResetAcceptance, (XLportHandle port, XLaccess accessMask, unsigned idRange))             \
  X(XLstatus, xlCanAddAcceptanceRange,                                                                       \
    (XLportHandle port, XLaccess accessMask, unsigned long firstId, unsigned long lastId))

// Function types for binding by name: xlOpenDriverFn, xlReceiveFn, ...
#define CORVAN_XL_DECLARE_FN(result, name, args) typedef result(name##Fn) args;
CORVAN_XL_ENTRY_POINTS(CORVAN_XL_DECLARE_FN)
#undef CORVAN_XL_DECLARE_FN

// The entry points themselves (exported by the library).
#define CORVAN_XL_DECLARE(result, name, args) result name args;
CORVAN_XL_ENTRY_POINTS(CORVAN_XL_DECLARE)
#undef CORVAN_XL_DECLARE

}  // extern "C"
