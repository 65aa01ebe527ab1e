#pragma once
// The Vector driver's routines for the device dialog. Qt-free.

#include <string>
#include <vector>

// Selects the Vector kind in the front end (which stops and unloads an open
// adapter), reads the XL driver configuration and returns the names of the
// channels that have a transceiver, in table order. Empty when the library
// cannot be loaded. The driver remembers which channel of the configuration
// each listed name stands for: open takes the list position.
std::vector<std::string> VectorListChannels();
