#pragma once
// Where a controller menu goes in the parameter window. Qt-free.

#include <cstdint>

// Tab index 0-14 of a controller menu code.
int PosMenu(std::uint8_t code);
