// The scan's extraction step: every group's videos are planned from the card
// map, in file-number order, with the progress 51 to 100. Nothing is read
// but what the plans check; the preview plays a plan from the card, and the
// thumbnails come from the reading pass's bytes where they can.
#pragma once

#include "scan/scan_progress.h"

#include <cstdint>
#include <functional>

// A scan session's part in the planning.
class PlanningCheckpoints
{
public:
    virtual ~PlanningCheckpoints() = default;
    // How many groups an earlier run planned, restore_session having put
    // back their plans and what the planning had made ready and used up;
    // -1 when the planning starts afresh.
    virtual int groups_resumed() const = 0;
    // The groups before `done` are planned; 0 once the planning is ready.
    virtual void groups_planned(std::uint32_t done) = 0;
};

class KeptBytes;

// `planned(n)` is called once video n's plan is in video_plans (the plans
// an earlier run made as well). The plans read what `kept` holds (null:
// nothing) from there, not from the card.
void extraction_step(ScanProgress &progress, const std::function<void(std::uint32_t)> &planned = {},
                     PlanningCheckpoints *checkpoints = nullptr, const KeptBytes *kept = nullptr);
