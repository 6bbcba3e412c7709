// Creation and teardown of the library root record.
#include "lib/base/lib_globals.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/ds/vector.h"
#include "lib/thread/thread.h"

lib_globals *lib_globals_process = nullptr;

lib_globals *lib_globals_create(const char *progname)
{
    auto *g = static_cast<lib_globals *>(mfh_calloc(sizeof(lib_globals)));
    std::strncpy(g->progname, progname ? progname : "", sizeof g->progname - 1);
    g->master = thread_master_create();
    if (lib_globals_process == nullptr) lib_globals_process = g;
    g->vr_vec = vector_init(1);
    return g;
}

int lib_globals_finish(lib_globals *g)
{
    if (g == nullptr) return 0;
    vector_free(g->vr_vec);
    thread_master_finish(g->master);
    if (lib_globals_process == g) lib_globals_process = nullptr;
    std::free(g);
    return 0;
}
