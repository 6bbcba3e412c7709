// The sysmd program: everything happens in sysmd_main (start-up, loop, teardown).
#include "sysmd/sysmd.h"

int main(int argc, char **argv)
{
    return sysmd_main(argc, argv);
}
