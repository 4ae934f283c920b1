// What the planning of a scan's videos has used up of the card's frames: a
// recording that goes on outside its group's stretch takes the frames it
// finds among the whole card's, so that no later recording takes them again.
// A session that stops partway through the planning keeps which of the card
// map's frames are gone, so that the planning goes on from the next group
// as if it had never stopped.
#pragma once

#include "scan/card_map.h"

#include <cstdint>
#include <vector>

// The numbers, in the card map's frame order, of the frames the plans made
// so far took out of the card's frame indexes.
std::vector<std::uint32_t> card_frames_taken(const CardMap &map);

// Fills the card's frame indexes afresh from `map` and takes out the frames
// `taken` numbers, as card_frames_taken gave them.
void index_card_frames_without(const CardMap &map, const std::vector<std::uint32_t> &taken);
