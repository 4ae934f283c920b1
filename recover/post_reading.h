// What the scan does with its finds once the reading phase is over:
// grouping and extraction (51 to 100), video thumbnails (20002 + i), photo
// lengths and thumbnails (30000 + i, made by `photos` since the reading
// pass), and the final 20001.
#pragma once

#include "scan/scan_progress.h"

class KeptBytes;
class PhotoWork;
class PlanningCheckpoints;
class VideoHeads;

// Without `previews` no thumbnail is made: the videos are planned and the
// photos measured, all a recovery needs. `heads` holds the pictures the
// reading pass made (null: none); `kept` what it kept for the plans (null:
// none), let go once they are made.
// With `checkpoints` the planning is saved as it goes, or goes on where an
// earlier run's stopped (grouped already then).
void after_reading_phase(ScanProgress &progress, PhotoWork &photos, bool previews = true, VideoHeads *heads = nullptr,
                         PlanningCheckpoints *checkpoints = nullptr, KeptBytes *kept = nullptr);
