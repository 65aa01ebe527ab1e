#pragma once
// CANopen, PDO mapping and project model windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_window.h"

// Headers of CANopen windows that replaced their shells go here.
#include "canopen/canopen_custom.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "canopen/crc2e2_form.h"
#include "canopen/load_xml_form.h"
#include "canopen/pdo_map_form.h"
