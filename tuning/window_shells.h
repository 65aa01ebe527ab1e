#pragma once
// Tuning windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_window.h"

CORVAN_SHELL_WINDOW(TFMotorAcq, FMotorAcq, "KOVO Corvan -Motor Tuning v011-")
CORVAN_SHELL_WINDOW(TFSensAcq, FSensAcq, "KOVO Corvan -Sensor Tuning v003-")
CORVAN_SHELL_WINDOW(TFFluxMap, FFluxMap, "Flux Map")
CORVAN_SHELL_WINDOW(TFTorqueMap, FTorqueMap, "TorqueMap Tuning")

// Headers of tuning windows that replaced their shells go here.
