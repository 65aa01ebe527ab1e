#pragma once
// Diagnostics and service windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_placeholders.h"


// Headers of diagnostics windows that replaced their shells go here.
#include "diagnostics/alarm_form.h"
#include "diagnostics/cell_forms.h"
#include "diagnostics/check_updates_form.h"
#include "diagnostics/eeprom_range_form.h"
#include "diagnostics/free_msg_form.h"
#include "diagnostics/graph_form.h"
#include "diagnostics/monitor_canbus.h"
#include "diagnostics/mirror_form.h"
#include "diagnostics/motor_data_forms.h"
#include "diagnostics/remote_link_form.h"
#include "diagnostics/reply_trace_form.h"
#include "diagnostics/sw_download_form.h"
#include "diagnostics/rmenu_form.h"
#include "diagnostics/tester_advanced.h"
#include "diagnostics/tester_form.h"
#include "diagnostics/vacc_form.h"
#include "diagnostics/viewtrb_form.h"
