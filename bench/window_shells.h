#pragma once
// Back-to-back test and motor test bench windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_window.h"

CORVAN_SHELL_WINDOW(TFKvBench, FKvBench, "Kovo BenchTest V0.0")
CORVAN_SHELL_WINDOW(TFKvBenchViewPoint, FKvBenchViewPoint, "KvBenchViewPoint")
CORVAN_SHELL_WINDOW(TFKvBenchASySetup, FKvBenchASySetup, "Asyncronus Setup")
CORVAN_SHELL_WINDOW(TFKvBenchRunning, FKvBenchRunning, "Running Test")

// Headers of bench windows that replaced their shells go here.
#include "bench/test_btb_form.h"
