/*
 * Defines the one program-wide ProfileData object, Profiles.
 */
#include "core/access/client_profiles.h"

ProfileData Profiles;
