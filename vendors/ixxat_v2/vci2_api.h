#pragma once
// IXXAT VCI version 2 ("vci11un6") and its hardware registry ("Xat11reg"):
// entry points, records and constants, as the program's driver and the flash
// library call them. Our own declarations; plain C ABI.
//
// Conventions: a VCI call succeeds with VCI_OK (1); 0 and negative values are
// failures. VCI2_PrepareBoard/VCI_PrepareBoard return a board handle (>= 0)
// or a negative failure; VCI_ReadQueObj returns the number of objects read.

#include <cstdint>

#if defined(CORVAN_VENDOR_LIBRARY)
#define VCI2_EXPORT __attribute__((visibility("default")))
#else
#define VCI2_EXPORT
#endif

extern "C" {

// Results.
enum : int {
  VCI_OK = 1,
  VCI_ERR = 0,        // plain failure
  VCI_HWSW_ERR = -1,  // board missing or not answering
  VCI_SUPP_ERR = -2,  // not supported
  VCI_PARA_ERR = -3,  // bad argument or handle
  VCI_RES_ERR = -4,   // resource in use or exhausted
  VCI_QUE_ERR = -5,   // queue overrun or bad queue
  VCI_TX_ERR = -6,    // frame could not be sent
};

// VCI_ConfigQueue queue types.
enum : std::uint8_t { VCI_TX_QUE = 0, VCI_RX_QUE = 1 };
// VCI_AssignRxQueObj modes.
enum : std::uint8_t { VCI_REJECT = 0, VCI_ACCEPT = 1 };
// VCI_ConfigBuffer buffer types: a receive buffer keeps the last frame of its
// identifier.
enum : std::uint8_t { VCI_RX_BUF = 0, VCI_RMT_BUF = 1 };

// VCI_InitCan mode bits.
enum : std::uint8_t {
  VCI_MODE_EXTENDED = 0x01,   // 29-bit identifiers for the whole controller
  VCI_MODE_ECHO = 0x04,       // own frames come back into the receive queues once sent
  VCI_MODE_ERRFRAMES = 0x10,  // error frames and bus-state changes become status objects
};

// Status byte of VCI_CAN_STS (and of a status object's first data byte).
enum : std::uint8_t {
  VCI_STS_TXPEND = 0x08,   // a frame waits to be sent
  VCI_STS_INIT = 0x10,     // controller stopped (initialisation mode)
  VCI_STS_OVERRUN = 0x20,  // frames were lost (latched until read)
  VCI_STS_WARNING = 0x40,  // error warning or error passive
  VCI_STS_BUSOFF = 0x80,   // bus off
};

// Status byte of a VCI_CAN_OBJ: 0 for a frame, else one of these.
enum : std::uint8_t {
  VCI_OBJ_ERRFRAME = 0x01,  // an error frame was seen on the bus
  VCI_OBJ_BUSSTATE = 0x02,  // the bus state changed: data[0] holds the VCI_STS_ bits
  VCI_OBJ_OVERRUN = 0x04,   // frames were lost before this object: data[0..3] the count
};

// Length byte of a VCI_CAN_OBJ: low 4 bits length, this bit a remote frame.
enum : std::uint8_t { VCI_OBJ_RTR = 0x10 };

#pragma pack(push, 1)
// One receive object (18 bytes).
struct VCI_CAN_OBJ {
  std::uint32_t time_stamp;  // ticks of the queue's time-stamp resolution
  std::uint32_t id;
  std::uint8_t len_rtr;      // low 4 bits length, VCI_OBJ_RTR
  std::uint8_t data[8];
  std::uint8_t sts;          // 0: a frame; else VCI_OBJ_ bits
};

// Controller status (VCI_ReadCanStatus).
struct VCI_CAN_STS {
  std::uint8_t sts;       // VCI_STS_ bits
  std::uint8_t bus_load;  // percent
};

// Controller settings (VCI_ReadCanInfo).
struct VCI_CAN_INFO {
  std::uint8_t bt0;
  std::uint8_t bt1;
  std::uint8_t mode;
  std::uint8_t started;
  std::uint32_t acc_code;
  std::uint32_t acc_mask;
  std::uint32_t bit_rate;  // bit/s
};

// Board description (VCI_ReadBoardInfo).
struct VCI_BOARD_INFO {
  std::uint16_t board_type;
  std::uint16_t board_index;
  std::uint8_t can_count;
  char name[64];
};
#pragma pack(pop)
static_assert(sizeof(VCI_CAN_OBJ) == 18, "receive object layout");

// Callbacks given to the board at preparation; they run on a thread of the
// library. The interrupt callback is called after frames reached the board's
// receive queues (the board handle as its argument). The receive callback gets the objects of a receive queue that was
// configured with an interrupt limit; those objects are not kept in the queue.
typedef void (*VCI_t_UsrIntHdlr)(std::uint16_t board);
typedef void (*VCI_t_UsrRxIntHdlr)(std::uint16_t queue, std::uint16_t count, VCI_CAN_OBJ* objects);
typedef void (*VCI_t_UsrExcHdlr)(std::uint16_t function, std::int32_t error, std::uint16_t extra, const char* text);

VCI2_EXPORT int VCI2_PrepareBoard(std::uint16_t boardType, std::uint16_t boardIndex, char* infoText,
                                  std::uint16_t infoLength, VCI_t_UsrIntHdlr onInterrupt,
                                  VCI_t_UsrRxIntHdlr onReceive, VCI_t_UsrExcHdlr onException);
VCI2_EXPORT int VCI2_PrepareBoardMsg(std::uint16_t boardType, std::uint16_t boardIndex, char* infoText,
                                     std::uint16_t infoLength, void* window, std::uint32_t message);
VCI2_EXPORT int VCI_PrepareBoard(std::uint16_t boardType, std::uint16_t boardIndex, std::uint16_t line,
                                 VCI_t_UsrIntHdlr onInterrupt, VCI_t_UsrRxIntHdlr onReceive,
                                 VCI_t_UsrExcHdlr onException);
VCI2_EXPORT int VCI_CancelBoard(std::uint16_t board);
VCI2_EXPORT int VCI_TestBoard(std::uint16_t boardType, std::uint16_t boardIndex);
VCI2_EXPORT int VCI_ReadBoardInfo(std::uint16_t board, VCI_BOARD_INFO* info);
VCI2_EXPORT int VCI_ResetBoard(std::uint16_t board);
VCI2_EXPORT void VCI_Init(void);

VCI2_EXPORT int VCI_InitCan(std::uint16_t board, std::uint8_t can, std::uint8_t bt0, std::uint8_t bt1,
                            std::uint8_t mode);
VCI2_EXPORT int VCI_SetAccMask(std::uint16_t board, std::uint8_t can, std::uint32_t code, std::uint32_t mask);
VCI2_EXPORT int VCI_ResetCan(std::uint16_t board, std::uint8_t can);
VCI2_EXPORT int VCI_StartCan(std::uint16_t board, std::uint8_t can);
VCI2_EXPORT int VCI_ReadCanInfo(std::uint16_t board, std::uint8_t can, VCI_CAN_INFO* info);
VCI2_EXPORT int VCI_ReadCanStatus(std::uint16_t board, std::uint8_t can, VCI_CAN_STS* status);

VCI2_EXPORT int VCI_ConfigQueue(std::uint16_t board, std::uint8_t can, std::uint8_t type, std::uint16_t size,
                                std::uint16_t limit, std::uint16_t timeoutMs, std::uint16_t timeStampUs,
                                std::uint16_t* queue);
VCI2_EXPORT int VCI_AssignRxQueObj(std::uint16_t board, std::uint16_t queue, std::uint8_t mode, std::uint32_t id,
                                   std::uint32_t mask);
VCI2_EXPORT int VCI_TransmitObj(std::uint16_t board, std::uint16_t queue, std::uint32_t id, std::uint8_t length,
                                const std::uint8_t* data);
VCI2_EXPORT int VCI_ReadQueObj(std::uint16_t board, std::uint16_t queue, std::uint16_t count, VCI_CAN_OBJ* objects);

VCI2_EXPORT int VCI_ConfigBuffer(std::uint16_t board, std::uint8_t can, std::uint8_t type, std::uint32_t id,
                                 std::uint16_t* buffer);
VCI2_EXPORT int VCI_ReConfigBuffer(std::uint16_t board, std::uint16_t buffer, std::uint8_t type, std::uint32_t id);
// Number of updates since the last read (0: nothing new), or a failure.
VCI2_EXPORT int VCI_ReadBufData(std::uint16_t board, std::uint16_t buffer, std::uint8_t* data, std::uint8_t* length);

typedef decltype(&VCI2_PrepareBoard) VCI2_PrepareBoard_t;
typedef decltype(&VCI2_PrepareBoardMsg) VCI2_PrepareBoardMsg_t;
typedef decltype(&VCI_PrepareBoard) VCI_PrepareBoard_t;
typedef decltype(&VCI_CancelBoard) VCI_CancelBoard_t;
typedef decltype(&VCI_TestBoard) VCI_TestBoard_t;
typedef decltype(&VCI_ReadBoardInfo) VCI_ReadBoardInfo_t;
typedef decltype(&VCI_ResetBoard) VCI_ResetBoard_t;
typedef decltype(&VCI_Init) VCI_Init_t;
typedef decltype(&VCI_InitCan) VCI_InitCan_t;
typedef decltype(&VCI_SetAccMask) VCI_SetAccMask_t;
typedef decltype(&VCI_ResetCan) VCI_ResetCan_t;
typedef decltype(&VCI_StartCan) VCI_StartCan_t;
typedef decltype(&VCI_ReadCanInfo) VCI_ReadCanInfo_t;
typedef decltype(&VCI_ReadCanStatus) VCI_ReadCanStatus_t;
typedef decltype(&VCI_ConfigQueue) VCI_ConfigQueue_t;
typedef decltype(&VCI_AssignRxQueObj) VCI_AssignRxQueObj_t;
typedef decltype(&VCI_TransmitObj) VCI_TransmitObj_t;
typedef decltype(&VCI_ReadQueObj) VCI_ReadQueObj_t;
typedef decltype(&VCI_ConfigBuffer) VCI_ConfigBuffer_t;
typedef decltype(&VCI_ReConfigBuffer) VCI_ReConfigBuffer_t;
typedef decltype(&VCI_ReadBufData) VCI_ReadBufData_t;

// ---- Hardware registry ("Xat11reg") ----

// One registry entry.
struct XAT_BoardCFG {
  std::uint32_t board_no;
  std::uint32_t board_type;
  char board_name[256];
  char identifier[256];  // unique text of the board (a GUID-like text for newer boards)
};

// 0 and the library's version text ("01,01,0,0" form) in `version`.
VCI2_EXPORT int XAT_GetProductVersion(const char* file, char* version, std::uint32_t size);
// 0 when the library's version is at least `minimum` ("01,01,0,0" form).
VCI2_EXPORT int XAT_CheckProductVersion(const char* file, const char* minimum);
// Lets the user pick a board: non-zero and the record on success, 0 when none was chosen.
VCI2_EXPORT int XAT_SelectHardware(void* owner, XAT_BoardCFG* record);
VCI2_EXPORT int XAT_InstallHardware(void* owner);
// 0 and the record of registry entry `entry`; non-zero when there is no such entry.
VCI2_EXPORT int XAT_GetConfig(std::uint32_t entry, XAT_BoardCFG* record);

typedef decltype(&XAT_GetProductVersion) XAT_GetProductVersion_t;
typedef decltype(&XAT_CheckProductVersion) XAT_CheckProductVersion_t;
typedef decltype(&XAT_SelectHardware) XAT_SelectHardware_t;
typedef decltype(&XAT_InstallHardware) XAT_InstallHardware_t;
typedef decltype(&XAT_GetConfig) XAT_GetConfig_t;

}  // extern "C"
