// Recordings whose start was written over: a later recording took their
// first clusters, and left their moov box and the rest of their data on
// the card. No start pairs with such a box. Its file began where the box's
// own tables put it: a camera writes the box right after the data, so the
// file's first byte lies the data's length (the end of the last chunk of
// any track) before the box, on the grid of the card's clusters. Each such
// box becomes a file of its own, numbered after every other file, its
// chunks placed by the same rules as any file's and the lost ones missing.
#pragma once

#include "rebuild/moov_pairing.h"
#include "scan/byte_source.h"

#include <cstdint>
#include <vector>

class CardMap;
class StepGrids;

// Adds a group for every box of the map no start took whose file's first
// byte its tables tell, and its choice after the others'. Orphan groups of
// an earlier call are dropped first.
void add_orphan_groups(const CardMap &map, std::vector<MoovChoice> &choices, ByteSource *source, std::uint64_t end,
                       const StepGrids &grids);
