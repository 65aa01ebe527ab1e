#pragma once
// IXXAT VCI version 4 ("vcinpl"): entry points, records and constants as the
// program's driver calls them. Our own declarations; plain C ABI.
//
// Conventions: every call returns a 32-bit result, VCI_OK (0) on success and
// a VCI_E_ value on failure. Handles are opaque; null means none.

#include <cstdint>

#if defined(CORVAN_VENDOR_LIBRARY)
#define VCI4_EXPORT __attribute__((visibility("default")))
#else
#define VCI4_EXPORT
#endif

extern "C" {

typedef std::uint32_t VCIRESULT;
typedef void* VCIHANDLE;
typedef std::uint64_t VCIID;

enum : VCIRESULT {
  VCI_OK4 = 0,
  VCI_E_UNEXPECTED = 0xE0010001,
  VCI_E_NOT_IMPLEMENTED = 0xE0010002,
  VCI_E_OUTOFMEMORY = 0xE0010003,
  VCI_E_INVALIDARG = 0xE0010004,
  VCI_E_NOINTERFACE = 0xE0010005,
  VCI_E_INVPOINTER = 0xE0010006,
  VCI_E_INVHANDLE = 0xE0010007,
  VCI_E_ABORT = 0xE0010008,
  VCI_E_FAIL = 0xE0010009,
  VCI_E_ACCESSDENIED = 0xE001000A,
  VCI_E_TIMEOUT = 0xE001000B,
  VCI_E_BUSY = 0xE001000C,
  VCI_E_PENDING = 0xE001000D,
  VCI_E_NO_DATA = 0xE001000E,
  VCI_E_NO_MORE_ITEMS = 0xE001000F,
  VCI_E_NOT_INITIALIZED = 0xE0010010,
  VCI_E_ALREADY_INITIALIZED = 0xE0010011,
  VCI_E_RXQUEUE_EMPTY = 0xE0010012,
  VCI_E_TXQUEUE_FULL = 0xE0010013,
  VCI_E_BUFFER_OVERFLOW = 0xE0010014,
  VCI_E_INVALID_STATE = 0xE0010015,
  VCI_E_OBJECT_ALREADY_EXISTS = 0xE0010016,
  VCI_E_INVALID_INDEX = 0xE0010017,
  VCI_E_END_OF_FILE = 0xE0010018,
  VCI_E_DISCONNECTED = 0xE0010019,
  VCI_E_WRONG_FLASHFWVERSION = 0xE001001A,
};

// CANMSG types.
enum : std::uint8_t {
  CAN_MSGTYPE_DATA = 0,
  CAN_MSGTYPE_INFO = 1,
  CAN_MSGTYPE_ERROR = 2,   // an error frame: data[0] one of CAN_ERROR_
  CAN_MSGTYPE_STATUS = 3,  // the line status changed: data[0..3] the CAN_STATUS_ bits
};
enum : std::uint8_t { CAN_ERROR_STUFF = 1, CAN_ERROR_FORM = 2, CAN_ERROR_ACK = 3, CAN_ERROR_BIT = 4, CAN_ERROR_CRC = 5 };

// CANMSG flags: low 4 bits the length.
enum : std::uint8_t {
  CAN_MSGFLAGS_DLC = 0x0F,
  CAN_MSGFLAGS_OVR = 0x10,  // the receive FIFO overflowed before this message
  CAN_MSGFLAGS_SRR = 0x20,  // self reception: the sender gets the frame back once it is sent
  CAN_MSGFLAGS_RTR = 0x40,  // remote frame
  CAN_MSGFLAGS_EXT = 0x80,  // 29-bit identifier
};

// canControlInitialize modes.
enum : std::uint8_t { CAN_OPMODE_STANDARD = 0x01, CAN_OPMODE_EXTENDED = 0x02, CAN_OPMODE_ERRFRAME = 0x04 };
// canControlSetAccFilter selectors.
enum : std::uint8_t { CAN_FILTER_STD = 1, CAN_FILTER_EXT = 2 };

// Line status flags (CANLINESTATUS::dwStatus).
enum : std::uint32_t {
  CAN_STATUS_TXPEND = 0x01,  // a frame waits to be sent
  CAN_STATUS_OVRRUN = 0x02,  // frames were lost (latched until read)
  CAN_STATUS_ERRLIM = 0x04,  // error warning or error passive
  CAN_STATUS_BUSOFF = 0x08,
  CAN_STATUS_ININIT = 0x10,  // controller stopped
};

#pragma pack(push, 1)
struct CANMSG {
  std::uint32_t dwTime;  // milliseconds since the controller started
  std::uint32_t dwMsgId;
  std::uint8_t bType;
  std::uint8_t bReserved;
  std::uint8_t bFlags;
  std::uint8_t bAccept;
  std::uint8_t abData[8];
};

struct CANLINESTATUS {
  std::uint8_t bOpMode;
  std::uint8_t bBtReg0;
  std::uint8_t bBtReg1;
  std::uint8_t bBusLoad;  // percent
  std::uint32_t dwStatus;
};

struct CANCHANSTATUS {
  CANLINESTATUS sLineStatus;
  std::uint8_t fActivated;
  std::uint8_t fRxOverrun;
  std::uint8_t bRxFifoLoad;  // percent
  std::uint8_t bTxFifoLoad;  // percent
};

struct VCIDEVICEINFO {
  VCIID VciObjectId;
  char Description[128];
  char Manufacturer[126];
  char UniqueHardwareId[64];
  std::uint8_t BusCount;
};
#pragma pack(pop)

VCI4_EXPORT VCIRESULT vciEnumDeviceOpen(VCIHANDLE* enumerator);
// VCI_E_NO_MORE_ITEMS after the last device.
VCI4_EXPORT VCIRESULT vciEnumDeviceNext(VCIHANDLE enumerator, VCIDEVICEINFO* info);
VCI4_EXPORT VCIRESULT vciEnumDeviceClose(VCIHANDLE enumerator);
VCI4_EXPORT VCIRESULT vciDeviceOpen(const VCIID* id, VCIHANDLE* device);
VCI4_EXPORT VCIRESULT vciDeviceClose(VCIHANDLE device);

VCI4_EXPORT VCIRESULT canChannelOpen(VCIHANDLE device, std::uint32_t bus, std::uint8_t exclusive, VCIHANDLE* channel);
VCI4_EXPORT VCIRESULT canChannelInitialize(VCIHANDLE channel, std::uint16_t rxFifoSize, std::uint16_t rxThreshold,
                                           std::uint16_t txFifoSize, std::uint16_t txThreshold);
VCI4_EXPORT VCIRESULT canChannelActivate(VCIHANDLE channel, std::uint8_t enable);
VCI4_EXPORT VCIRESULT canChannelGetStatus(VCIHANDLE channel, CANCHANSTATUS* status);
// VCI_E_RXQUEUE_EMPTY when no message waits.
VCI4_EXPORT VCIRESULT canChannelPeekMessage(VCIHANDLE channel, CANMSG* message);
// Waits up to `timeoutMs` until a message can be read: VCI_OK, or VCI_E_TIMEOUT.
VCI4_EXPORT VCIRESULT canChannelWaitRxEvent(VCIHANDLE channel, std::uint32_t timeoutMs);
VCI4_EXPORT VCIRESULT canChannelSendMessage(VCIHANDLE channel, std::uint32_t timeoutMs, const CANMSG* message);
VCI4_EXPORT VCIRESULT canChannelClose(VCIHANDLE channel);

VCI4_EXPORT VCIRESULT canControlOpen(VCIHANDLE device, std::uint32_t bus, VCIHANDLE* control);
VCI4_EXPORT VCIRESULT canControlReset(VCIHANDLE control);
VCI4_EXPORT VCIRESULT canControlClose(VCIHANDLE control);
VCI4_EXPORT VCIRESULT canControlInitialize(VCIHANDLE control, std::uint8_t mode, std::uint8_t bt0, std::uint8_t bt1);
// mask bit 1: the identifier bit must equal the code's bit.
VCI4_EXPORT VCIRESULT canControlSetAccFilter(VCIHANDLE control, std::uint8_t select, std::uint32_t code,
                                             std::uint32_t mask);
VCI4_EXPORT VCIRESULT canControlStart(VCIHANDLE control, std::uint8_t start);

typedef decltype(&vciEnumDeviceOpen) vciEnumDeviceOpen_t;
typedef decltype(&vciEnumDeviceNext) vciEnumDeviceNext_t;
typedef decltype(&vciEnumDeviceClose) vciEnumDeviceClose_t;
typedef decltype(&vciDeviceOpen) vciDeviceOpen_t;
typedef decltype(&vciDeviceClose) vciDeviceClose_t;
typedef decltype(&canChannelOpen) canChannelOpen_t;
typedef decltype(&canChannelInitialize) canChannelInitialize_t;
typedef decltype(&canChannelActivate) canChannelActivate_t;
typedef decltype(&canChannelGetStatus) canChannelGetStatus_t;
typedef decltype(&canChannelPeekMessage) canChannelPeekMessage_t;
typedef decltype(&canChannelWaitRxEvent) canChannelWaitRxEvent_t;
typedef decltype(&canChannelSendMessage) canChannelSendMessage_t;
typedef decltype(&canChannelClose) canChannelClose_t;
typedef decltype(&canControlOpen) canControlOpen_t;
typedef decltype(&canControlReset) canControlReset_t;
typedef decltype(&canControlClose) canControlClose_t;
typedef decltype(&canControlInitialize) canControlInitialize_t;
typedef decltype(&canControlSetAccFilter) canControlSetAccFilter_t;
typedef decltype(&canControlStart) canControlStart_t;

}  // extern "C"
