// The scan's extraction step: every group's videos are planned from the card
// map, in file-number order, with the progress 51 to 100. Nothing is read
// but what the plans check; the preview plays a plan from the card, and the
// thumbnails come from the reading pass's bytes where they can.
#pragma once

#include "scan/scan_progress.h"

#include <cstdint>
#include <functional>

class KeptBytes;

// `planned(n)` is called once video n's plan is in video_plans. The plans
// read what `kept` holds (null: nothing) from there, not from the card.
void extraction_step(ScanProgress &progress, const std::function<void(std::uint32_t)> &planned = {},
                     const KeptBytes *kept = nullptr);
