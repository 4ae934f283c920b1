// Whether a picture the reading pass made from a recording's head is the
// thumbnail its plan gives: the same start and box, and every byte the
// decode may read (up to the picture's reach) copied by the plan from where
// the head had it.
#pragma once

#include "rebuild/video_plan.h"
#include "scan/video_heads.h"

bool head_fits_plan(const HeadThumbnail &picture, const VideoPlan &plan);
