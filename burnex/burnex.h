#pragma once
// The exports of libburnex.so, the flash-programming library: a plain C
// interface. The host loads the library by file name, binds the exports it
// uses by name and polls the long jobs; the library calls nothing in the host.
// Buffers are owned by the caller; texts are NUL-terminated 8-bit strings that
// the library copies. Results are CanResult bytes (0 = success) unless stated.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BURNEX_API __attribute__((visibility("default")))
#else
#define BURNEX_API
#endif

// The library's CAN frame: requests and replies of KV_Send.
typedef struct FlashFrame {
  uint16_t identifier;
  uint8_t type;    // 0 = standard data frame (the only kind sent)
  uint8_t length;  // 0-8
  uint8_t data[8];
} FlashFrame;

#define BURNEX_IMAGE_BYTES 0x800000u  // flash image: addresses 0 .. 0x7FFFFF
#define BURNEX_DESCRIPTION_COUNT 20
#define BURNEX_DESCRIPTION_CHARS 120
#define BURNEX_BOOT_INFO_BYTES 22

BURNEX_API void KV_Verburnex(int16_t* version);
BURNEX_API uint8_t KV_InitFlash(uint8_t adapterKind, uint8_t extendedIds);
BURNEX_API uint8_t KV_ConfigCan(uint16_t device, uint8_t bitRateIndex, uint32_t hardware, uint8_t channel,
                                uint8_t spare);
BURNEX_API uint8_t KV_PassConfigCanVector(const char* applicationName, uint16_t device, uint8_t bitRateIndex,
                                          uint32_t hardware, uint8_t channel, uint8_t spare);
BURNEX_API uint8_t KV_SetAcceptFilter(void);
BURNEX_API uint8_t KV_Send(FlashFrame* request, FlashFrame* reply);
BURNEX_API uint8_t KV_CloseFlash(void);
BURNEX_API uint8_t KV_RemoveFlash(void);
BURNEX_API uint8_t KV_ConfigFlash(const char* path, int32_t* flashBytes, uint8_t signature[6],
                                  char descriptions[BURNEX_DESCRIPTION_COUNT][BURNEX_DESCRIPTION_CHARS],
                                  uint8_t* protectionPresent);
BURNEX_API uint8_t KV_ConfigFlashQ47(const char* path, int32_t* flashBytes, uint8_t signature[6], char* unused,
                                     uint8_t* protectionPresent, int32_t* extraValue);
BURNEX_API int32_t KV_CheckTagConfig(const char* path);
BURNEX_API uint8_t KV_BufferFlash(const char* path, uint8_t* image, const char* section);
BURNEX_API uint8_t KV_SetIDInOut(uint16_t requestId, uint16_t replyId, uint8_t node);
BURNEX_API uint8_t KV_GetNode(void);
BURNEX_API uint8_t KV_Password(const char* password);
BURNEX_API uint8_t KV_RebootStart(uint8_t on);
BURNEX_API uint8_t KV_ConnectStart(void);
BURNEX_API uint8_t KV_Alive(uint8_t* status);
BURNEX_API uint8_t KV_Recovery_Node(void);
BURNEX_API uint8_t KV_BootInfo(uint8_t record[BURNEX_BOOT_INFO_BYTES]);
BURNEX_API uint8_t KV_FlashType(void);
BURNEX_API const char* KV_ReturnVectorDevices(int32_t* count);
BURNEX_API uint8_t KV_Set_wait_delay_trasmission(uint8_t milliseconds);
BURNEX_API uint8_t KV_ClearFlash(uint8_t useSection);
BURNEX_API uint8_t KV_Protection(uint8_t useSection);
BURNEX_API uint8_t KV_UnProtection(uint8_t useSection);
BURNEX_API uint8_t KV_ResetFlash(const char* path);
BURNEX_API uint8_t KV_ResetFlash2(uint8_t useSection);
BURNEX_API uint8_t KV_FlashFlash(int32_t* percent, uint8_t* done);
BURNEX_API int32_t KV_FlashProgressHR(int32_t* progress);
BURNEX_API uint8_t KV_ReadFlash(uint8_t arm, int32_t* percent, uint8_t* done, uint8_t* result);
BURNEX_API uint8_t KV_VerifyFlash(uint8_t arm, int32_t* percent, uint8_t* done, uint32_t* mismatchAddress);
BURNEX_API uint8_t KV_Burn_Display_Std(void);

#ifdef __cplusplus
}
#endif
