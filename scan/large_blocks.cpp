#include "scan/large_blocks.h"

#include <cstdlib>  // defines __GLIBC__ where it is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void return_large_blocks_to_system()
{
#if defined(__GLIBC__)
    // A fixed threshold: the library would otherwise raise it after each
    // large block it frees, up to 32 MiB.
    mallopt(M_MMAP_THRESHOLD, int(LARGE_BLOCK_BYTES));
#endif
}
