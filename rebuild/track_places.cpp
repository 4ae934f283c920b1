#include "rebuild/track_places.h"

#include "media/sample_shape.h"
#include "rebuild/counted_window.h"
#include "rebuild/video_plan.h"
#include "scan/photo_length.h"

#include <algorithm>
#include <cstring>

std::uint32_t PlannedTrack::held() const
{
    std::uint32_t n = 0;
    for (const TrackChunk &c : chunks)
        n += c.held() ? 1 : 0;
    return n;
}

namespace {

// File bytes [from, to) known to lie at card position offset + spacing.
// Spacings are kept modulo 2^64, so that a piece lying before the file's
// start on the card keeps its own.
struct Anchor {
    std::uint64_t from, to;
    std::uint64_t spacing;
    std::uint32_t span = NO_SPAN;  // the plan chunk whose video samples these are
};

// Where a located span's bytes past its video samples leave its piece for
// the next one: the file offset of the cut and where the rest lies.
struct SpanCut {
    std::uint64_t at = ~std::uint64_t(0);
    std::uint64_t spacing = 0;
};

// The track of the plan's chunks: the first video track, else the first
// with a chunk table (as the planner chooses it).
std::size_t video_track_of(const std::vector<media::Track> &tracks)
{
    for (std::size_t t = 0; t < tracks.size(); ++t)
        if (tracks[t].kind() == media::TrackKind::Video)
            return t;
    for (std::size_t t = 0; t < tracks.size(); ++t)
        if (tracks[t].chunks().entries != 0)
            return t;
    return tracks.size();
}

void add_anchor(std::vector<Anchor> &anchors, std::uint64_t from, std::uint64_t to, std::uint64_t card, std::uint32_t span)
{
    if (to > from)
        anchors.push_back(Anchor{from, to, card - from, span});
}

// The video chunks as the planner placed them, and the file ranges whose
// place on the card they, the head and the moov box vouch for.
std::vector<Anchor> place_video(const media::Track &track, const VideoPlan &plan, std::uint64_t moov_at,
                                std::uint64_t moov_size, std::uint64_t data_end, PlannedTrack &out)
{
    std::vector<Anchor> anchors;
    if (plan.head.empty())
        add_anchor(anchors, 0, plan.head_length, plan.piece, NO_SPAN);
    const std::uint32_t n = track.chunks().entries;
    out.chunks.resize(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        TrackChunk &c = out.chunks[j];
        c.offset = chunk_offset(track.chunks(), j);
        c.length = track.chunk_bytes(j);
        if (j >= plan.chunks.size())
            continue;
        const PlannedChunk &span = plan.chunks[j];
        if (span.skipped || span.located == ChunkSource::None)
            continue;
        if (c.length == 0 || c.length > span.length)
            c.length = span.length;
        c.card_pos = span.card_pos;
        c.first = std::min<std::uint64_t>(span.first, c.length);
        c.rest_at = span.rest_at;
        c.rule = span.rule != PlaceRule::None ? span.rule : PlaceRule::Spacing;
        add_anchor(anchors, c.offset, c.offset + c.first, c.card_pos, j);
        add_anchor(anchors, c.offset + c.first, c.offset + c.length, c.rest_at, j);
    }
    // A moov box written after the data follows its last chunk: the tail
    // was found running up to it, or the box's place is known.
    if (!plan.moov_in_head && plan.tail && plan.chunks.back().located != ChunkSource::None) {
        const PlannedChunk &tail = plan.chunks.back();
        const std::uint64_t end = tail.offset + tail.length;
        const std::uint64_t card_end =
                tail.first == tail.length ? tail.card_pos + tail.length : tail.rest_at + (tail.length - tail.first);
        add_anchor(anchors, end, end + moov_size, card_end, NO_SPAN);
    } else if (moov_at != 0 && !plan.moov_in_head && data_end != 0) {
        add_anchor(anchors, data_end, data_end + moov_size, moov_at, NO_SPAN);
    }
    std::sort(anchors.begin(), anchors.end(), [](const Anchor &a, const Anchor &b) { return a.from < b.from; });
    return anchors;
}

// Shapes are tested a few samples at a time, near each other: small reads,
// and no more of them for one file than this (a chunk left untested stays
// missing).
constexpr std::uint64_t SHAPE_WINDOW = 8 * UNIT;
constexpr std::uint64_t SHAPE_READ_LIMIT = std::uint64_t(256) << 20;
// A photo that wrote over a chunk's first bytes is measured here when the
// scan has not collected its length yet: one that begins at most this far
// before the chunk, and this many photos per file.
constexpr std::uint64_t PHOTO_REACH = std::uint64_t(1) << 20;
constexpr std::uint32_t PHOTOS_MEASURED = 4;

class OtherTracks
{
public:
    OtherTracks(const PlanInputs &in, VideoPlan &plan, const std::vector<Anchor> &anchors)
        : m_plan(plan), m_anchors(anchors), m_cuts(plan.chunks.size()),
          m_window(in.source, in.end, &m_read, &m_unreadable, SHAPE_WINDOW), m_source(in.source), m_end(in.end),
          m_photo_before(in.photo_before)
    {
        m_written_end = plan.moov_at(0xFFFFFFFFu);
    }

