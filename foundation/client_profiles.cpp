/*
 * Defines the one global ProfileData object that the header declares.
 */
#include "foundation/client_profiles.h"

ProfileData Profiles;
