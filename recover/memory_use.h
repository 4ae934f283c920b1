// How much memory the scan holds at each of its steps, for --verbose: the
// process's resident bytes now and at most so far, read from the kernel.
#pragma once

#include <cstdint>

struct MemoryUse {
    std::uint64_t resident = 0;  // now
    std::uint64_t peak = 0;      // the most at once since the process began
};

// Zeros where the kernel does not tell.
MemoryUse memory_use();

// Writes one diagnostic line: the step just done, and the memory now and at most.
void log_memory_use(const char *after_step);
