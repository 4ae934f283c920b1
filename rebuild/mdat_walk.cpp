#include "rebuild/mdat_walk.h"

#include "rebuild/counted_window.h"
#include "media/video_syntax.h"
#include "rebuild/sample_check.h"
#include "rebuild/sound_frames.h"
#include "scan/card_map.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Bytes looked at for the ftyp box and the boxes before the mdat header.
constexpr std::uint64_t HEAD_BYTES = 65536;
constexpr std::uint64_t FTYP_LONGEST = 4096;
// A coded sample holds escapes only in its length fields: a handful.
constexpr std::size_t LAST_SAMPLE_ESCAPES = 4096;
// How far into the payload of a recording without delimiters its first
// picture is looked for, behind the other tracks' first samples.
constexpr std::uint64_t FIRST_PICTURE_REACH = 256 * 1024;

struct Chain {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // where the last unit that fits ends
    bool key = false;
    bool picture = false;   // holds a unit of coded picture data
};

// Walks on from the chain's end through NAL units, each with a valid header
// and ending no later than `bound` (the next frame start): the other tracks'
// bytes that follow a sample almost never begin with a length that ends by
// then.
void extend_chain(CountedWindow &card, const VideoSyntax &syntax, Chain &chain, std::uint64_t bound)
{
    const SampleChain more = syntax.chain(chain.end, bound, [&](std::uint64_t p, unsigned n) {
        return p - chain.start < WALK_SAMPLE_LONGEST ? card.at(p, n) : nullptr;
    });
    chain.end = more.end;
    chain.key = chain.key || more.key;
    chain.picture = chain.picture || more.picture;
}

// Whether the last sample walked is whole. The cut that ended the
// recording falls on a cluster boundary (of the recording's own grid, from
// Q), or within a cluster whose rest the camera never wrote; the bytes after
// it are foreign. A last sample that runs over a boundary may have run into
// the foreign bytes, whose first few look like the rest of a unit; one that
// ends in the cluster where it starts may hold the zeros or stale bytes
// after the cut, which its units' escapes give away.
bool last_sample_whole(CountedWindow &card, VideoCodec codec, std::uint64_t Q, const WalkedSample &last)
{
    if (last.offset / UNIT != (last.offset + last.size - 1) / UNIT)
        return false;
    const unsigned char *b = card.at(Q + last.offset, last.size);
    std::vector<std::uint32_t> marks;
    if (!b || !find_escapes(b, 0, last.size, LAST_SAMPLE_ESCAPES, &marks))
        return false;
    return samples_hold(codec, ChunkBytes{b, b, last.size, last.size}, {last.size}, marks, {});
}

