// The scan holds blocks of many MiB for a while and lets them go: the
// recordings' first bytes, photo bytes, moov boxes. Left to itself the C
// library serves such blocks from its heap once a few were freed, and a
// heap that grew for them is not given back: a card of long recordings
// kept ~70 MB more resident after the reading pass than it held. Called
// once at the start of a program, before its threads.
#pragma once

// Blocks of this size and larger go to the system and back whole.
constexpr unsigned long LARGE_BLOCK_BYTES = 4ul * 1024 * 1024;

void return_large_blocks_to_system();
