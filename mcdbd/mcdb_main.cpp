// The mcdbd program: everything happens in mcdbd_main (start-up, loop, shutdown).
#include "mcdbd/mcdbd.h"

int main(int argc, char **argv)
{
    return mcdbd_main(argc, argv);
}