    void place(const media::Track &track, PlannedTrack &out);
    // Splits the located spans whose bytes past their video samples were
    // found to leave their piece, so the writer takes them from the next.
    void cut_spans();

    std::uint64_t read() const { return m_read; }
    std::uint64_t unreadable() const { return m_unreadable; }

private:
    struct Around;
    using Rule = bool (OtherTracks::*)(Around &);
    static const Rule RULES[];

    void place_chunk(const media::Track &track, std::uint32_t k, TrackChunk &c);
    void put(Around &at, std::uint64_t spacing, PlaceRule rule);
    bool overlapping(Around &at);
    bool in_header(Around &at);
    bool between_same_spacing(Around &at);
    bool near_neighbour(Around &at);
    bool one_boundary_between(Around &at);
    bool by_shape(Around &at);
    bool after_written_over(Around &at);
    // Where the photo ends, 0 when that is not known.
    std::uint64_t photo_end(const PhotoSpan &photo);
    // The shape of chunk k's samples from its `skipped`-th on, whose `length`
    // bytes lie at `pos`.
    media::Shape shape_at(const media::Track &track, std::uint32_t k, std::uint64_t pos, std::uint64_t length,
                          std::uint32_t skipped = 0);
    void cut_after(const Anchor &left, std::uint64_t at, std::uint64_t spacing);

