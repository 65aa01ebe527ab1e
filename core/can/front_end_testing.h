#pragma once
// Test access to the CAN front end: fake drivers and a clean state per test.

#include <functional>
#include <memory>

#include "core/can/front_end.h"
#include "core/drivers/can_driver.h"

namespace CanFrontEnd {

using DriverFactory = std::function<std::unique_ptr<CanDriver>(AdapterKind)>;

// Drivers made for every selected kind from now on; null restores MakeDriver.
void SetDriverFactoryForTesting(DriverFactory factory);

// Back to the state at program start: receive thread ended, driver dropped
// (unloaded where it has an unload routine), counters, flags and hooks cleared,
// any queued error hand-off discarded. User-interface thread.
void ResetForTesting();

// Keeps the receive loop away from the driver (true) or lets it go on
// (false); holding waits until the loop is outside the driver and says whether
// it is.
bool HoldReceiveForTesting(bool hold);

// Receive threads whose loop is running right now.
int LiveReceiveThreads();

}  // namespace CanFrontEnd
