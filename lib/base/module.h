// Module ids of the daemon family, their names, and the 96-bit module bitmap.
#pragma once

#include <cstdint>

using module_id = uint32_t;

enum : module_id {
    MODULE_ID_UNSPEC = 0,
    MODULE_ID_IFMD = 1,
    MODULE_ID_SYSM = 7,
    MODULE_ID_MRIB = 10,
    MODULE_ID_CFGM = 18,
    MODULE_ID_CFGMSH = 19,
    MODULE_ID_DPL = 26,
    MODULE_ID_VLOG = 30,
    MODULE_ID_MCDB = 46,
    MODULE_ID_MAX = 96,
};

// Module id m is bit m % 32 of word m / 32.
struct cli_module_bitmap {
    uint32_t bits[3];
};

const char *module_display_name(module_id id);
const char *module_process_name(module_id id);
// Show-socket name of a module ("mcdb" gives "/tmp/.mcdb_show"); NULL: the module has none.
const char *module_show_name(module_id id);

cli_module_bitmap *module_bitmap_from_id(cli_module_bitmap *out, module_id id);
// OR of n bitmaps (n is taken modulo 256 and must be at least 1) passed as pointers.
cli_module_bitmap *module_bitmap_or(cli_module_bitmap *out, unsigned n, ...);
// The library's constant bitmaps: the empty base and one per module id.
extern cli_module_bitmap lib_module_bitmap_base;
extern cli_module_bitmap lib_module_bitmaps[MODULE_ID_MAX];
void lib_module_bitmaps_init();
const cli_module_bitmap *lib_module_bitmap(module_id id);

bool module_bitmap_test(const cli_module_bitmap *bm, module_id id);
