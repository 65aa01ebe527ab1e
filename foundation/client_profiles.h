#pragma once
// Customer profiles and their access rows. One build serves several
// customers; what each may reach, its remote-protocol identifiers, its
// passwords and its handshake keys are data, read at start-up from the
// profile data file beside the other data files. None of it is ever logged,
// shown or written anywhere else.

#include "foundation/profile_data.h"

// The profiles of this run, loaded once at start-up.
extern ProfileData Profiles;
