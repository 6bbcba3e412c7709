// The named calls of sysmd that do nothing yet (see sysm_pending.h); each group names the file
// that will define it.
#include "sysmd/sysm_pending.h"

#include "sysmd/aaa/sysm_aaa.h"

// clang-format off

// clang-format on
