#include "rebuild/walked_tracks.h"

#include "media/track.h"
#include "rebuild/sound_frames.h"

#include <algorithm>
#include <memory>

OtherTracks walk_other_tracks(CountedWindow &card, std::uint64_t Q, const std::vector<WalkedSample> &samples,
                              const unsigned char *sibling, std::uint64_t size)
{
    OtherTracks other;
    const media::Box moov = sibling ? media::whole_box(sibling, size) : media::Box{};
    if (!moov || !moov.is("moov"))
        return other;

    struct Sound {
        WalkedTrack track;
        std::unique_ptr<SoundFrames> frames;
    };
    std::vector<Sound> sounds;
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
        } else {
            other.left_out << QString::fromLatin1(track.handler(), 4);
        }
        return false;
    });
    if (sounds.empty())
        return other;

    for (const WalkedSample &s : samples) {
        if (s.gap == 0)
            continue;
        const std::uint64_t from = s.offset + s.size;
        const unsigned char *gap = card.at(Q + from, s.gap);
        if (!gap)
            continue;
        // Each track's frames are looked for where the last track's stop.
        std::uint64_t at = 0;
        for (Sound &sound : sounds) {
            WalkedTrack &t = sound.track;
            std::uint64_t bytes = 0, count = 0;
            if (sound.frames->pcm()) {
                t.uniform_size = sound.frames->bytes_per_frame();
                count = (s.gap - at) / t.uniform_size;
                count = std::min<std::uint64_t>(count, 0xFFFFFFFFu - t.sample_count);
                bytes = count * t.uniform_size;
            } else if (t.sizes.size() < WALK_SOUND_SIZES_CEILING) {
                const std::vector<std::uint32_t> sizes = sound.frames->delimit(gap + at, s.gap - at);
                count = std::min(sizes.size(), WALK_SOUND_SIZES_CEILING - t.sizes.size());
                t.sizes.insert(t.sizes.end(), sizes.begin(), sizes.begin() + std::ptrdiff_t(count));
                for (std::size_t i = 0; i < count; ++i)
                    bytes += sizes[i];
            }
            if (count == 0)
                continue;
            t.chunk_offsets.push_back(from + at);
            t.per_chunk.push_back(std::uint32_t(count));
            t.sample_count += std::uint32_t(count);
            at += bytes;
        }
    }
    for (Sound &sound : sounds) {
        if (sound.track.sample_count != 0)
            other.tracks.push_back(std::move(sound.track));
        else
            other.left_out << QStringLiteral("soun");
    }
    return other;
}
