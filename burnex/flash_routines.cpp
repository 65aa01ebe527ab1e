/*
 * Copies a flash routine from the routine image into the target's RAM and starts it there, in the
 * plain command dialect or the SDO dialect that the configuration selects. Download takes its
 * length from the HEX loader's routineByteCount and its image offset from the loader's address
 * mask, so the routine must already be loaded into the routine image.
 */
#include "burnex/flash_routines.h"

#include <algorithm>

#include "burnex/results.h"

namespace burnex {

CanResult FlashRoutines::Download(std::uint32_t target) {
  const std::uint32_t count = images_.routineByteCount;
  // This is the same fold the HEX loader applied when it stored the routine, so the target RAM
  // address becomes the routine's index in the image.
  const std::uint32_t base = target & images_.addressMask;
  // The routine must lie inside the image; a count past its end is a broken file.
  if (base >= kImageBytes || count > kImageBytes - base) return result::kConfigError;
  const std::uint8_t* routine = images_.routine + base;

  if (!config_.useSdoDialect) {
    // One 0x10 frame sets the destination once. Each following 0x11 frame carries the opcode in
    // byte 0 and up to kSegmentBytes routine bytes after it.
    if (const CanResult r = t_.Plain(CommandAddress(t_.RequestId(), 0x10, target)); r != result::kOk) return r;
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t n = std::min<std::uint32_t>(kSegmentBytes, count - done);
      FlashFrame frame = MakeFrame(t_.RequestId(), {0x11});
      std::copy_n(routine + done, n, frame.data + 1);
      frame.length = static_cast<std::uint8_t>(n + 1);
      if (const CanResult r = t_.Plain(frame); r != result::kOk) return r;
      done += n;
    }
    return result::kOk;
  }

  for (std::uint32_t done = 0; done < count;) {
    // Each run sets its own destination, target plus the bytes already sent, before its transfer
    // is initiated.
    if (const CanResult r = t_.SdoSet(0x10, target + done); r != result::kOk) return r;
    const CanResult init = config_.blockTransfer ? t_.InitiateBlock(count) : t_.InitiateSegmented(count);
    if (init != result::kOk) return init;
    const std::uint32_t n = std::min<std::uint32_t>(kMaxBlockBytes, count - done);
    const CanResult r = config_.blockTransfer ? t_.SendBlock(routine + done, n, 0) : t_.SendSegmented(routine + done, n);
    if (r != result::kOk) return r;
    done += n;
  }
  return result::kOk;
}

CanResult FlashRoutines::Execute(std::uint32_t address, std::uint16_t timeout) {
  const FlashFrame frame = config_.useSdoDialect ? SdoWord(t_.RequestId(), 0x13, address)
                                                 : CommandAddress(t_.RequestId(), 0x13, address);
  return t_.WithTimeout(timeout, frame, config_.useSdoDialect);
}

}  // namespace burnex
