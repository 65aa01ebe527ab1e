#pragma once
// The E2E unit lives in foundation/ so that the simulated module checks with it too.
#include "foundation/e2e_protection.h"
