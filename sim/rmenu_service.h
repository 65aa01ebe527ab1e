#pragma once
// The controller's calibration services as the PC's remote menu operates
// them: the list on object 0x5FE0 (sub 4 the count, sub 5 + k the object of
// service k) and per service its name (1), status word (4: the enabled keys,
// bit 15 while the display texts changed, cleared once line 2 is read), key
// word (5: 0x4000 starts, 0x8000 stops, bits 0-5 press keys), title and two
// lines (6, 7, 8). Texts go segmented, as the SDO server sends every text.
// Qt-free; under the node's lock like every SDO handler.

#include <memory>

#include "sim/service.h"

namespace sim {

// The handler of a node with an [rmenu] section, else null.
std::unique_ptr<SdoHandler> MakeRMenuHandler(const ControllerConfig& config);

}  // namespace sim
