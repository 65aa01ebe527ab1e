#pragma once
// Flash routines in the target's RAM: downloading the CLEAR routine or the
// PROT/SPROT/WRITE routine from the routine image, running them, and the
// boot loader's own erase. Qt-free.

#include "burnex/boot_transfer.h"
#include "burnex/state.h"

namespace burnex {

class FlashRoutines {
 public:
  FlashRoutines(Transfers& transfers, const FlashConfig& config, const FlashImages& images)
      : t_(transfers), config_(config), images_(images) {}

  CanResult DownloadClearRoutine() { return Download(config_.clearRoutineAddress); }
  CanResult DownloadRoutine() { return Download(config_.routineAddress); }
  CanResult ExecuteClearRoutine() { return Execute(config_.clearRoutineAddress, kClearTimeout); }
  CanResult ExecuteRoutine() { return Execute(config_.routineAddress, kRoutineTimeout); }
  CanResult ResidentErase() { return t_.WithTimeout(kClearTimeout, SdoWord(t_.RequestId(), 0x63, 0), true); }

 private:
  // Runs of at most 889 bytes, each announcing the whole routine's size.
  CanResult Download(std::uint32_t target);
  CanResult Execute(std::uint32_t address, std::uint16_t timeout);

  Transfers& t_;
  const FlashConfig& config_;
  const FlashImages& images_;
};

}  // namespace burnex
