#pragma once
// The write, read and verify jobs over a boot-loader link, and the counts
// their arming needs. Each job runs once, writes its progress into the job
// status and ends at the first failure; a stop request ends it at its next
// wait without touching the status. Qt-free.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "burnex/boot_transfer.h"
#include "burnex/state.h"

namespace burnex {

// The four page-address bytes the write step stores at the page parameter.
std::array<std::uint8_t, 4> PageAddressBytes(std::uint32_t address, std::uint16_t flashSizeKB, bool swap, bool sdo);
// The 16-bit sum of all little-endian words of the whole firmware image.
std::uint16_t ImageWordSum(const FlashImages& images);
// The bytes the write job sends when the loaded data fill whole pages.
std::uint32_t CountBytesToWrite(const FlashConfig& config, const FlashImages& images);
// The bytes the configured ranges cover.
std::uint32_t RangeBytes(const FlashConfig& config);
// A page size the jobs can work with: 1-65535, and one block (889 bytes) at
// most with block transfers.
bool PageSizeUsable(const FlashConfig& config);

struct JobContext {
  Transfers& transfers;
  const FlashConfig& config;
  FlashImages& images;
  JobStatus& job;
  std::mutex& imageLock;  // held while read bytes are stored and while a poll copies them
  std::uint8_t waitDelayMs = 2;
};

// The display page at 0x4140, in the command dialect whatever the
// configuration says. Reading takes only the bytes that still fit the page; a
// reply without data bytes gives 58 instead of asking for ever.
inline constexpr std::uint32_t kDisplayPageAddress = 0x4140;
CanResult ReadDisplayPage(Transfers& transfers, std::vector<std::uint8_t>& page);
// Sends the page as the write job sends one page in the command dialect.
CanResult WriteDisplayPage(Transfers& transfers, const FlashConfig& config, const std::vector<std::uint8_t>& page);

void RunWriteJob(JobContext& context);
void RunReadJob(JobContext& context);
void RunVerifyJob(JobContext& context);

}  // namespace burnex
