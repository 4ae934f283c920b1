#include "rebuild/lost_index.h"

#include "rebuild/counted_window.h"
#include "rebuild/index_writer.h"
#include "rebuild/mdat_walk.h"
#include "media/video_syntax.h"
#include "rebuild/sound_frames.h"
#include "rebuild/sample_decode.h"
#include "rebuild/video_track.h"
#include "rebuild/walked_tracks.h"
#include "scan/card_map.h"
#include "scan/scan_tables.h"

#include <QByteArray>
#include <QDebug>
#include <algorithm>
#include <memory>

namespace {

// Siblings whose parameter sets are tried on the first key frame, nearest
// first: each try is one ffmpeg run.
constexpr std::size_t SIBLINGS_TRIED = 8;
// The bytes of the last group of pictures decoded to judge its last
// picture; a longer group is not judged.
constexpr int LAST_GROUP_BYTES = 32 << 20;

// The first position > Q of a table sorted by position, or `end`.
template <typename Table, typename Position>
std::uint64_t first_after(const Table &table, std::uint32_t count, std::uint64_t Q, std::uint64_t end, Position position)
{
    std::uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (position(table[mid]) <= Q)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count ? std::min(end, position(table[lo])) : end;
}

struct Sibling {
    std::vector<unsigned char> moov;
    VideoTrack track;
};

// The box of the card whose video track decodes the first key frame, of the
// walk's codec; nearest the recording first.
bool choose_sibling(ByteSource &source, std::uint64_t end, const CardMap &map, std::uint64_t Q, VideoCodec codec,
                    const QByteArray &key_frame, Sibling *chosen)
{
    std::vector<std::size_t> order(map.moovs().size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto distance = [&](std::size_t i) {
        const std::uint64_t p = map.moovs()[i].position;
        return p > Q ? p - Q : Q - p;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    std::size_t tried = 0;
    for (const std::size_t i : order) {
        const MapMoov &box = map.moovs()[i];
        if (box.size < MOOV_MIN_SIZE || box.size > MOOV_BUF_SIZE)
            continue;
        Sibling s;
        s.moov.resize(box.size);
        map.moov_bytes(box, &source, end, s.moov.data());
        s.track = VideoTrack::video_of(s.moov.data(), s.moov.size());
        if (s.track.codec() != codec || s.track.parameter_sets().empty())
            continue;
        if (++tried > SIBLINGS_TRIED)
            return false;
        const Decoded d = decode_key_frame(s.track, key_frame);
        // Without ffmpeg the nearest of the codec is the best guess.
        if (d == Decoded::Clean || d == Decoded::Unknown) {
            *chosen = std::move(s);
            // The track points into the box's bytes, which moved with it.
            chosen->track = VideoTrack::video_of(chosen->moov.data(), chosen->moov.size());
            return true;
        }
    }
    return false;
}

// Whether the last picture walked does not decode: the cut may fall inside
// it, its slice running on into the bytes of a recording the card held
// there before, which pass every check of their units but decoding. The
// pictures from the last key picture on are decoded together.
bool last_picture_damaged(CountedWindow &card, std::uint64_t Q, const std::vector<WalkedSample> &samples,
                          const VideoTrack &track)
{
    std::size_t key = samples.size();
    while (key > 0 && !samples[key - 1].key)
        --key;
    if (key == 0)
        return false;
    QByteArray group;
    for (std::size_t i = key - 1; i < samples.size(); ++i) {
        const unsigned char *b = card.at(Q + samples[i].offset, samples[i].size);
        if (!b || samples[i].size > std::uint32_t(LAST_GROUP_BYTES - group.size()))
            return false;
        group.append(reinterpret_cast<const char *>(b), int(samples[i].size));
    }
    return decode_key_frame(track, group) == Decoded::Damaged;
}

}  // namespace

std::uint64_t next_start_after(std::uint64_t Q, std::uint64_t end)
{
    std::uint64_t next = first_after(start_list, start_num, Q, end, [](const StartMark &m) { return m.position; });
    next = std::min(next, first_after(qt_list, qt_num, Q, end, [](std::uint64_t p) { return p; }));
    return std::min(next, first_after(photo_list, photo_num, Q, end, [](const PhotoInfo &p) { return p.position; }));
}

PhotoSpan photo_before(std::uint64_t at)
{
    std::uint32_t lo = 0, hi = photo_num;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (photo_list[mid].position <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return PhotoSpan{};
    const PhotoInfo &photo = photo_list[lo - 1];
    return PhotoSpan{true, photo.position, photo.position + photo.length};
}

namespace {

// The sibling's tracks after its video whose samples can be told apart:
// sound frame by frame, the others by their shape.
void other_tracks_of(const std::vector<unsigned char> &moov, std::vector<std::unique_ptr<SoundFrames>> *sounds,
                     std::vector<ShapedTrack> *shapes)
{
    const media::Box root = media::whole_box(moov.data(), moov.size());
    bool video_seen = false;
    media::each_child(root, [&](const media::Box &b) {
        if (!b.is("trak") || !b.whole())
            return false;
        const media::Track track = media::Track::parse_trak(b);
        if (track.kind() == media::TrackKind::Video && !video_seen) {
            video_seen = true;
            return false;
        }
        auto sound = std::make_unique<SoundFrames>(b);
        if (track.kind() == media::TrackKind::Audio && sound->usable())
            sounds->push_back(std::move(sound));
        else if (const ShapedTrack shape = shape_of(track); shape.shape != SampleShape::None)
            shapes->push_back(shape);
        return false;
    });
}

}  // namespace

bool plan_lost_index(ByteSource &source, std::uint64_t end, const CardMap &map, std::uint64_t Q, VideoPlan *plan)
{
    const std::uint64_t limit = next_start_after(Q, end);
    MdatWalk walk = walk_mdat(source, end, map, Q, limit);

    std::uint64_t read = 0, unreadable = 0;
    CountedWindow card(source, end, &read, &unreadable, WALK_WINDOW);
    auto sample_bytes = [&](const WalkedSample &s) {
        const unsigned char *b = card.at(Q + s.offset, s.size);
        return b ? QByteArray(reinterpret_cast<const char *>(b), int(s.size)) : QByteArray();
    };
    Sibling sibling;
    bool have_sibling = false;
    if (walk.samples.size() < LOST_INDEX_MIN_SAMPLES || walk.codec == VideoCodec::None) {
        // No delimiters lead the pictures: the first one begins the
        // payload, and the sibling that decodes it tells the sound after
        // each picture apart from the next one.
        MdatWalk first;
        for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::H265}) {
            first = first_chained_sample(source, end, Q, limit, codec);
            if (!first.samples.empty()
                && choose_sibling(source, end, map, Q, codec, sample_bytes(first.samples.front()), &sibling))
                break;
            first.samples.clear();
        }
        if (first.samples.empty())
            return false;
        have_sibling = true;
        std::vector<std::unique_ptr<SoundFrames>> sounds;
        std::vector<ShapedTrack> shapes;
        other_tracks_of(sibling.moov, &sounds, &shapes);
        std::vector<SoundFrames *> told;
        for (const auto &sound : sounds)
            told.push_back(sound.get());
        walk = walk_mdat_chains(source, end, first.codec, Q, limit, told, shapes);
        if (walk.samples.size() < LOST_INDEX_MIN_SAMPLES)
            return false;
    } else {
        const auto key = std::find_if(walk.samples.begin(), walk.samples.end(),
                                      [](const WalkedSample &s) { return s.key; });
        have_sibling = key != walk.samples.end()
                       && choose_sibling(source, end, map, Q, walk.codec, sample_bytes(*key), &sibling);
    }

    if (walk.dropped_first != 0)
        qInfo().noquote() << "recording at" << Q << "plays from its first key frame:" << walk.dropped_first
                          << "pictures before it are left out";

    // Where the recording was cut between two pictures, a recording the
    // card held there before may lie on, its pictures walking as well: the
    // walk ends at the last picture of its own, without the bytes after it.
    // A picture whose number cannot follow the one before it is another
    // recording's; so is the picture after bytes the tracks' samples do not
    // fill.
    std::vector<PictureOrder::Picture> pictures;
    OtherTracks other;
    const std::uint64_t payload = walk.lead.mdat_at + walk.lead.header;
    auto end_after = [&](std::size_t kept, const char *why) {
        qInfo().noquote() << "recording at" << Q << "ends after" << kept << "pictures:" << why;
        walk.samples.resize(kept);
        pictures.resize(std::min(pictures.size(), kept));
        if (kept != 0)
            walk.samples.back().gap = 0;
    };
    if (have_sibling) {
        PictureOrder order = VideoSyntax::of(walk.codec).picture_order();
        for (const VideoTrack::ParameterSet &set : sibling.track.parameter_sets())
            order.add_parameter_set(set.bytes, set.size);
        pictures.reserve(walk.samples.size());
        for (const WalkedSample &s : walk.samples) {
            const unsigned char *b = card.at(Q + s.offset, s.size);
            pictures.push_back(b ? order.next(b, s.size) : PictureOrder::Picture{});
            if (!pictures.back().follows) {
                end_after(pictures.size() - 1, "the picture after them does not follow in order");
                break;
            }
        }
        // The other tracks' bytes before the damaged picture are the
        // recording's own: it began there.
        if (walk.samples.size() >= 2 && last_picture_damaged(card, Q, walk.samples, sibling.track)) {
            const std::uint32_t gap = walk.samples[walk.samples.size() - 2].gap;
            end_after(walk.samples.size() - 1, "the last does not decode");
            walk.samples.back().gap = gap;
        }
        other = walk_other_tracks(card, Q, payload, walk.samples, sibling.moov.data(), sibling.moov.size());
        if (other.left_out.isEmpty() && other.first_unfilled != SIZE_MAX && other.first_unfilled + 1 < walk.samples.size()) {
            end_after(other.first_unfilled + 1, "the bytes after the last are not its tracks' samples");
            other = walk_other_tracks(card, Q, payload, walk.samples, sibling.moov.data(), sibling.moov.size());
        }
        if (walk.samples.size() < LOST_INDEX_MIN_SAMPLES)
            return false;
    }

    VideoPlan p;
    p.piece = Q;
    p.index = have_sibling ? IndexOrigin::Rebuilt : IndexOrigin::None;
    p.codec = walk.codec;
    p.lead_kept = true;
    p.head_length = walk.samples.front().offset;
    p.data_start = p.head_length;
    p.mdat_at = walk.lead.mdat_at;
    p.mdat_header = walk.lead.header;
    // With an index, each chunk of the file runs on over the other tracks'
    // bytes up to the next video sample; a raw stream holds the video
    // samples alone.
    for (const WalkedSample &s : walk.samples) {
        PlannedChunk c;
        c.offset = s.offset;
        c.card_pos = Q + s.offset;
        c.length = s.size + (have_sibling ? s.gap : 0);
        c.first = c.length;
        c.located = ChunkSource::Frame;
        p.chunks.push_back(c);
    }
    p.table_chunks = static_cast<std::uint32_t>(p.chunks.size());
    p.walk_end = p.chunks.back().offset + p.chunks.back().length;
    p.unreadable = walk.unreadable;

    if (have_sibling) {
        p.tracks_left_out = other.left_out;
        p.moov = write_index(sibling.moov.data(), sibling.moov.size(), walk.samples, display_order(pictures),
                             other.tracks, &p.tracks_left_out);
        if (!p.tracks_left_out.isEmpty())
            qInfo().noquote() << "recording at" << Q << "comes back without its tracks"
                              << p.tracks_left_out.join(", ") << ": their samples cannot be told apart";
        if (p.moov.empty()) {
            p.index = IndexOrigin::None;
            for (std::size_t i = 0; i < p.chunks.size(); ++i)
                p.chunks[i].length = p.chunks[i].first = walk.samples[i].size;
        }
    }
    p.unreadable += unreadable;
    *plan = std::move(p);
    return true;
}