// The ftyp box at Q and the boxes after it up to the mdat header.
bool read_lead(CountedWindow &card, std::uint64_t Q, std::uint64_t limit, MdatWalk &walk)
{
    if (Q >= limit)
        return false;
    const std::uint64_t held = std::min(HEAD_BYTES, limit - Q);
    const unsigned char *head = card.at(Q, held);
    if (!head || held < 16 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    walk.ftyp_size = be32(head);
    if (walk.ftyp_size < 8 || walk.ftyp_size > FTYP_LONGEST || walk.ftyp_size >= held)
        return false;
    walk.lead = find_mdat_lead(head, held, walk.ftyp_size, held);
    return walk.lead.found;
}

// Where units that begin a sample, one after the other, begin within
// [from, frame) and end right at `frame`; `frame` when none do. They may
// be the units that lead its picture (x264's SEI ahead of the first
// frame's delimiter) or a whole picture of their own (x265's first sample,
// whose delimiter went into the sample description with the parameter
// sets, behind another track's first sample).
std::uint64_t units_ending_at(CountedWindow &card, const VideoSyntax &syntax, std::uint64_t from, std::uint64_t frame)
{
    const NalSyntax nal = syntax.nal();
    const unsigned header = nal.header_bytes();
    const std::uint64_t reach = std::min(frame - from, WALK_SAMPLE_LONGEST);
    const unsigned char *b = card.at(frame - reach, reach);
    if (!b)
        return frame;
    for (std::uint64_t p = 0; p + 4 + header + 1 <= reach; ++p) {
        if (!syntax.begins_picture(b + p))
            continue;
        std::uint64_t q = p;
        while (q + 4 + header <= reach) {
            const std::uint64_t n = be32(b + q);
            if (n < header || n > reach - q - 4 || !nal.header_valid(b[q + 4], header == 2 ? b[q + 5] : 0))
                break;
            q += 4 + n;
        }
        if (q == reach)
            return frame - reach + p;
    }
    return frame;
}

// The sample at p when one begins there: units that begin a picture, then
// its slice, then further slices of it; each with a valid header and
// ending by `limit`. Its end is p when none begins there.
Chain chained_sample(CountedWindow &card, const VideoSyntax &syntax, std::uint64_t p, std::uint64_t limit)
{
    const NalSyntax nal = syntax.nal();
    Chain chain{p, p};
    const unsigned header = nal.header_bytes();
    std::uint64_t at = p;
    while (at + 4 + header + 1 <= limit && at - p < WALK_SAMPLE_LONGEST) {
        const unsigned char *b = card.at(at, 4 + header + 1);
        if (!b)
            break;
        // A sound frame after the picture may begin with what reads as a
        // length and a slice's header: a unit that would make the sample
        // longer than any is not one of its own.
        const std::uint64_t n = be32(b);
        if (n <= header || n > limit - at - 4 || at - p + 4 + n > WALK_SAMPLE_LONGEST
            || !nal.header_valid(b[4], header == 2 ? b[5] : 0))
            break;
        if (chain.picture ? !syntax.continues_picture(b) : !syntax.begins_picture(b))
            break;
        const unsigned type = nal.type(b[4]);
        chain.key = chain.key || nal.is_key(type);
        chain.picture = chain.picture || nal.is_slice(type);
        at += 4 + n;
        if (chain.picture)
            chain.end = at;
    }
    if (chain.end - chain.start > WALK_SAMPLE_LONGEST)
        chain.end = chain.start;
    return chain;
}

// The chain as the walk's next sample; the bytes between it and the one
// before are the other tracks'.
void add_sample(MdatWalk &walk, const Chain &chain, std::uint64_t Q)
{
    const WalkedSample sample{chain.start - Q, std::uint32_t(chain.end - chain.start), chain.key};
    if (!walk.samples.empty()) {
        WalkedSample &before = walk.samples.back();
        before.gap = std::uint32_t(sample.offset - before.offset - before.size);
    }
    walk.samples.push_back(sample);
}

// What every walk begins with: the window it reads the card through, up to
// `limit` on the card, and the recording's boxes up to its mdat payload.
struct WalkStart {
    WalkStart(ByteSource &source, std::uint64_t end, std::uint64_t Q, std::uint64_t to)
        : limit(std::min(to, end)), card(source, end, &read, &walk.unreadable, WALK_WINDOW)
    {
        found = read_lead(card, Q, limit, walk);
        payload = found ? Q + walk.lead.mdat_at + walk.lead.header : 0;
    }
    std::uint64_t read = 0;
    MdatWalk walk;
    std::uint64_t limit;
    CountedWindow card;
    bool found = false;
    std::uint64_t payload = 0;
};

// The first key picture of a recording without delimiters, in `syntax`'s
// codec: at the start of its payload, or behind the other tracks' first
// samples (a timecode's, a sound chunk), within reach of it. Its end is its
// start when there is none.
Chain first_key_picture(WalkStart &start, const VideoSyntax &syntax)
{
    const std::uint64_t reach = std::min(start.limit, start.payload + FIRST_PICTURE_REACH);
    for (std::uint64_t p = start.payload; p < reach; ++p) {
        const Chain chain = chained_sample(start.card, syntax, p, start.limit);
        if (chain.end > chain.start && chain.picture && chain.key)
            return chain;
    }
    return Chain{start.payload, start.payload};
}

// The walk as it is handed on. Its last sample goes when the cut may have
// left it incomplete or it holds no picture (`last_picture` false). It
// plays from its first key picture: the pictures before it refer to
// pictures it does not hold (the recording's start was not found); their
// bytes and the other tracks' among them stay out of the index.
MdatWalk finished(WalkStart &start, std::uint64_t Q, bool last_picture)
{
    MdatWalk &walk = start.walk;
    if (!walk.samples.empty() && (!last_picture || !last_sample_whole(start.card, walk.codec, Q, walk.samples.back()))) {
        walk.samples.pop_back();
        walk.dropped_last = true;
    }
    const auto key = std::find_if(walk.samples.begin(), walk.samples.end(), [](const WalkedSample &s) { return s.key; });
    walk.dropped_first = std::uint32_t(key - walk.samples.begin());
    walk.samples.erase(walk.samples.begin(), key);
    return std::move(walk);
}

// The bytes of the PCM chunk that ends where a picture begins
// (`picture_at`, from the chunk's start), within `reach`; 0 when none does.
// PCM frames carry nothing that tells where they end, but a camera writes
// its sound in chunks of the few lengths its recordings' tables give: one
// chunk between two pictures, or two; the picture after it must chain.
template <typename PictureAt>
std::uint64_t pcm_chunk(const SoundFrames &sound, std::uint64_t reach, PictureAt picture_at)
{
    const std::vector<std::uint32_t> &counts = sound.chunk_frames();
    const std::uint64_t frame = sound.bytes_per_frame();
    auto fits = [&](std::uint64_t frames) { return frames * frame <= reach && picture_at(frames * frame); };
    for (const std::uint32_t n : counts)
        if (fits(n))
            return n * frame;
    for (std::size_t i = 0; i < counts.size(); ++i)
        for (std::size_t j = i; j < counts.size(); ++j)
            if (fits(std::uint64_t(counts[i]) + counts[j]))
                return (std::uint64_t(counts[i]) + counts[j]) * frame;
    return 0;
}

}  // namespace

