// One piece planned and written by the engine's own two steps, as the scan
// makes its work copies and the recovery its files: plan_video, then
// write_plan. For tests that lay a piece and its moov box by hand rather
// than through a reading pass.
#pragma once

#include "recover/plan_writer.h"
#include "scan/byte_source.h"

#include <cstdint>

// Writes save_dir/n.mp4 for the piece at Q with the moov_size-byte box at
// `moov`: the work copy's first chunks, or with `whole` all of them. The
// result counts the bytes the plan could not read too.
RebuildResult plan_and_write(ByteSource &source, std::uint64_t end, int n, std::uint64_t Q, const unsigned char *moov,
                             std::uint64_t moov_size, bool whole);
