#pragma once
// CANopen, PDO mapping and project model windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_window.h"

CORVAN_SHELL_WINDOW(TFCanOpen, FCanOpen, "CANOPEN MODULE V0.03")
CORVAN_SHELL_WINDOW(TFCanOpenCustom, FCanOpenCustom, "CANOPEN CUSTOM MODULE V0.01")
CORVAN_SHELL_DIALOG(TFChangeWheel, FChangeWheel, "Change Wheel Properties")
CORVAN_SHELL_WINDOW(TFcrc2E2, Fcrc2E2, "Fcrc2E2")

// Headers of CANopen windows that replaced their shells go here.
#include "canopen/pdo_map_form.h"
#include "canopen/load_xml_form.h"
