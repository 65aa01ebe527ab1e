#pragma once
// The Intrepid driver's routines for the device dialog and the result texts.
// Qt-free.

#include <string>
#include <vector>

#include "core/can/can_types.h"

// Selects the Intrepid kind in the front end (which stops and unloads an open
// adapter), searches the devices and returns one name per device found, by
// its type. Empty when the library cannot be loaded or the search fails. Open
// takes the 1-based position in this list.
std::vector<std::string> IntrepidListDevices();

// The library's own description of its last error: "CAN_NO_ERROR" for 0,
// "LIBRARY_NOT_FOUND" for 50 or without the error queries, "CAN_OPEN_ERROR"
// when the queries fail, else the short description of the first error the
// library lists (the list is emptied by reading it).
std::string IntrepidErrorText(CanResult code);

// The name the device list shows for a device type.
std::string IntrepidDeviceName(std::uint32_t deviceType);
