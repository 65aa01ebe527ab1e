#include "core/drivers/can_driver.h"

// Not built yet: selecting this kind reports the library as missing.
std::unique_ptr<CanDriver> MakeVectorDriver() { return nullptr; }
