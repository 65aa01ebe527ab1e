#include "core/drivers/can_driver.h"

// Not built yet: selecting this kind reports the library as missing.
std::unique_ptr<CanDriver> MakeIxxatV2Driver() { return nullptr; }