    VideoPlan &m_plan;
    const std::vector<Anchor> &m_anchors;
    std::vector<SpanCut> m_cuts;
    std::uint64_t m_read = 0, m_unreadable = 0;
    CountedWindow m_window;
    std::uint64_t m_written_end = 0;
    ByteSource &m_source;
    std::uint64_t m_end;
    PhotoBefore m_photo_before;
    std::uint32_t m_photos_measured = 0;
    PhotoSpan m_measured;  // the last photo measured here
};

// Whether every sample of chunk k has its format's shape at `pos`; Untold
// for a format without one.
media::Shape OtherTracks::shape_at(const media::Track &track, std::uint32_t k, std::uint64_t pos, std::uint64_t length,
                                   std::uint32_t skipped)
{
    std::uint32_t first = 0, count = 0;
    if (!track.chunk_samples(k, &first, &count) || count <= skipped || m_read > SHAPE_READ_LIMIT)
        return media::Shape::Fails;
    first += skipped;
    count -= skipped;
    const unsigned char *bytes = m_window.at(pos, length);
    if (!bytes)
        return media::Shape::Fails;
    if (media::is_pcm(track.format()))
        return media::pcm_run_shape(track.format(), bytes, length, track.sample_size(first));
    std::uint64_t at = 0;
    for (std::uint32_t i = first; i < first + count; ++i) {
        const std::uint32_t size = track.sample_size(i);
        if (size == 0 || size > length - at)
            return media::Shape::Fails;
        const media::Shape shape = media::sample_shape(track.format(), bytes + at, size);
        if (shape != media::Shape::Holds)
            return shape;
        at += size;
    }
    return media::Shape::Holds;
}

void OtherTracks::cut_after(const Anchor &left, std::uint64_t at, std::uint64_t spacing)
{
    if (left.span == NO_SPAN)
        return;
    SpanCut &cut = m_cuts[left.span];
    if (at < cut.at)
        cut = SpanCut{at, spacing};
}

// The located ranges on either side of one chunk of another track.
struct OtherTracks::Around {
    const media::Track &track;
    std::uint32_t k;
    TrackChunk &c;
    std::uint64_t from, to;
    const Anchor *left, *right;
    bool near_left, near_right;  // no cluster boundary between the chunk and that neighbour
};

std::uint64_t next_boundary(std::uint64_t at) { return (at + UNIT - 1) / UNIT * UNIT; }

bool boundary_in(std::uint64_t a, std::uint64_t b) { return next_boundary(a) < b; }

// A chunk placed by its neighbours' spacing stands or falls with their
// video samples, which the writer checks as it copies them.
void OtherTracks::put(Around &at, std::uint64_t spacing, PlaceRule rule)
{
    TrackChunk &c = at.c;
    c.card_pos = at.from + spacing;
    c.first = c.length;
    c.rule = rule;
    if (rule == PlaceRule::Shaped)
        return;
    // Of two neighbours in one piece, the one in the chunk's own run of
    // clusters is enough.
    const Anchor *left = at.left, *right = at.right;
    const bool by_left = left && spacing == left->spacing && !(at.near_right && spacing == right->spacing);
    const bool by_right = right && spacing == right->spacing && !(at.near_left && spacing == left->spacing);
    c.vouched_by[0] = by_left ? left->span : NO_SPAN;
    c.vouched_by[1] = by_right ? right->span : NO_SPAN;
}

// Within the recording's own head, copied whole from its start. A chunk
// overlapping a located range otherwise means the tables disagree with
// themselves: it stays missing.
bool OtherTracks::overlapping(Around &at)
{
    if (!at.left || at.left->to <= at.from)
        return false;
    if (at.left->span == NO_SPAN && at.to <= at.left->to)
        put(at, at.left->spacing, PlaceRule::Spacing);
    return true;
}

// Bytes the file's own header takes cannot be written.
bool OtherTracks::in_header(Around &at) { return at.from < m_plan.data_start; }

// Between two neighbours of one spacing: a whole cluster between them may
// have been written over while both stayed, so a chunk in one is taken
// unless its samples say no.
bool OtherTracks::between_same_spacing(Around &at)
{
    if (!at.left || !at.right || at.left->spacing != at.right->spacing)
        return false;
    const std::uint64_t b = next_boundary(at.left->to);
    const bool enclosed = b + UNIT <= at.right->from && b < at.to && at.from < (at.right->from / UNIT) * UNIT;
    if (!enclosed || shape_at(at.track, at.k, at.from + at.left->spacing, at.c.length) != media::Shape::Fails)
        put(at, at.left->spacing, PlaceRule::Spacing);
    return true;
}

// A piece breaks only where a cluster of the file ends, and pieces begin
// on the file's 32 KiB grid: bytes with no boundary between them and a
// located neighbour lie in its piece.
bool OtherTracks::near_neighbour(Around &at)
{
    if (at.near_left) {
        put(at, at.left->spacing, PlaceRule::Spacing);
        return true;
    }
    if (!at.near_right)
        return false;
    put(at, at.right->spacing, PlaceRule::Spacing);
    if (at.left)
        cut_after(*at.left, at.from, at.right->spacing);
    return true;
}

// Between two pieces with exactly one boundary between them, that is where
// the one ends and the other begins.
bool OtherTracks::one_boundary_between(Around &at)
{
    if (!at.left || !at.right || (at.left->spacing - at.right->spacing) % UNIT != 0)
        return false;
    const std::uint64_t b = next_boundary(at.left->to);
    if (b > at.right->from || at.right->from - b >= UNIT)
        return false;
    if (at.to <= b) {
        put(at, at.left->spacing, PlaceRule::Spacing);
    } else if (at.from >= b) {
        put(at, at.right->spacing, PlaceRule::Spacing);
    } else {
        put(at, at.left->spacing, PlaceRule::Split);
        at.c.first = b - at.from;
        at.c.rest_at = b + at.right->spacing;
    }
    if (at.to > b)
        cut_after(*at.left, b, at.right->spacing);
    return true;
}

// Otherwise a neighbour's spacing, where the samples show it. After the
// last located bytes, a format without a shape to test is taken to run on
// in the last piece, as the last chunk was.
bool OtherTracks::by_shape(Around &at)
{
    const media::Shape at_left =
            at.left ? shape_at(at.track, at.k, at.from + at.left->spacing, at.c.length) : media::Shape::Fails;
    if (at_left == media::Shape::Holds || (at_left == media::Shape::Untold && !at.right)) {
        put(at, at.left->spacing, at_left == media::Shape::Holds ? PlaceRule::Shaped : PlaceRule::Spacing);
    } else if (at.right && shape_at(at.track, at.k, at.from + at.right->spacing, at.c.length) == media::Shape::Holds) {
        put(at, at.right->spacing, PlaceRule::Shaped);
        if (at.left)
            cut_after(*at.left, at.from, at.right->spacing);
    } else {
        return false;
    }
    return true;
}

// A chunk in the last cluster of a photo taken later, where a neighbour's
// spacing puts it: a file system leaves the rest of a file's last cluster
// as it was, so the chunk's samples past the photo's end are the
// recording's own when their shape says so, or, for a format without a
// shape (PCM that sounds like noise), when they lie in that rest. A chunk
// the photo's end falls in keeps the part from its first sample past it:
// its offset and length are then those of that part.
bool OtherTracks::after_written_over(Around &at)
{
    std::uint32_t first = 0, count = 0;
    if (!m_photo_before || !at.track.chunk_samples(at.k, &first, &count))
        return true;
    for (const Anchor *n : {at.left, at.right}) {
        if (!n)
            continue;
        const std::uint64_t pos = at.from + n->spacing;
        const PhotoSpan photo = m_photo_before(pos);
        const std::uint64_t end = photo.found && pos - photo.position < PHOTO_REACH ? photo_end(photo) : 0;
        if (end == 0 || end >= pos + at.c.length)
            continue;
        std::uint64_t lost = 0;
        std::uint32_t skipped = 0;
        while (skipped < count && pos + lost < end)
            lost += at.track.sample_size(first + skipped++);
        // The photo's clusters run on the grid from its first byte.
        const std::uint64_t rest_end = photo.position + next_boundary(end - photo.position);
        if (skipped == count || lost >= at.c.length || pos + at.c.length > rest_end)
            continue;
        const media::Shape shape = shape_at(at.track, at.k, pos + lost, at.c.length - lost, skipped);
        if (shape == media::Shape::Fails)
            continue;
        put(at, n->spacing, lost != 0 ? PlaceRule::AfterWrittenOver : PlaceRule::Spacing);
        at.c.card_pos += lost;
        at.c.offset += lost;
        at.c.length -= lost;
        at.c.first = at.c.length;
        return true;
    }
    return true;
}

std::uint64_t OtherTracks::photo_end(const PhotoSpan &photo)
{
    if (photo.end > photo.position)
        return photo.end;
    if (photo.position == m_measured.position && m_photos_measured != 0)
        return m_measured.end;
    if (m_photos_measured == PHOTOS_MEASURED)
        return 0;
    // The plans come before the scan collects the photos' lengths.
    ++m_photos_measured;
    PhotoRead read(m_source, m_end, photo.position);
    const std::uint64_t length = photo_length_on_card(read);
    m_read += read.held();
    m_unreadable += read.unreadable();
    m_measured = PhotoSpan{true, photo.position, length != 0 ? photo.position + length : 0};
    return m_measured.end;
}

// Tried in order; the first that decides places the chunk or leaves it
// missing.
const OtherTracks::Rule OtherTracks::RULES[] = {
        &OtherTracks::overlapping,    &OtherTracks::in_header,            &OtherTracks::between_same_spacing,
        &OtherTracks::near_neighbour, &OtherTracks::one_boundary_between, &OtherTracks::by_shape,
        &OtherTracks::after_written_over,
};

void OtherTracks::place_chunk(const media::Track &track, std::uint32_t k, TrackChunk &c)
{
    const std::uint64_t from = c.offset, to = c.offset + c.length;
    if (c.length == 0 || to > m_written_end)
        return;
    const auto after = std::lower_bound(m_anchors.begin(), m_anchors.end(), to,
                                        [](const Anchor &a, std::uint64_t at) { return a.from < at; });
    const Anchor *right = after != m_anchors.end() ? &*after : nullptr;
    const Anchor *left = after != m_anchors.begin() ? &*(after - 1) : nullptr;
    Around at{track, k, c, from, to, left, right,
              left && !boundary_in(left->to, to), right && !boundary_in(from + 1, right->from + 1)};
    for (const Rule rule : RULES)
        if ((this->*rule)(at))
            return;
}

void OtherTracks::place(const media::Track &track, PlannedTrack &out)
{
    const std::uint32_t n = track.chunks().entries;
    out.chunks.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        TrackChunk &c = out.chunks[k];
        c.offset = chunk_offset(track.chunks(), k);
        c.length = track.chunk_bytes(k);
        place_chunk(track, k, c);
    }
}

