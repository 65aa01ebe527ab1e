#pragma once
// Core windows that are still empty shells: each has its class, its global
// form pointer and its caption, so that the program entry can create every
// window in its order and other code can reach it. When a window is built for
// real, delete its line here and include the window's header at the end
// (keep its global pointer an inline variable in that header, so no library
// has to link another just to reach a window).

#include "platform/ui/shell_window.h"

// Core windows still to be built.

// Headers of core windows that replaced their shells go here.
#include "core/windows/change_form.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/com_form.h"
#include "core/windows/latency_form.h"
#include "core/windows/pass_form.h"
#include "core/windows/reconnect_form.h"
#include "core/windows/set_node_form.h"
