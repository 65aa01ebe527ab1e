#pragma once
// Back-to-back test and motor test bench windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_window.h"

// Headers of bench windows that replaced their shells go here.
#include "bench/kv_bench_form.h"
#include "bench/kv_bench_points_form.h"
#include "bench/kv_bench_running_form.h"
#include "bench/kv_bench_setup_form.h"
#include "bench/test_btb_form.h"
