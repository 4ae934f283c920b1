// The index a plan's file plays with: the recording's own when its file
// holds every chunk its tables list, else one cut to the chunks it holds
// (playable_index.h), so that no player is handed filler for samples.
#pragma once

#include "rebuild/playable_index.h"
#include "rebuild/video_plan.h"
#include "scan/byte_source.h"

#include <cstdint>
#include <utility>
#include <vector>

// The playable index of `plan` written with its first `limit` table chunks
// (a work copy, whose index lists the chunks after those as its own does,
// or the whole recording). Its moov is empty when the plan's own index
// serves: the plan has a rebuilt index or none, keeps its moov box in its
// head, holds every chunk, or its tables cannot be cut.
// With the card (`source`, ending at `end`), the located chunks next to a
// missing one, where a piece broke off and the bytes at its spacing may be
// another file's, have their video samples checked, and those that do not
// hold are left out too; without it (the facts shown before writing) they
// are taken as the plan places them. A chunk of another track is held where
// the plan placed it (track_places.h) and the video chunks whose spacing put
// it there hold.
PlayableIndex playable_index_of(const VideoPlan &plan, std::uint32_t limit, ByteSource *source = nullptr,
                                std::uint64_t end = 0);

// Of the video chunks among a plan's first `limit` table chunks, those the
// file holds from the card: located, and, next to a missing one, with
// their samples standing on the card when `source` is given.
std::vector<bool> video_chunks_held(const VideoPlan &plan, std::uint32_t limit, ByteSource *source = nullptr,
                                    std::uint64_t end = 0);

// Which chunk of which track a plan's file holds from the card: the one
// rule by which the playable index lists a chunk and the recovery counts
// it as found. The video chunks are those `video_held` says; a chunk of
// another track is held where the plan placed it (track_places.h) and the
// video chunks whose spacing put it there are held.
class HeldChunks
{
public:
    HeldChunks(const VideoPlan &plan, std::uint32_t limit, std::vector<bool> video_held);
    // Chunk j of the plan's track `trak`, `bytes` long at `offset` in the
    // file.
    bool operator()(std::uint32_t trak, std::uint32_t j, std::uint64_t offset, std::uint64_t bytes) const;
    // Whether the plan has a video track its chunks are of.
    bool has_video() const { return m_video != NO_TRACK; }
    // The chunks of the tracks other than the video track, and of those
    // the ones held.
    std::pair<std::uint32_t, std::uint32_t> other_tracks() const;

private:
    static constexpr std::uint32_t NO_TRACK = 0xFFFFFFFFu;
    bool vouched(std::uint32_t span) const;
    bool in_held_span(std::uint64_t offset, std::uint64_t bytes) const;

    const VideoPlan &m_plan;
    std::uint32_t m_count;
    bool m_work_copy;
    std::uint64_t m_file_end;
    std::vector<bool> m_video_held;
    std::uint32_t m_video = NO_TRACK;
};

// The playable index of `plan` with the chunks `held` (its limit's).
PlayableIndex playable_index_of(const VideoPlan &plan, const HeldChunks &held);
