#include "rebuild/walked_tracks.h"

#include "media/track.h"
#include "rebuild/sound_frames.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A sample of timed metadata in "gpmd" (a camera's telemetry) is a run of
// device records, one after the other, each of its own structure: "DEVC", a
// type byte, the size of one item, a 16-bit count of items, then the items
// padded to 4 bytes. The camera writes one sample between two pictures;
// its length, or 0 when no record begins at b.
std::uint32_t telemetry_sample(const unsigned char *b, std::uint64_t n)
{
    std::uint64_t at = 0;
    while (n - at >= 8 && std::memcmp(b + at, "DEVC", 4) == 0) {
        const unsigned char *r = b + at;
        const std::uint64_t items = std::uint64_t(r[5]) * (std::uint64_t(r[6]) << 8 | r[7]);
        const std::uint64_t length = 8 + (items + 3) / 4 * 4;
        if (length > n - at)
            break;
        at += length;
    }
    return std::uint32_t(std::min<std::uint64_t>(at, 0xFFFFFFFFu));
}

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

    // A track whose samples can be told apart: sound frame by frame, or
    // telemetry record by record (no `frames`).
    struct Sound {
        WalkedTrack track;
        std::unique_ptr<SoundFrames> frames;
    };
    std::vector<Sound> sounds;
    // The camera writes the timecode's sample first, right ahead of the
    // first picture.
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
        auto frames = std::make_unique<SoundFrames>(b);
        if (track.kind() == media::TrackKind::Audio && frames->usable()) {
            Sound s;
            s.track.trak = number;
            s.frames = std::move(frames);
            sounds.push_back(std::move(s));
        } else if (std::memcmp(track.format(), "gpmd", 4) == 0) {
            Sound s;
            s.track.trak = number;
            sounds.push_back(std::move(s));
        } else if (timecode_first && std::memcmp(track.format(), "tmcd", 4) == 0 && track.has_samples()
                   && track.sample_size(0) == TIMECODE_SAMPLE && timecode_sample(b, timecode_first)) {
            WalkedTrack timecode;
            timecode.trak = number;
            timecode.chunk_offsets = {payload};
            timecode.per_chunk = {1};
            timecode.sample_count = 1;
            timecode.uniform_size = TIMECODE_SAMPLE;
            timecode.whole_recording = true;
            other.tracks.push_back(timecode);
        } else {
            other.left_out << QString::fromLatin1(track.handler(), 4);
        }
        return false;
    });
    if (sounds.empty())
        return other;

    for (std::size_t i = 0; i < samples.size(); ++i) {
        const WalkedSample &s = samples[i];
        if (s.gap == 0)
            continue;
        const std::uint64_t from = s.offset + s.size;
        const unsigned char *gap = card.at(Q + from, s.gap);
        if (!gap)
            continue;
        // Each track's frames are looked for where the last track's stop,
        // round after round while one of them takes more (sound, then
        // telemetry, then sound again).
        std::uint64_t at = 0;
        for (bool more = true; more && at < s.gap;) {
            more = false;
            for (Sound &sound : sounds) {
                WalkedTrack &t = sound.track;
                std::uint64_t bytes = 0, count = 0;
                std::vector<std::uint32_t> sizes;
                if (!sound.frames) {
                    if (const std::uint32_t n = telemetry_sample(gap + at, s.gap - at))
                        sizes.push_back(n);
                } else if (sound.frames->pcm()) {
                    t.uniform_size = sound.frames->bytes_per_frame();
                    count = (s.gap - at) / t.uniform_size;
                    count = std::min<std::uint64_t>(count, 0xFFFFFFFFu - t.sample_count);
                    bytes = count * t.uniform_size;
                } else {
                    sizes = sound.frames->delimit(gap + at, s.gap - at);
                }
                if (!sizes.empty() && t.sizes.size() < WALK_SOUND_SIZES_CEILING) {
                    count = std::min(sizes.size(), WALK_SOUND_SIZES_CEILING - t.sizes.size());
                    t.sizes.insert(t.sizes.end(), sizes.begin(), sizes.begin() + std::ptrdiff_t(count));
                    bytes = 0;
                    for (std::size_t i = 0; i < count; ++i)
                        bytes += sizes[i];
                }
                if (count == 0)
                    continue;
                t.chunk_offsets.push_back(from + at);
                t.per_chunk.push_back(std::uint32_t(count));
                t.sample_count += std::uint32_t(count);
                at += bytes;
                more = true;
            }
        }
        if (at < s.gap && other.first_unfilled == SIZE_MAX)
            other.first_unfilled = i;
    }
    for (Sound &sound : sounds) {
        if (sound.track.sample_count != 0)
            other.tracks.push_back(std::move(sound.track));
        else
            other.left_out << QStringLiteral("soun");
    }
    std::sort(other.tracks.begin(), other.tracks.end(),
              [](const WalkedTrack &a, const WalkedTrack &b) { return a.trak < b.trak; });
    return other;
}
