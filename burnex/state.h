#pragma once
// The library's state: one instance per loaded library, without handles.
// Every export works on it. Qt-free.
//
// Values written by a receive callback or a job thread and read by the host's
// calls are atomics; the rest is touched only by the one thread that calls the
// exports (the host never calls two exports at once).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burnex/burnex.h"

namespace burnex {

inline constexpr std::uint32_t kImageBytes = BURNEX_IMAGE_BYTES;
inline constexpr int kMaxRanges = 20;

// What a flash configuration file or a firmware package describes.
struct FlashConfig {
  std::uint8_t useSdoDialect = 0;
  std::uint8_t blockTransfer = 0;
  std::uint8_t nodeCheck = 0;
  std::uint8_t finalCheck = 0;
  std::uint8_t longRoutineAddresses = 0;
  std::uint16_t flashSizeKB = 0;
  FlashFrame preMessage{};
  std::uint8_t preMessagePending = 0;
  std::uint16_t requestId = 0;
  std::uint16_t replyId = 0;
  std::uint8_t connectCommand = 0;
  std::uint8_t node = 0;
  std::uint8_t signature[6] = {};
  std::uint8_t bootCodeStart = 0;
  std::uint8_t bootCodeWordSwap = 0;
  std::uint8_t repeatConnectConfigured = 0;
  std::uint8_t repeatConnect = 0;
  std::uint32_t rangeStart[kMaxRanges] = {};  // end inclusive; the table ends at the first 0-0 entry
  std::uint32_t rangeEnd[kMaxRanges] = {};
  std::uint32_t pageSize = 0;
  std::uint32_t clearRoutineAddress = 0;
  std::uint32_t routineAddress = 0;  // PROT, SPROT and WRITE
  std::uint32_t pageBufferAddress = 0;
  std::uint32_t pageParameterAddress = 0;
  std::uint8_t swapPageAddress = 0;  // page address sent least significant byte first
  std::string clearRoutineFile;      // native paths; empty when none is named
  std::string writeRoutineFile;
  std::string protRoutineFile;
  std::string sprotRoutineFile;
  std::string bootCodeFile;
  std::uint8_t residentClear = 0;
  std::uint8_t residentWrite = 0;
  std::uint8_t fillByteSet = 0;
  std::uint8_t fillByte = 0;
  std::int32_t packageVersion = 0;

  void ClearRanges() {
    for (int i = 0; i < kMaxRanges; ++i) rangeStart[i] = rangeEnd[i] = 0;
  }
  // The reset both configuration readers make before they read.
  void ResetOptions() {
    repeatConnectConfigured = repeatConnect = fillByteSet = 0;
    useSdoDialect = blockTransfer = nodeCheck = finalCheck = 0;
    bootCodeStart = bootCodeWordSwap = 0;
    ClearRanges();
  }
  // Protocol level of the "P" line: 1-4 select the SDO dialect and its options.
  void ApplyProtocolLevel(unsigned level) {
    const bool sdo = level >= 1 && level <= 4;
    useSdoDialect = sdo;
    blockTransfer = sdo && level >= 2;
    nodeCheck = level == 3;
    finalCheck = level == 4;
    longRoutineAddresses = level == 4;
  }
};

// Firmware and routine images, indexed by address (8 MB each), and what the
// HEX loader derived from the last loads.
struct FlashImages {
  std::uint8_t firmware[kImageBytes];
  std::uint8_t used[kImageBytes];  // 1 where `firmware` holds a byte from the file
  std::uint8_t routine[kImageBytes];
  std::uint8_t readImageAndMap[2 * kImageBytes];  // bytes read from the target, then 1 where one was read
  std::uint32_t imageMin = 0;
  std::uint32_t imageMax = 0;
  std::uint8_t flashType = 0;
  // The first routine load may come before any extended-address record: the
  // mask then already keeps the routine's target address inside the image.
  std::uint32_t addressMask = 0x7FFFFF;
  std::uint32_t routineByteCount = 0;
  std::uint32_t highestLoadAddress = 0;
  // Outside [imageMin, imageMax] `firmware` holds `firmwareFill` and `used`
  // is 0; outside [routineMin, routineMax] `routine` is 0. A load then clears
  // only what the one before it wrote, not 16 MB.
  std::uint8_t firmwareFill = 0;
  std::uint32_t routineMin = 0;
  std::uint32_t routineMax = 0;
};

// Progress of the write, read and verify jobs, read by the host's polls.
struct JobStatus {
  std::atomic<std::uint8_t> state{0};
  std::atomic<std::int32_t> percent{0};
  std::atomic<std::int32_t> progressHR{0};
  std::atomic<std::uint8_t> done{0};
  std::atomic<std::uint32_t> mismatchAddress{0};
  std::uint32_t totalBytes = 0;
  std::uint8_t writeArmed = 0;
  std::uint8_t readArmed = 0;
  std::uint8_t verifyArmed = 0;
  std::int32_t flashErased = 0;
};

struct BootState {
  std::string password;
  // The profile file's password, read when first needed after KV_InitFlash.
  std::optional<std::string> defaultPassword;
  std::uint8_t info[BURNEX_BOOT_INFO_BYTES] = {};
  std::uint8_t nodeScanActive = 0;
  std::uint8_t scanFoundNode = 0;
  std::uint8_t keptConnectCommand = 0;  // KV_RebootStart (1) keeps the command here
  bool connectCommandKept = false;
};

struct LibraryState {
  FlashConfig config;
  BootState boot;
  JobStatus job;
  std::uint8_t waitDelayMs = 2;
  // Texts handed to the caller, which may keep them: freed with the library.
  std::vector<std::unique_ptr<char[]>> returnedTexts;
};

// Zeroed images with their initial mask, allocated lazily (the pages of the
// 40 MB are committed only when written).
using ImagesPtr = std::unique_ptr<FlashImages, void (*)(FlashImages*)>;
ImagesPtr NewImages();

// The one instance of each; both are freed when the library is unloaded.
LibraryState& State();
FlashImages& Images();

}  // namespace burnex