void OtherTracks::cut_spans()
{
    for (std::size_t j = 0; j < m_cuts.size(); ++j) {
        const SpanCut &cut = m_cuts[j];
        PlannedChunk &span = m_plan.chunks[j];
        if (cut.at == ~std::uint64_t(0) || span.first != span.length || cut.at <= span.offset
            || cut.at >= span.offset + span.length)
            continue;
        span.first = static_cast<std::uint32_t>(cut.at - span.offset);
        span.rest_at = cut.at + cut.spacing;
    }
}

}  // namespace

std::vector<const TrackChunk *> held_inside(const VideoPlan &plan, std::uint64_t from, std::uint64_t length)
{
    std::vector<const TrackChunk *> held;
    for (const PlannedTrack &t : plan.tracks) {
        if (t.video)
            continue;
        for (const TrackChunk &c : t.chunks)
            if (c.held() && c.offset >= from && c.offset - from <= length && c.length <= from + length - c.offset)
                held.push_back(&c);
    }
    std::sort(held.begin(), held.end(), [](const TrackChunk *a, const TrackChunk *b) { return a->offset < b->offset; });
    return held;
}

void place_tracks(const PlanInputs &inputs, const unsigned char *moov, std::uint64_t moov_size, std::uint64_t moov_at,
                  VideoPlan &plan)
{
    plan.tracks.clear();
    const std::vector<media::Track> tracks = media::Track::all_of(moov, moov_size);
    const std::size_t video = video_track_of(tracks);
    if (video == tracks.size())
        return;
    plan.tracks.resize(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        plan.tracks[t].kind = tracks[t].kind();
        std::memcpy(plan.tracks[t].format, tracks[t].format(), 4);
        plan.tracks[t].video = t == video;
    }
    const std::vector<Anchor> anchors =
            place_video(tracks[video], plan, moov_at, moov_size, media::data_end(tracks), plan.tracks[video]);
    OtherTracks others(inputs, plan, anchors);
    for (std::size_t t = 0; t < tracks.size(); ++t)
        if (t != video)
            others.place(tracks[t], plan.tracks[t]);
    others.cut_spans();
    plan.checked += others.read();
    plan.unreadable += others.unreadable();
}
