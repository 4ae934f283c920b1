#include "rebuild/playable_plan.h"

#include "rebuild/sample_check.h"
#include "rebuild/video_track.h"

#include <algorithm>
#include <functional>

namespace {

// A chunk's video bytes checked at most, and the escapes in them: a
// handful per sample in coded video.
constexpr std::uint64_t CHECKED_CHUNK_LONGEST = std::uint64_t(64) << 20;
constexpr std::size_t ESCAPES_LONGEST = std::size_t(1) << 20;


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

}  // namespace

std::vector<bool> video_chunks_held(const VideoPlan &plan, std::uint32_t limit, ByteSource *source, std::uint64_t end)
{
    const std::uint32_t count = plan.chunks_for(limit);
    std::vector<bool> held(count);
    for (std::uint32_t j = 0; j < count; ++j)
        held[j] = placed_whole(plan.chunks[j]);
    if (!source)
        return held;
    const VideoTrack track = VideoTrack::video_of(plan.moov.data(), plan.moov.size());
    for (std::uint32_t j = 0; j < count; ++j) {
        const bool by_gap = (j > 0 && !placed_whole(plan.chunks[j - 1])) || (j + 1 < count && !placed_whole(plan.chunks[j + 1]));
        if (held[j] && by_gap && !samples_hold_on_card(plan, track, j, *source, end))
            held[j] = false;
    }
    return held;
}

HeldChunks::HeldChunks(const VideoPlan &plan, std::uint32_t limit, std::vector<bool> video_held)
    : m_plan(plan), m_count(plan.chunks_for(limit)), m_work_copy(limit < plan.table_chunks),
      m_file_end(plan.moov_at(limit)), m_video_held(std::move(video_held))
{
    m_video_held.resize(m_count, false);
    // The video track is the plan's own: its chunks are the plan's.
    const auto video = std::find_if(plan.tracks.begin(), plan.tracks.end(), [](const PlannedTrack &t) { return t.video; });
    if (video != plan.tracks.end() && video->kind == media::TrackKind::Video)
        m_video = std::uint32_t(video - plan.tracks.begin());
}

// A chunk placed by a video span's spacing stands or falls with that span's
// samples.
bool HeldChunks::vouched(std::uint32_t span) const
{
    return span == NO_SPAN || span >= m_count || m_video_held[span];
}

// One placed by the spacing of located pictures on both sides, in clusters
// that hold none of theirs, may lie in a cluster another file wrote over:
// the spacing cannot tell, and a sample's shape passes by chance on a few
// bytes in a hundred. It is kept where the video span around it holds too.
bool HeldChunks::in_held_span(std::uint64_t offset, std::uint64_t bytes) const
{
    const auto first = m_plan.chunks.begin(), last = m_plan.chunks.begin() + m_count;
    const auto it = std::upper_bound(first, last, offset, [](std::uint64_t at, const PlannedChunk &c) { return at < c.offset; });
    if (it == first)
        return false;
    const PlannedChunk &span = *(it - 1);
    return m_video_held[std::size_t(it - 1 - first)] && offset + bytes <= span.offset + span.length;
}

bool HeldChunks::operator()(std::uint32_t trak, std::uint32_t j, std::uint64_t offset, std::uint64_t bytes) const
{
    // A work copy's index lists what comes after it, as the recording's
    // does: only what it was to hold counts.
    if (trak == m_video)
        return j < m_count ? bool(m_video_held[j]) : m_work_copy;
    if (m_work_copy && offset >= m_file_end)
        return true;
    if (trak >= m_plan.tracks.size() || j >= m_plan.tracks[trak].chunks.size())
        return false;
    // Every other track's chunk is held where the plan placed it by its own
    // rule, not by the video span around it: a sound chunk may lie intact
    // beside video that was written over, or be gone from a span whose
    // video holds.
    const TrackChunk &c = m_plan.tracks[trak].chunks[j];
    if (!c.held() || c.offset != offset || bytes > c.length || offset + bytes > m_file_end
        || !vouched(c.vouched_by[0]) || !vouched(c.vouched_by[1]))
        return false;
    return c.vouched_by[0] == NO_SPAN || c.vouched_by[1] == NO_SPAN || in_held_span(offset, bytes);
}

std::pair<std::uint32_t, std::uint32_t> HeldChunks::other_tracks() const
{
    std::uint32_t chunks = 0, held = 0;
    for (std::uint32_t trak = 0; trak < m_plan.tracks.size(); ++trak) {
        const PlannedTrack &t = m_plan.tracks[trak];
        if (t.video)
            continue;
        chunks += static_cast<std::uint32_t>(t.chunks.size());
        for (std::uint32_t j = 0; j < t.chunks.size(); ++j)
            held += (*this)(trak, j, t.chunks[j].offset, t.chunks[j].length) ? 1 : 0;
    }
    return {chunks, held};
}

PlayableIndex playable_index_of(const VideoPlan &plan, const HeldChunks &held)
{
    if (!plan.error.isEmpty() || plan.index != IndexOrigin::Recorded || plan.moov_in_head || plan.moov.empty()
        || !held.has_video())
        return PlayableIndex{};
    PlayableIndex index = playable_index(plan.moov.data(), plan.moov.size(), std::cref(held));
    if (index.missing_samples == 0 && index.dropped_frames == 0)
        index.moov.clear();
    return index;
}

PlayableIndex playable_index_of(const VideoPlan &plan, std::uint32_t limit, ByteSource *source, std::uint64_t end)
{
    if (!plan.error.isEmpty() || plan.index != IndexOrigin::Recorded || plan.moov_in_head || plan.moov.empty())
        return PlayableIndex{};
    return playable_index_of(plan, HeldChunks(plan, limit, video_chunks_held(plan, limit, source, end)));
}
