#pragma once
// Tuning windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_window.h"

CORVAN_SHELL_WINDOW(TFFluxMap, FFluxMap, "Flux Map")

// Headers of tuning windows that replaced their shells go here.
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"
#include "tuning/torque_map_form.h"
