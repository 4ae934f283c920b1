#include "rebuild/walked_tracks.h"

#include "media/track.h"
#include "rebuild/shaped_samples.h"
#include "rebuild/sound_frames.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// A timecode track's sample: a 32-bit count of frames since midnight,
// below a day's frames at the rate its sample description gives.
constexpr std::uint32_t TIMECODE_SAMPLE = 4;

bool timecode_sample(const media::Box &trak, const unsigned char *b)
{
    const media::Box stsd = media::descend(trak, {"mdia", "minf", "stbl", "stsd"});
    if (!stsd || !stsd.whole() || stsd.payload_size() < 8 + 8 + 26)
        return false;
    // The first entry: its size and format, the reserved bytes and data
    // reference, reserved, flags, time scale, frame duration, frames per
    // second.
    const unsigned char *entry = stsd.payload() + 8;
    if (std::memcmp(entry + 4, "tmcd", 4) != 0)
        return false;
    const std::uint64_t frames_per_second = entry[8 + 8 + 4 + 4 + 4 + 4];
    return frames_per_second != 0 && media::be32(b) < frames_per_second * 24 * 3600;
}

}  // namespace

OtherTracks walk_other_tracks(CountedWindow &card, std::uint64_t Q, std::uint64_t payload,
                              const std::vector<WalkedSample> &samples, const unsigned char *sibling,
                              std::uint64_t size)
{
    OtherTracks other;
    const media::Box moov = sibling ? media::whole_box(sibling, size) : media::Box{};
    if (!moov || !moov.is("moov"))
        return other;

    // A track whose samples can be told apart: sound frame by frame, other
    // tracks by their shape (shaped_samples.h), a timecode by its value.
    struct Teller {
        WalkedTrack track;
        QString handler;
        std::unique_ptr<SoundFrames> frames;
        ShapedTrack shape;
        media::Box timecode;  // the timecode track's trak box, until its one sample is found
    };
    std::vector<Teller> tellers;
    // A camera writes the timecode's sample first, right ahead of the first
    // picture, or among the first picture's sound.
    const unsigned char *timecode_first = !samples.empty() && samples.front().offset == payload + TIMECODE_SAMPLE
                                                  ? card.at(Q + payload, TIMECODE_SAMPLE)
                                                  : nullptr;
    std::uint32_t trak_number = 0;
    bool video_seen = false;
    media::each_child(moov, [&](const media::Box &b) {
        if (!b.is("trak") || !b.whole())
            return false;
        const std::uint32_t number = trak_number++;
        const media::Track track = media::Track::parse_trak(b);
        if (track.kind() == media::TrackKind::Video && !video_seen) {
            video_seen = true;
            return false;
        }
        Teller t;
        t.track.trak = number;
        t.handler = QString::fromLatin1(track.handler(), 4);
        auto frames = std::make_unique<SoundFrames>(b);
        const bool timecode = std::memcmp(track.format(), "tmcd", 4) == 0 && track.has_samples()
                              && track.sample_size(0) == TIMECODE_SAMPLE;
        if (track.kind() == media::TrackKind::Audio && frames->usable()) {
            t.frames = std::move(frames);
        } else if (timecode && timecode_first && timecode_sample(b, timecode_first)) {
            WalkedTrack &tc = t.track;
            tc.chunk_offsets = {payload};
            tc.per_chunk = {1};
            tc.sample_count = 1;
            tc.uniform_size = TIMECODE_SAMPLE;
            tc.whole_recording = true;
            other.tracks.push_back(tc);
            return false;
        } else if (timecode) {
            t.timecode = b;
        } else {
            t.shape = shape_of(track);
            if (t.shape.shape == SampleShape::None) {
                other.left_out << t.handler;
                return false;
            }
        }
        tellers.push_back(std::move(t));
        return false;
    });
    if (tellers.empty())
        return other;

    // The samples of teller t that begin at p, within n bytes: their count
    // and bytes, the size of each when they differ. A sized track's sample
    // must be followed by another track's or end the gap.
    struct Taken {
        std::uint64_t count = 0, bytes = 0;
        std::vector<std::uint32_t> sizes;
    };
    std::function<Taken(Teller &, const unsigned char *, std::uint64_t, bool)> take;
    const auto others_begin = [&](const unsigned char *p, std::uint64_t n, bool first_gap) {
        return std::any_of(tellers.begin(), tellers.end(), [&](Teller &t) {
            return t.shape.shape != SampleShape::Sized && take(t, p, n, first_gap).count != 0;
        });
    };
    take = [&](Teller &t, const unsigned char *p, std::uint64_t n, bool first_gap) {
        Taken k;
        if (t.frames && t.frames->pcm()) {
            k.count = std::min<std::uint64_t>(n / t.frames->bytes_per_frame(), 0xFFFFFFFFu - t.track.sample_count);
            k.bytes = k.count * t.frames->bytes_per_frame();
            return k;
        }
        if (t.frames) {
            k.sizes = t.frames->delimit(p, n);
        } else if (t.timecode) {
            if (first_gap && n >= TIMECODE_SAMPLE && timecode_sample(t.timecode, p))
                k.sizes = {TIMECODE_SAMPLE};
        } else if (const std::uint32_t size = shaped_sample(t.shape, p, n)) {
            if (t.shape.shape != SampleShape::Sized || size == n || others_begin(p + size, n - size, first_gap))
                k.sizes = {size};
        }
        k.count = std::min<std::uint64_t>(k.sizes.size(), WALK_SOUND_SIZES_CEILING - t.track.sizes.size());
        k.sizes.resize(std::size_t(k.count));
        for (const std::uint32_t s : k.sizes)
            k.bytes += s;
        return k;
    };

    for (std::size_t i = 0; i < samples.size(); ++i) {
        const WalkedSample &s = samples[i];
        if (s.gap == 0)
            continue;
        const std::uint64_t from = s.offset + s.size;
        const unsigned char *gap = card.at(Q + from, s.gap);
        if (!gap)
            continue;
        // Each track's samples are looked for where the last track's stop,
        // round after round while one of them takes more (sound, then
        // telemetry, then sound again).
        std::uint64_t at = 0;
        for (bool more = true; more && at < s.gap;) {
            more = false;
            for (Teller &teller : tellers) {
                if (at >= s.gap)
                    break;
                Taken k = take(teller, gap + at, s.gap - at, i == 0);
                if (k.count == 0)
                    continue;
                WalkedTrack &t = teller.track;
                if (teller.frames && teller.frames->pcm()) {
                    t.uniform_size = teller.frames->bytes_per_frame();
                } else if (teller.timecode) {
                    t.uniform_size = TIMECODE_SAMPLE;
                    t.whole_recording = true;
                    teller.timecode = media::Box{};
                } else {
                    t.sizes.insert(t.sizes.end(), k.sizes.begin(), k.sizes.end());
                }
                t.chunk_offsets.push_back(from + at);
                t.per_chunk.push_back(std::uint32_t(k.count));
                t.sample_count += std::uint32_t(k.count);
                at += k.bytes;
                more = true;
            }
        }
        if (at < s.gap && other.first_unfilled == SIZE_MAX)
            other.first_unfilled = i;
    }
    for (Teller &teller : tellers) {
        if (teller.track.sample_count != 0)
            other.tracks.push_back(std::move(teller.track));
        else
            other.left_out << teller.handler;
    }
    std::sort(other.tracks.begin(), other.tracks.end(),
              [](const WalkedTrack &a, const WalkedTrack &b) { return a.trak < b.trak; });
    return other;
}
