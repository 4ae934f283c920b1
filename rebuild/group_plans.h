// The plans of a group's videos: its stretch taken from the card map, then
// each piece planned in order, so that a piece never reuses the frames an
// earlier piece of the group took.
#pragma once

#include "rebuild/plan_inputs.h"
#include "scan/byte_source.h"

#include <cstdint>

class CutBoxRests;

// Appends the plans of group g's pieces to video_plans. Without a source
// (null: it could not be opened) each plan says so and no file is made.
void plan_group(std::uint32_t g, ByteSource *source, std::uint64_t end);

// Makes ready to plan the scan's videos afresh: no plans yet, moov boxes the
// file system cut put back together, each start paired with its box, the
// card's frames indexed. `rests` are the cut boxes' rests the reading pass
// found, when it looked.
void prepare_plans(ByteSource *source, std::uint64_t end, const CutBoxRests *rests = nullptr);

// Plans every group's videos afresh, in file-number order.
void plan_all_groups(ByteSource *source, std::uint64_t end);

// The inputs a plan of the scan draws on: the scan's card map, the process's
// frame indexes (the card's too with `card_wide`) and its reserved buffers.
PlanInputs scan_plan_inputs(ByteSource &source, std::uint64_t end, bool card_wide);
