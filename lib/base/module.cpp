// Module name tables and module bitmaps.
#include "lib/base/module.h"

#include <cstdarg>
#include <cstring>

#include "lib/base/lib_assert.h"

namespace {
// Turns module ids into names and into bit sets. Name lookups scan fixed tables and fall back to a
// placeholder word or a null pointer, while bitmaps give each id below 96 its own bit.
// lib_module_bitmaps_init has to run before lib_module_bitmap returns useful per-module sets,
// because the shared bitmaps start out all zero. module_bitmap_from_id starts from the shared
// base, so a bit set there would appear in each bitmap built afterwards.
struct module_names {
    module_id id;
    const char *display;  // nullptr: falls to "Unknown"
    const char *process;  // nullptr: falls to "unknown"
};

// The ids have gaps, such as 14 and 25, so a row is found by its id and not by its position.
constexpr module_names kModules[] = {
    {0, "Unspec", "unspec"},
    {1, "IFMD", "ifmd"},
    {2, "RIP", "ripd"},
    {3, "RIPng", "ripngd"},
    {4, "OSPF", "ospfd"},
    {5, "OSPFv3", "ospf6d"},
    {6, "IS-IS", "isisd"},
    {7, "SYSM", "sysmd"},
    {8, "LDP", "ldpd"},
    {9, "RSVP", "rsvpd"},
    {10, "MRIB", "mribd"},
    {11, "PIM", "pimd"},
    {12, "DVMRP", "dvmrpd"},
    {13, "802.1X", "authd"},
    {15, "STP", "stpd"},
    {16, "RSTP", "rstpd"},
    {17, "MSTP", "mstpd"},
    {18, "CFGM", "cfgm"},
    {19, "CFGMSH", "cfgmsh"},
    {20, "VTYSH", "oVRA"},
    {21, "PIMPKTGEN", "pimpktgend"},
    {22, nullptr, "npifmgr"},
    {23, nullptr, "rmon"},
    {24, "TVMD", "tvmd"},
    {26, "DPL", "DPL"},
    {28, "OAM", "oamd"},
    {29, "lmpd", "lmpd"},
    {30, "VLOG", "vlogd"},
    {31, "ELMI", "elmid"},
    {33, "TRILL", "trilld"},
    {34, "PTP", "ptpd"},
    {36, "SPB", "spbd"},
    {37, "SYNCE", "synced"},
    {38, "VPORT_MGR", nullptr},
    {39, "VRRP", nullptr},
    {40, "DISD", nullptr},
    {42, "RIB", "ribd"},
    {43, "LSM", "lsmd"},
    {44, "BGP", "bgpd"},
    {45, nullptr, "hostmibd"},
    {46, "MCDB", "mcdbd"},
    {47, nullptr, "ecpd"},
    {48, "PLATFORM_RAS", "PLATFORM_RAS"},
    {49, "LAG", "trunkd"},
    {50, "SFLOW", "sflow"},
    {51, nullptr, "udld"},
    {69, nullptr, "auxsv"},
};

const module_names *module_find(module_id id)
{
    for (const auto &m : kModules)
        if (m.id == id) return &m;
    return nullptr;
}
}  // namespace

const char *module_display_name(module_id id)
{
    const module_names *m = module_find(id);
    // A row may lack just one name: id 23 shows as "Unknown" here, yet its process name is "rmon".
    return m && m->display ? m->display : "Unknown";
}

const char *module_process_name(module_id id)
{
    const module_names *m = module_find(id);
    return m && m->process ? m->process : "unknown";
}

cli_module_bitmap lib_module_bitmap_base;
cli_module_bitmap lib_module_bitmaps[MODULE_ID_MAX];

void lib_module_bitmaps_init()
{
    // The base is cleared first because module_bitmap_from_id copies it into each entry below.
    std::memset(&lib_module_bitmap_base, 0, sizeof lib_module_bitmap_base);
    for (module_id id = 0; id < MODULE_ID_MAX; id++)
        module_bitmap_from_id(&lib_module_bitmaps[id], id);
}

const cli_module_bitmap *lib_module_bitmap(module_id id)
{
    // An id of 96 or more gets the base, so the result is never null. It points to shared storage
    // that the caller must not free.
    return id < MODULE_ID_MAX ? &lib_module_bitmaps[id] : &lib_module_bitmap_base;
}

cli_module_bitmap *module_bitmap_from_id(cli_module_bitmap *out, module_id id)
{
    *out = lib_module_bitmap_base;
    // Id 46 sets bit 14 of word 1. An id out of range leaves a plain copy of the base.
    if (id < MODULE_ID_MAX) out->bits[id / 32] |= 1u << (id % 32);
    return out;
}

cli_module_bitmap *module_bitmap_or(cli_module_bitmap *out, unsigned n, ...)
{
    // A count of 256 becomes 0 here and fails the assertion.
    n %= 256;
    LIB_ASSERT(n >= 1);
    // Collecting in a local lets out also be one of the inputs, since it is written only after the
    // last read.
    cli_module_bitmap acc{};
    va_list ap;
    va_start(ap, n);
    for (unsigned i = 0; i < n; i++) {
        const auto *bm = va_arg(ap, const cli_module_bitmap *);
        for (int w = 0; w < 3; w++) acc.bits[w] |= bm->bits[w];
    }
    va_end(ap);
    *out = acc;
    return out;
}

bool module_bitmap_test(const cli_module_bitmap *bm, module_id id)
{
    // The range test comes first so that an id of 96 or more never reads past bits[2].
    return id < MODULE_ID_MAX && (bm->bits[id / 32] & (1u << (id % 32))) != 0;
}

const char *module_show_name(module_id id)
{
    // Kept apart from kModules because the names differ: id 28 is "bfd" here but "oamd" there, and
    // id 68 is listed only here.
    static constexpr struct {
        module_id id;
        const char *name;
    } kShowNames[] = {
        {1, "ifmd"},   {2, "rip"},    {3, "ripng"},      {4, "ospf"},          {5, "ospf6"},
        {6, "isis"},   {7, "sysm"},   {8, "ldp"},        {9, "rsvp"},          {10, "mrib"},
        {11, "pim"},   {12, "dvmrp"}, {13, "auth"},      {15, "stp"},          {16, "rstp"},
        {17, "mstp"},  {18, "cfgm"},  {21, "pimpktgen"}, {23, "rmon"},         {24, "tvmd"},
        {26, "dpl"},   {28, "bfd"},   {29, "lmp"},       {30, "vlog"},         {31, "elmi"},
        {33, "trill"}, {34, "ptp"},   {36, "spb"},       {37, "synce"},        {38, "vportmgr"},
        {39, "vrrp"},  {40, "ndmgr"}, {42, "rib"},       {43, "lsm"},          {44, "bgp"},
        {45, "host"},  {46, "mcdb"},  {47, "ecp"},       {48, "platform_ras"}, {49, "lag"},
        {50, "sflow"}, {51, "udld"},  {68, "ofl"},       {69, "auxsv"},
    };
    for (const auto &e : kShowNames)
        if (e.id == id) return e.name;
    return nullptr;
}
