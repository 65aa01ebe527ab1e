#pragma once
// The module model lives beside the CAN records so that the simulated module reads its file too.
#include "core/can/module_description.h"