MdatWalk walk_mdat(ByteSource &source, std::uint64_t end, const CardMap &map, std::uint64_t Q, std::uint64_t to)
{
    WalkStart start(source, end, Q, to);
    MdatWalk &walk = start.walk;
    if (!start.found)
        return std::move(walk);
    CountedWindow &card = start.card;
    const std::uint64_t limit = start.limit, payload = start.payload;

    // The frame starts of the recording, in order, and its codec from the
    // first of them.
    const std::pair<std::size_t, std::size_t> range = map.frames_in(payload, limit);
    std::size_t f = range.first;
    const std::size_t f_end = range.second;
    if (f == f_end)
        return std::move(walk);
    const std::vector<MapFrame> &frames = map.frames();
    walk.codec = codec_of(frames[f].signature);
    const VideoSyntax &syntax = VideoSyntax::of(walk.codec);
    auto next_frame = [&](std::uint64_t after) {
        while (f < f_end && frames[f].position <= after)
            ++f;
        return f < f_end && codec_of(frames[f].signature) == walk.codec ? frames[f].position : limit;
    };

    // One sample from s on; `bound` becomes the frame start after it. Units
    // ahead of its picture (x264 writes its version SEI before the first
    // frame's delimiter) leave the delimiter that follows them inside it.
    std::uint64_t bound = limit;
    auto walk_sample = [&](std::uint64_t s) {
        bound = next_frame(s);
        Chain chain{s, s};
        extend_chain(card, syntax, chain, bound);
        while (!chain.picture && chain.end == bound && bound != limit) {
            bound = next_frame(bound);
            const std::uint64_t before = chain.end;
            extend_chain(card, syntax, chain, bound);
            if (chain.end == before)
                break;
        }
        if (chain.end - chain.start > WALK_SAMPLE_LONGEST)
            chain.end = chain.start;
        return chain;
    };

    // The first sample may have no frame start of its own; when the payload
    // begins with something else (a camera's own data, another track's
    // first sample, a timecode), the units that end right at the first
    // frame start begin it: the first picture, or the units ahead of the
    // picture that frame start begins (x264's SEI).
    Chain chain = walk_sample(payload);
    if (chain.end == chain.start && bound != limit && bound - payload <= WALK_GAP_LONGEST + WALK_SAMPLE_LONGEST)
        chain = walk_sample(units_ending_at(card, syntax, payload, bound));
    bool last_picture = false;
    // A frame start whose picture does not stand up to the next one is
    // where the recording was cut: the bytes after it may be those of a
    // recording the card held there before, whose pictures would chain on.
    while (chain.end > chain.start && walk.samples.size() < WALK_SAMPLE_CEILING) {
        add_sample(walk, chain, Q);
        last_picture = chain.picture;
        if (!chain.picture || bound == limit || bound - chain.end > WALK_GAP_LONGEST)
            break;
        chain = walk_sample(bound);
    }
    // The gap before a sample dropped lies before its start, on the card.
    return finished(start, Q, last_picture);
}

