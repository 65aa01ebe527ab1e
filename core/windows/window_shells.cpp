// Compiles the shell list once, so that a mistake in it shows in this library.
#include "core/windows/window_shells.h"
