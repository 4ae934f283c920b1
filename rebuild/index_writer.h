// A moov box for a recording whose own was never written, made from a
// sibling's: the sibling's movie header and tracks (their sample entries,
// handlers and media headers), with sample tables from the walk of the
// mdat. Video: one sample per chunk at the offsets found, sizes, key frames,
// decode times from the sibling's frame duration and composition offsets
// that show the pictures in their recorded order. Each other track whose
// samples the walk told apart (walked_tracks.h): its chunks and sizes, the
// sibling's sample duration (a timecode's one sample: the video's) and the
// start of its edit list (AAC's priming).
// The sibling's tracks the walk could not tell apart are left out.
#pragma once

#include <QStringList>
#include "rebuild/mdat_walk.h"
#include "rebuild/walked_tracks.h"

#include <cstdint>
#include <vector>

// The box, or empty when the sibling holds no usable video track.
// `display[i]` is sample i's place in display order (a permutation of
// 0 .. n - 1). The handler types of walked tracks whose trak box could not
// be made from the sibling's go to `left_out`.
std::vector<unsigned char> write_index(const unsigned char *sibling, std::uint64_t size,
                                       const std::vector<WalkedSample> &samples,
                                       const std::vector<std::uint32_t> &display,
                                       const std::vector<WalkedTrack> &others = {}, QStringList *left_out = nullptr);