MdatWalk first_chained_sample(ByteSource &source, std::uint64_t end, std::uint64_t Q, std::uint64_t limit,
                              VideoCodec codec)
{
    WalkStart start(source, end, Q, limit);
    MdatWalk &walk = start.walk;
    if (!start.found)
        return std::move(walk);
    const Chain chain = first_key_picture(start, VideoSyntax::of(codec));
    if (chain.end > chain.start) {
        walk.codec = codec;
        walk.samples.push_back(WalkedSample{chain.start - Q, std::uint32_t(chain.end - chain.start), true});
    }
    return std::move(walk);
}

MdatWalk walk_mdat_chains(ByteSource &source, std::uint64_t end, VideoCodec codec, std::uint64_t Q,
                          std::uint64_t to, const std::vector<SoundFrames *> &sounds,
                          const std::vector<ShapedTrack> &shapes)
{
    WalkStart start(source, end, Q, to);
    MdatWalk &walk = start.walk;
    if (!start.found)
        return std::move(walk);
    CountedWindow &card = start.card;
    const std::uint64_t limit = start.limit;
    walk.codec = codec;
    const VideoSyntax &syntax = VideoSyntax::of(codec);
    const auto sample_at = [&](std::uint64_t p) { return chained_sample(card, syntax, p, limit); };

    std::uint64_t p = first_key_picture(start, syntax).start;
    while (p < limit && walk.samples.size() < WALK_SAMPLE_CEILING) {
        const Chain chain = sample_at(p);
        if (chain.end > chain.start && chain.picture) {
            add_sample(walk, chain, Q);
            p = chain.end;
            continue;
        }
        if (walk.samples.empty())
            break;
        // The other tracks' frames, up to where the next picture begins.
        const std::uint64_t reach = std::min(limit - p, WALK_GAP_LONGEST);
        const unsigned char *bytes = card.at(p, reach);
        std::uint64_t taken = 0;
        for (SoundFrames *sound : sounds) {
            if (!bytes || taken != 0)
                continue;
            if (sound->pcm()) {
                taken = pcm_chunk(*sound, reach, [&](std::uint64_t n) {
                    const Chain next = sample_at(p + n);
                    return next.end > next.start && next.picture;
                });
                continue;
            }
            for (const std::uint32_t size : sound->delimit(bytes, reach)) {
                taken += size;
                const Chain next = sample_at(p + taken);
                if (next.end > next.start && next.picture)
                    break;
            }
        }
        // Then the other tracks' samples; a sized one only where a picture
        // or another track's samples follow it.
        const auto others_begin = [&](std::uint64_t at) {
            const unsigned char *b = card.at(at, std::min(limit - at, WALK_GAP_LONGEST));
            const std::uint64_t n = std::min(limit - at, WALK_GAP_LONGEST);
            return b && (std::any_of(sounds.begin(), sounds.end(),
                                     [&](SoundFrames *s) { return !s->pcm() && !s->delimit(b, n).empty(); })
                         || std::any_of(shapes.begin(), shapes.end(), [&](const ShapedTrack &t) {
                                return t.shape != SampleShape::Sized && shaped_sample(t, b, n) != 0;
                            }));
        };
        for (const ShapedTrack &shape : shapes) {
            if (!bytes || taken != 0)
                break;
            const std::uint32_t n = shaped_sample(shape, bytes, reach);
            if (n == 0)
                continue;
            const Chain next = sample_at(p + n);
            if (shape.shape != SampleShape::Sized || (next.end > next.start && next.picture) || others_begin(p + n))
                taken = n;
            bytes = card.at(p, reach);  // the checks above may have moved the window
        }
        const std::uint64_t sound_end = p + taken;
        if (taken == 0 || sound_end - (Q + walk.samples.back().offset + walk.samples.back().size) > WALK_GAP_LONGEST)
            break;
        p = sound_end;
    }
    return finished(start, Q, true);
}
