#include "rebuild/playable_plan.h"

#include "rebuild/sample_check.h"
#include "rebuild/video_track.h"

#include <algorithm>

namespace {

// A chunk's video bytes checked at most, and the escapes in them: a
// handful per sample in coded video.
constexpr std::uint64_t CHECKED_CHUNK_LONGEST = std::uint64_t(64) << 20;
constexpr std::size_t ESCAPES_LONGEST = std::size_t(1) << 20;

bool located(const PlannedChunk &c)
{
    return !c.skipped && c.located != ChunkSource::None;
}

// Whether the video samples of chunk j stand in the bytes the plan takes
// for it.
bool samples_hold_on_card(const VideoPlan &plan, const VideoTrack &track, std::uint32_t j, ByteSource &source,
                          std::uint64_t end)
{
    const PlannedChunk &c = plan.chunks[j];
    std::uint32_t first = 0, count = 0;
    if (!track.has_samples() || !track.chunk_samples(j, &first, &count))
        return true;
    std::vector<std::uint32_t> sizes;
    std::uint64_t video = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        sizes.push_back(track.sample_size(first + i));
        video += sizes.back();
    }
    if (video == 0 || video > c.length || video > CHECKED_CHUNK_LONGEST)
        return true;  // nothing the check can tell
    std::vector<unsigned char> bytes(video);
    const std::uint64_t head = std::min<std::uint64_t>(c.first, video);
    read_source(source, c.card_pos, bytes.data(), head, end);
    if (video > head)
        read_source(source, c.rest_at, bytes.data() + head, video - head, end);
    std::vector<std::uint32_t> marks;
    if (!find_escapes(bytes.data(), 0, video, ESCAPES_LONGEST, &marks))
        return false;
    return samples_hold(track.codec(), ChunkBytes{bytes.data(), bytes.data(), video, video}, sizes, marks, {});
}

// The chunks the file holds from the card. A located chunk next to a
// missing one is checked on the card when it is given.
std::vector<bool> held_chunks(const VideoPlan &plan, std::uint32_t count, ByteSource *source, std::uint64_t end)
{
    std::vector<bool> held(count);
    for (std::uint32_t j = 0; j < count; ++j)
        held[j] = located(plan.chunks[j]);
    if (!source)
        return held;
    const VideoTrack track = VideoTrack::video_of(plan.moov.data(), plan.moov.size());
    for (std::uint32_t j = 0; j < count; ++j) {
        const bool by_gap = (j > 0 && !located(plan.chunks[j - 1])) || (j + 1 < count && !located(plan.chunks[j + 1]));
        if (held[j] && by_gap && !samples_hold_on_card(plan, track, j, *source, end))
            held[j] = false;
    }
    return held;
}

}  // namespace

PlayableIndex playable_index_of(const VideoPlan &plan, std::uint32_t limit, ByteSource *source, std::uint64_t end)
{
    if (!plan.error.isEmpty() || plan.index != IndexOrigin::Recorded || plan.moov_in_head || plan.moov.empty())
        return PlayableIndex{};
    const std::uint32_t count = plan.chunks_for(limit);
    const bool work_copy = limit < plan.table_chunks;
    const std::uint64_t file_end = plan.moov_at(limit);
    const std::vector<bool> held_here = held_chunks(plan, count, source, end);

    // The video track is the plan's own: its chunks are the plan's. Every
    // other track's chunk is held where the plan placed it by its own rule,
    // not by the video span around it: a sound chunk may lie intact beside
    // video that was written over, or be gone from a span whose video holds.
    const auto video_it = std::find_if(plan.tracks.begin(), plan.tracks.end(), [](const PlannedTrack &t) { return t.video; });
    if (video_it == plan.tracks.end() || video_it->kind != media::TrackKind::Video)
        return PlayableIndex{};
    const std::uint32_t video = std::uint32_t(video_it - plan.tracks.begin());
    // A chunk placed by a video span's spacing stands or falls with that
    // span's samples.
    const auto vouched = [&](std::uint32_t span) { return span == NO_SPAN || span >= count || held_here[span]; };
    // One placed by the spacing of located pictures on both sides, in
    // clusters that hold none of theirs, may lie in a cluster another file
    // wrote over: the spacing cannot tell, and a sample's shape passes by
    // chance on a few bytes in a hundred. It is kept where the video span
    // around it holds too.
    const auto in_held_span = [&](std::uint64_t offset, std::uint64_t bytes) {
        const auto it = std::upper_bound(plan.chunks.begin(), plan.chunks.begin() + count, offset,
                                         [](std::uint64_t at, const PlannedChunk &c) { return at < c.offset; });
        if (it == plan.chunks.begin())
            return false;
        const PlannedChunk &span = *(it - 1);
        return held_here[std::size_t(it - 1 - plan.chunks.begin())] && offset + bytes <= span.offset + span.length;
    };
    const ChunkHeld held = [&](std::uint32_t trak, std::uint32_t j, std::uint64_t offset, std::uint64_t bytes) {
        // A work copy's index lists what comes after it, as the recording's
        // does: only what it was to hold counts.
        if (trak == video)
            return j < count ? bool(held_here[j]) : work_copy;
        if (work_copy && offset >= file_end)
            return true;
        if (trak >= plan.tracks.size() || j >= plan.tracks[trak].chunks.size())
            return false;
        const TrackChunk &c = plan.tracks[trak].chunks[j];
        if (!c.held() || c.offset != offset || bytes > c.length || offset + bytes > file_end
            || !vouched(c.vouched_by[0]) || !vouched(c.vouched_by[1]))
            return false;
        return c.vouched_by[0] == NO_SPAN || c.vouched_by[1] == NO_SPAN || in_held_span(offset, bytes);
    };
    PlayableIndex index = playable_index(plan.moov.data(), plan.moov.size(), held);
    if (index.missing_samples == 0 && index.dropped_frames == 0)
        index.moov.clear();
    return index;
}
