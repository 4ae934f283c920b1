// How far into a recording's file its thumbnail reads: the video samples
// ffmpeg decodes to give the frame at one second, measured from the moov
// box's own tables. A thumbnail made from the file's first bytes up to this
// reach is the one the whole file gives.
#pragma once

#include <cstdint>

// The file offset where the last video sample the thumbnail may decode
// ends: every sample decoded before 1.25 s of presentation (after the edit
// list's start), and 16 more for the decoder's reordering and threads.
// 0 when the box's tables do not tell (no video track, no sample times or
// sizes), or give an end past `longest`.
std::uint64_t thumbnail_reach(const unsigned char *moov, std::uint64_t size, std::uint64_t longest);
