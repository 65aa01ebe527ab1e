#include "core/drivers/can_driver.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

std::unique_ptr<CanDriver> MakeDriver(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::Ifak: return MakeIfakDriver();
    case AdapterKind::IxxatV2: return MakeIxxatV2Driver();
    case AdapterKind::Peak: return MakePeakDriver();
    case AdapterKind::Kvaser: return MakeKvaserDriver();
    case AdapterKind::Vector: return MakeVectorDriver();
    case AdapterKind::Intrepid: return MakeIntrepidDriver();
    case AdapterKind::IxxatV4: return MakeIxxatV4Driver();
    case AdapterKind::None:
    case AdapterKind::NetworkLink: break;
  }
  return nullptr;
}

void WaitForEither(int fd, int wakeFd, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const auto ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 60'000));
  // A negative descriptor is skipped by poll.
  while (poll(fds, 2, ms) < 0 && errno == EINTR) {
  }
}

// A driver without a notification: a short nap, so frames are still taken up
// soon after they arrive.
void CanDriver::WaitForReceive(std::chrono::milliseconds limit, int wakeFd) {
  WaitForEither(-1, wakeFd, std::min(limit, std::chrono::milliseconds(1)));
}
