// Compiles the shell list once, so that a mistake in it shows in this library.
#include "bench/window_shells.h"
