#pragma once
// Parameter windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_placeholders.h"

// The controls the access rules and the language texts set.

// Headers of parameter windows that replaced their shells go here.
#include "parameters/customer_defaults_window.h"
#include "parameters/default_table_window.h"
#include "parameters/description_cache_form.h"
#include "parameters/file_window.h"
#include "parameters/param_form.h"
#include "parameters/save_extended_window.h"
#include "parameters/value_dialogs.h"
