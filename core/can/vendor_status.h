#pragma once
// Vendor status codes to CanResult, shared by the program's drivers and the
// flash library. Qt-free.

#include <cstdint>

#include "core/can/can_types.h"

// PEAK result word.
CanResult PeakMapResult(std::uint32_t status);
// canlib status.
CanResult KvaserMapResult(std::int32_t status);
// XL driver status.
CanResult VectorMapResult(std::int32_t status);
