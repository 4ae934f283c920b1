#include "rebuild/chunk_finder.h"

#include "rebuild/sample_check.h"
#include "rebuild/sample_decode.h"
#include "scan/card_map.h"
#include "scan/scan_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// Frames of a bucket tried as the first of a run or of a tail.
constexpr std::uint32_t RUN_STARTS = 16;
// Frames of a run when the tables do not tell how many samples a chunk has.
constexpr std::uint32_t RUN_FRAMES = 64;
constexpr std::uint32_t RUN_FRAMES_MAX = 256;
// Frames of a bucket looked at, and tried, as the start of a split chunk.
constexpr std::uint32_t SPLIT_VISITS = 64;
constexpr std::uint32_t SPLIT_STARTS = 8;
// How far before its rest a split chunk's head is looked for first: a
// recording breaks around a short file or a proxy's run and goes on a little
// further on, while a bucket's frames come shortest first and may all be
// copies of something else.
constexpr std::uint64_t NEAR_HEAD_SPAN = std::uint64_t(16) << 20;
constexpr std::uint32_t NEAR_HEAD_VISITS = 4096;
// Bounds for all the chunks of one file, so that a hostile card costs
// seconds, not hours.
constexpr std::uint64_t SEARCH_STEPS = std::uint64_t(1) << 22;
constexpr std::uint64_t SPLIT_READ_LIMIT = std::uint64_t(1) << 30;
constexpr std::uint32_t SAMPLES_CHECKED = 4096;
constexpr std::size_t ESCAPE_LIMIT = std::size_t(1) << 20;
// What a check reads around the bytes it looks at: a card's page, the
// least a block device reads.
constexpr std::uint64_t CHECK_PAGE = PagedPiece::PAGE;
// Boundaries of one chunk that may pass before the chunk counts as
// ambiguous, and key frames that may be decoded to choose, per file.
constexpr std::size_t SPLIT_CANDIDATES = 8;
constexpr std::uint64_t DECODED_LONGEST = 4u << 20;
constexpr std::uint32_t DECODES = 64;

// Bytes from the end of a split chunk's head to its rest; past the end of
// the card for a head that lies after it.
std::uint64_t head_gap(const ChunkSource &c)
{
    const std::uint64_t head_end = c.at + c.length;
    return head_end <= c.rest_at ? c.rest_at - head_end : ~std::uint64_t(0);
}

// Whether the first sample (one that holds) has a key picture: it decodes
// on its own, so ffmpeg can judge it.
bool holds_key_frame(VideoCodec codec, const ChunkBytes &b, std::uint32_t size)
{
    const NalSyntax nal(codec);
    return nal.each_nal(0, size, b.reader(), [&](const NalUnit &unit) { return !nal.is_key(unit.type); }).end
           == NalWalk::Stopped;
}

}  // namespace

ChunkFinder::ChunkFinder(const PlanInputs &inputs, const VideoTrack &track, std::uint64_t moov_size,
                         std::uint64_t moov_at, std::uint64_t Q)
    : m_source(inputs.source), m_map(inputs.map), m_next_start(inputs.next_start), m_scratch(inputs.scratch),
      m_stretch(inputs.frames.stretch_of(track.codec())), m_wide(inputs.frames.card_of(track.codec())),
      m_moov_at(moov_at), m_end(inputs.end), m_track(track), m_moov_size(moov_size), m_grid(Q % UNIT),
      m_head_piece(inputs.source, inputs.end, inputs.map.escape_free(), inputs.scratch.chunk, inputs.scratch.chunk_size),
      m_tail_piece(inputs.source, inputs.end, inputs.map.escape_free(), inputs.scratch.large, inputs.scratch.large_size)
{
}

bool ChunkFinder::spend(std::uint64_t steps)
{
    m_steps += steps;
    return m_steps <= SEARCH_STEPS;
}

bool ChunkFinder::video_sizes(std::uint32_t j, std::vector<std::uint32_t> *sizes) const
{
    std::uint32_t first = 0, count = 0;
    sizes->clear();
    if (!m_track.chunk_samples(j, &first, &count) || count > SAMPLES_CHECKED)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = m_track.sample_size(first + i);
        if (size == 0)
            return false;
        sizes->push_back(size);
    }
    return true;
}

const unsigned char *ChunkFinder::read_at(std::uint64_t pos, std::uint64_t len, unsigned char *buf, std::uint64_t cap,
                                          std::uint64_t used_from, std::uint64_t used_to)
{
    const std::uint64_t base = pos / UNIT * UNIT;
    const std::uint64_t span = (pos - base + len + UNIT - 1) / UNIT * UNIT;
    if (span > cap)
        return nullptr;
    used_to = std::min(used_to, len);
    if (used_from >= used_to)
        return buf + (pos - base);
    // Only the pages that hold the bytes looked at: a split chunk of a few
    // KB would otherwise cost two whole units on each side of its break,
    // and a card of recordings cut by their proxies has one such chunk per
    // run.
    const std::uint64_t from = (pos + used_from) / CHECK_PAGE * CHECK_PAGE;
    const std::uint64_t to = (pos + used_to + CHECK_PAGE - 1) / CHECK_PAGE * CHECK_PAGE;
    m_unreadable += read_source(m_source, from, buf + (from - base), to - from, m_end).unreadable;
    m_checked += to - from;
    return buf + (pos - base);
}

bool ChunkFinder::one_piece_holds(std::uint32_t j, std::uint64_t pos, std::uint64_t len)
{
    // Without sample tables there is nothing to check against.
    if (!m_track.has_samples() || !video_sizes(j, &m_sizes))
        return true;
    std::uint64_t video = 0;
    for (const std::uint32_t s : m_sizes)
        video += s;
    if (video > len)
        return false;
    if (!m_head_piece.place(pos, 0, video))
        return false;
    return samples_hold(m_track.codec(), ChunkBytes{nullptr, nullptr, video, video, &m_head_piece, &m_tail_piece},
                        m_sizes, m_head_marks, m_tail_marks);
}

ChunkSource ChunkFinder::in_cluster_taken(std::uint32_t j, std::uint64_t pos, std::uint64_t length)
{
    if (m_after != pos || pos <= m_run_at || !m_track.has_samples() || !video_sizes(j, &m_sizes))
        return ChunkSource{};
    std::uint64_t video = 0;
    for (const std::uint32_t s : m_sizes)
        video += s;
    const auto cluster = [&](std::uint64_t at) { return (at + UNIT - m_grid) / UNIT; };
    if (video == 0 || video > length || cluster(m_run_at) != cluster(pos + video - 1) || !one_piece_holds(j, pos, length))
        return ChunkSource{};
    ChunkSource found;
    found.kind = ChunkSource::Spacing;
    found.at = pos;
    found.length = length;
    return found;
}

ChunkSource ChunkFinder::after_written_over(std::uint32_t j, std::uint64_t pos, std::uint64_t length)
{
    if (!m_next_start || !m_track.has_samples() || !video_sizes(j, &m_sizes) || m_sizes.size() < 2)
        return ChunkSource{};
    std::uint64_t video = 0;
    for (const std::uint32_t s : m_sizes)
        video += s;
    const unsigned char *bytes = video <= length ? read_at(pos, video, m_scratch.chunk, m_scratch.chunk_size) : nullptr;
    if (!bytes)
        return ChunkSource{};
    const std::uint64_t cluster = pos - (pos + UNIT - m_grid) % UNIT;
    std::uint64_t lost = 0;
    for (std::size_t k = 0; k + 1 < m_sizes.size(); ++k) {
        lost += m_sizes[k];
        // Sample k is the last the later file may have taken: it began
        // before its end, on a cluster boundary.
        if (m_next_start(cluster == 0 ? 0 : cluster - 1, pos + lost) >= pos + lost)
            continue;
        const std::vector<std::uint32_t> rest(m_sizes.begin() + std::ptrdiff_t(k) + 1, m_sizes.end());
        if (!find_escapes(bytes + lost, 0, video - lost, ESCAPE_LIMIT, &m_head_marks))
            return ChunkSource{};
        m_tail_marks.clear();
        if (!samples_hold(m_track.codec(), ChunkBytes{bytes + lost, bytes + lost, video - lost, video - lost}, rest,
                          m_head_marks, m_tail_marks))
            continue;
        ChunkSource found;
        found.kind = ChunkSource::Spacing;
        found.at = pos + lost;
        found.length = length - lost;
        found.lost = lost;
        return found;
    }
    return ChunkSource{};
}

bool ChunkFinder::frame_starts_at(const FrameIndex &index, std::uint64_t pos) const
{
    const FrameNode *last = index.last();
    return index.FindAt(pos) || (last && last->position == pos) || index.FindTailAt(pos, m_moov_size);
}

ChunkSource ChunkFinder::at_spacing(std::uint32_t j, std::uint64_t pos, std::uint64_t length, std::uint64_t next_length)
{
    ChunkSource found = at_spacing_in(m_stretch, j, pos, length);
    if (found.kind == ChunkSource::None && runs_past_at(j, m_stretch, pos, length, next_length)) {
        found.kind = ChunkSource::Spacing;
        found.at = pos;
        found.length = length;
    }
    if (found.kind == ChunkSource::None && m_wide)
        found = at_spacing_in(*m_wide, j, pos, length);
    return found;
}

// A frame of the recording starts where the spacing puts chunk j and runs on
// past the chunk's end: the next chunk begins with no frame start of its own
// (an SEI first, as where a recording was joined to another). The samples
// of both chunks must hold there, one after the other: where the recording
// breaks off into another piece instead, the next chunk's bytes are not
// there. A frame of the same length elsewhere on the card (a recording that
// repeats itself) then does not take the chunk's place.
bool ChunkFinder::runs_past_at(std::uint32_t j, const FrameIndex &index, std::uint64_t pos, std::uint64_t length,
                               std::uint64_t next_length)
{
    const FrameNode *f = index.FindAt(pos);
    if (!f || f->length <= length || next_length == 0 || !m_track.has_samples())
        return false;
    for (std::uint32_t k = j; k <= j + 1; ++k)
        if (!video_sizes(k, &m_sizes))
            return false;
    return one_piece_holds(j + 1, pos + length, next_length) && one_piece_holds(j, pos, length);
}

ChunkSource ChunkFinder::at_spacing_in(const FrameIndex &index, std::uint32_t j, std::uint64_t pos, std::uint64_t length)
{
    ChunkSource found;
    if (length == 0 || pos > m_end || length > m_end - pos)
        return found;
    std::uint64_t sum = 0;
    std::uint32_t frames = 0;
    while (sum < length && frames < RUN_FRAMES_MAX && spend(1)) {
        const FrameNode *f = index.FindAt(pos + sum);
        if (!f)
            break;
        if (frames == 0)
            found.frame = f;
        sum += f->length;
        ++frames;
    }
    if (sum == length) {
        found.kind = frames == 1 ? ChunkSource::Frame : ChunkSource::Run;
    } else if (frame_starts_at(index, pos + length) && one_piece_holds(j, pos, length)) {
        // The next chunk's frame start says where this one ends, not that
        // its bytes are still there: another file may have written over
        // them and left the next chunk whole.
        found.kind = ChunkSource::Spacing;
        found.frame = nullptr;
    } else {
        return ChunkSource{};
    }
    found.at = pos;
    found.length = length;
    return found;
}

ChunkSource ChunkFinder::tail_at_spacing(std::uint32_t j, std::uint64_t pos, std::uint64_t longest)
{
    ChunkSource found;
    std::uint64_t length = 0;
    if (const FrameNode *t = m_stretch.FindTailAt(pos, m_moov_size))
        length = t->length;
    else if (const std::uint64_t to_box = frame_to_box(pos))
        // Its box outside the stretch: the stretch ended at the start of a
        // file written beside it (a proxy), and the box chosen may be a copy
        // of the same recording elsewhere.
        length = to_box;
    else if (m_moov_at > pos && m_track.has_samples() && video_sizes(j, &m_sizes))
        // A last sample with no frame start of its own (an encoder's first
        // and only chunk, say): the moov box where the spacing ends it.
        length = m_moov_at - pos;
    if (length == 0 || length > longest || !one_piece_holds(j, pos, length))
        return found;
    found.kind = ChunkSource::Tail;
    found.at = pos;
    found.length = length;
    return found;
}

std::uint64_t ChunkFinder::frame_to_box(std::uint64_t pos) const
{
    const auto frames = m_map.frames_in(pos, pos + 1);
    if (frames.first == frames.second)
        return 0;
    const MapFrame &f = m_map.frames()[frames.first];
    if (f.length == FRAME_LENGTH_FAR)
        return 0;
    const std::uint64_t box_at = pos + f.length;
    const auto boxes = m_map.moovs_in(box_at, box_at + 1);
    for (std::size_t i = boxes.first; i < boxes.second; ++i)
        if (m_map.moovs()[i].size == m_moov_size)
            return f.length;
    return 0;
}

ChunkSource ChunkFinder::last_in_mdat(std::uint32_t j, std::uint64_t pos, std::uint64_t length)
{
    ChunkSource found;
    if (pos > m_end || length > m_end - pos || !m_track.has_samples() || !one_piece_holds(j, pos, length))
        return found;
    found.kind = ChunkSource::Tail;
    found.at = pos;
    found.length = length;
    return found;
}

ChunkSource ChunkFinder::walked(std::uint32_t j, std::uint64_t offset, std::uint64_t pos, std::uint64_t length)
{
    ChunkSource found;
    if (!m_track.has_samples() || !video_sizes(j, &m_sizes) || pos > m_end || length > m_end - pos)
        return found;
    std::uint64_t video = 0;
    for (const std::uint32_t s : m_sizes)
        video += s;
    if (video > length)
        return found;
    const unsigned char *bytes =
            video <= CountedWindow::SPAN - UNIT ? m_walk.at(pos, video) : read_at(pos, video, m_scratch.chunk, m_scratch.chunk_size);
    if (!bytes || !find_escapes(bytes, 0, video, ESCAPE_LIMIT, &m_head_marks))
        return found;
    m_tail_marks.clear();
    const ChunkBytes chunk{bytes, bytes, video, video};
    // Slices that look coded in every cluster: a piece that ends inside the
    // last slice, its chain still whole, leaves other bytes in its place.
    if (!samples_hold(m_track.codec(), chunk, m_sizes, m_head_marks, m_tail_marks)
        || !slices_look_coded(m_track.codec(), chunk, m_sizes, (UNIT - offset % UNIT) % UNIT, UNIT))
        return found;
    found.kind = ChunkSource::Spacing;
    found.at = pos;
    found.length = length;
    return found;
}

ChunkSource ChunkFinder::whole(std::uint32_t j, std::uint64_t offset, std::uint64_t length)
{
    ChunkSource found = whole_in(m_stretch, j, offset, length);
    if (found.kind != ChunkSource::None || !m_wide)
        return found;
    // On the card, where the recording goes on after its last piece first.
    if (const FrameNode *f = m_wide->FindFrom(key(offset), length, m_after)) {
        found.kind = ChunkSource::Frame;
        found.at = f->position;
        found.length = length;
        found.frame = f;
        return found;
    }
    return whole_in(*m_wide, j, offset, length);
}

ChunkSource ChunkFinder::whole_in(const FrameIndex &index, std::uint32_t j, std::uint64_t offset, std::uint64_t length)
{
    ChunkSource found;
    if (const FrameNode *f = index.Find(key(offset), length)) {
        found.kind = ChunkSource::Frame;
        found.at = f->position;
        found.length = length;
        found.frame = f;
        return found;
    }
    std::uint32_t first = 0, count = 0;
    const std::uint32_t most = m_track.chunk_samples(j, &first, &count)
                                   ? std::uint32_t(std::min<std::uint64_t>(std::uint64_t(count) + 4, RUN_FRAMES_MAX))
                                   : RUN_FRAMES;
    index.visit_bucket(key(offset), RUN_STARTS, [&](const FrameNode &f) {
        if (f.length >= length || !spend(1))
            return false;  // shortest first: no shorter frame is left
        std::uint64_t sum = f.length;
        std::uint32_t frames = 1;
        while (sum < length && frames < most && spend(1)) {
            const FrameNode *g = index.FindAt(f.position + sum);
            if (!g || g->length > length - sum)
                break;
            sum += g->length;
            ++frames;
        }
        if (sum != length)
            return true;
        found.kind = ChunkSource::Run;
        found.at = f.position;
        found.length = length;
        found.frame = &f;
        return false;
    });
    return found;
}

ChunkSource ChunkFinder::tail(std::uint32_t j, std::uint64_t offset, std::uint64_t longest)
{
    ChunkSource found;
    auto take_if_whole = [&](std::uint64_t at, std::uint64_t length) {
        if (length > longest || !one_piece_holds(j, at, length))
            return false;
        found.kind = ChunkSource::Tail;
        found.at = at;
        found.length = length;
        return true;
    };
    m_stretch.visit_tails(key(offset), m_moov_size, [&](const FrameNode &t) {
        return spend(1) && !take_if_whole(t.position, t.length);
    });
    if (found.kind != ChunkSource::None)
        return found;
    // Several samples in the last chunk: frames up to the one that ends at
    // the moov box.
    m_stretch.visit_bucket(key(offset), RUN_STARTS, [&](const FrameNode &f) {
        std::uint64_t sum = 0;
        for (std::uint32_t frames = 0; frames < RUN_FRAMES_MAX && sum <= longest && spend(1); ++frames) {
            if (frames > 0) {
                if (const FrameNode *t = m_stretch.FindTailAt(f.position + sum, m_moov_size))
                    return !take_if_whole(f.position, sum + t->length);
            }
            const FrameNode *g = m_stretch.FindAt(f.position + sum);
            if (!g)
                break;
            sum += g->length;
        }
        return true;
    });
    if (found.kind != ChunkSource::None || m_moov_at == 0 || !m_wide)
        return found;
    // The moov box chosen for this piece lies outside its stretch: the last
    // frame start before it, when it sits where the chunk's offset does
    // within its cluster.
    const FrameNode *before =
            m_wide->LastBefore(m_moov_at, m_moov_at - std::min<std::uint64_t>(m_moov_at, longest), RUN_FRAMES_MAX);
    // The card's last frame start has no next one and stands apart.
    if (const FrameNode *last = m_wide->last();
        last && last->position < m_moov_at && (!before || last->position > before->position))
        before = last;
    if (before && (before->position & FRAME_BUCKET_MASK) == (key(offset) & FRAME_BUCKET_MASK))
        take_if_whole(before->position, m_moov_at - before->position);
    return found;
}

// One chunk tried as split by a cluster boundary: its head from a frame
// start of its place in the cluster, its rest right before the next chunk.
struct ChunkFinder::SplitTry {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t G;            // where the next chunk was found
    std::uint64_t next_total;   // and its length
    std::uint64_t video;        // bytes of the chunk's video samples
    std::uint64_t last_cut;     // the longest head a boundary gives
    // Every boundary whose bytes hold the samples. Their bytes are read
    // whole only when several pass: to tell copies of one head apart, and
    // for ffmpeg to choose among key frames.
    struct Candidate {
        ChunkSource source;
        bool key;               // its first sample holds a key picture
    };
    std::vector<Candidate> passed;
    bool too_many = false;
    std::uint32_t tried = 0;
    std::vector<std::uint64_t> near;  // heads tried first, nearest before the rest; not tried again
};

bool ChunkFinder::card_bytes_equal(std::uint64_t a, std::uint64_t b, std::uint64_t n)
{
    unsigned char x[CHECK_PAGE], y[CHECK_PAGE];
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t len = std::min(n - done, CHECK_PAGE);
        m_unreadable += read_source(m_source, a + done, x, len, m_end).unreadable;
        m_unreadable += read_source(m_source, b + done, y, len, m_end).unreadable;
        m_checked += 2 * len;
        if (std::memcmp(x, y, len) != 0)
            return false;
        done += len;
    }
    return true;
}

void ChunkFinder::read_video(const ChunkSource &split, std::uint64_t video, QByteArray *out)
{
    out->resize(int(video));
    auto *bytes = reinterpret_cast<unsigned char *>(out->data());
    const std::uint64_t head = std::min(video, split.length);
    m_unreadable += read_source(m_source, split.at, bytes, head, m_end).unreadable;
    if (video > head)
        m_unreadable += read_source(m_source, split.rest_at, bytes + head, video - head, m_end).unreadable;
    m_checked += video;
}

// The boundaries at which the chunk, its head from frame `f`, holds its
// samples; false to stop looking.
bool ChunkFinder::try_split_start(SplitTry &t, const FrameNode &f)
{
    // Its bytes go on elsewhere; within a cluster a frame sits where its
    // chunk's offset does; its head ends before its rest begins (the rest
    // lies right before the next chunk, however little lies between: one
    // cluster of a live file or of a proxy's last run) and is none of the
    // next chunk's bytes.
    const std::uint64_t length = t.length, offset = t.offset;
    if (std::find(t.near.begin(), t.near.end(), f.position) != t.near.end())
        return true;
    if (f.length == length || f.position % UNIT != key(offset) % UNIT || f.position > m_end - std::min(m_end, length)
        || (f.position + length >= t.G && f.position < t.G + t.next_total))
        return true;
    if (++t.tried > SPLIT_STARTS || !spend(1) || m_split_read + length > SPLIT_READ_LIMIT)
        return false;
    // Of the bytes from the frame only those before the last boundary can
    // be the chunk's head.
    if (!m_head_piece.place(f.position, 0, std::min(t.last_cut, length)))
        return true;
    m_split_read += length;
    for (std::uint64_t b = (offset / UNIT + 1) * UNIT; b <= offset + length; b += UNIT) {
        const std::uint64_t cut = b - offset;
        const ChunkBytes bytes{nullptr, nullptr, cut, length, &m_head_piece, &m_tail_piece};
        if (!samples_hold(m_track.codec(), bytes, m_sizes, m_head_marks, m_tail_marks)
            || !slices_look_coded(m_track.codec(), bytes, m_sizes, (UNIT - offset % UNIT) % UNIT, UNIT))
            continue;
        SplitTry::Candidate c;
        c.source.kind = ChunkSource::Split;
        c.source.at = f.position;
        c.source.length = cut;
        c.source.rest_at = t.G - (length - cut);
        c.source.rest = length - cut;
        c.source.frame = &f;
        // A copy of the same bytes elsewhere on the card (the same clip
        // copied twice, an earlier version left by a delete) gives the same
        // chunk: one candidate, at the head nearest before its rest.
        const auto same = std::find_if(t.passed.begin(), t.passed.end(), [&](const SplitTry::Candidate &p) {
            return p.source.length == cut && card_bytes_equal(p.source.at, c.source.at, cut);
        });
        if (same != t.passed.end()) {
            if (head_gap(c.source) < head_gap(same->source))
                same->source = c.source;
            continue;
        }
        if (t.passed.size() == SPLIT_CANDIDATES) {
            t.too_many = true;
            return false;
        }
        c.key = t.video <= DECODED_LONGEST && holds_key_frame(m_track.codec(), bytes, m_sizes.front());
        t.passed.push_back(std::move(c));
    }
    return true;
}

void ChunkFinder::try_near_heads(const FrameIndex &index, SplitTry &t)
{
    const std::uint64_t from = t.G - std::min(t.G, NEAR_HEAD_SPAN), place = key(t.offset) % UNIT;
    t.tried = 0;
    std::vector<const FrameNode *> near;
    std::uint64_t visited = 0;
    index.visit_back(from, t.G, NEAR_HEAD_VISITS, [&](const FrameNode &f) {
        ++visited;
        if (f.position % UNIT == place)
            near.push_back(&f);
        return near.size() < SPLIT_STARTS;
    });
    if (!spend(visited))
        return;
    for (const FrameNode *f : near) {
        if (!try_split_start(t, *f))
            break;
        t.near.push_back(f->position);
    }
}

// The one boundary that holds; of several, the one key frame that decodes
// clean; else none.
ChunkSource ChunkFinder::choose_split(const SplitTry &t)
{
    if (t.too_many || t.passed.empty())
        return ChunkSource{};
    if (t.passed.size() == 1)
        return t.passed.front().source;
    ChunkSource found;
    int clean = 0;
    QByteArray video;
    for (const SplitTry::Candidate &c : t.passed) {
        if (!c.key || m_decodes >= DECODES)
            return ChunkSource{};
        ++m_decodes;
        read_video(c.source, t.video, &video);
        const Decoded d = decode_key_frame(m_track, video);
        if (d == Decoded::Unknown)
            return ChunkSource{};
        if (d == Decoded::Clean && ++clean == 1)
            found = c.source;
    }
    return clean == 1 ? found : ChunkSource{};
}

ChunkSource ChunkFinder::split(std::uint32_t j, std::uint64_t offset, std::uint64_t length, const ChunkSource &next)
{
    // Both pieces of a split chunk are read into the scratch buffers as
    // the checks reach their pages.
    const std::uint64_t longest = m_scratch.chunk_size > 2 * UNIT ? m_scratch.chunk_size - 2 * UNIT : 0;
    if (next.kind == ChunkSource::None || length > longest || !video_sizes(j, &m_sizes))
        return ChunkSource{};
    const std::uint64_t G = next.at;
    // The rest of the chunk starts a cluster of the card, as the next chunk's
    // frame sits at its offset's place within its cluster.
    if (G % UNIT != key(offset + length) % UNIT || G < length || m_split_read + length > SPLIT_READ_LIMIT)
        return ChunkSource{};
    std::uint64_t video = 0;
    for (const std::uint32_t s : m_sizes)
        video += s;
    if (video > length)
        return ChunkSource{};
    // The boundaries the chunk may be cut at: its rest is no longer than
    // from the first of them, its head no longer than to the last.
    const std::uint64_t first_cut = (offset / UNIT + 1) * UNIT - offset;
    const std::uint64_t last_cut = first_cut <= length ? first_cut + (length - first_cut) / UNIT * UNIT : 0;
    if (!m_tail_piece.place(G - length, std::min(first_cut, length), length))
        return ChunkSource{};
    m_split_read += length;

    SplitTry t{offset, length, G, next.total(), video, last_cut, {}, false, 0, {}};
    auto try_start = [&](const FrameNode &f) { return try_split_start(t, f); };
    try_near_heads(m_stretch, t);
    if (m_wide && !t.too_many)
        try_near_heads(*m_wide, t);
    // Then the last frame start of the stretch: it has no next one.
    t.tried = 0;
    const FrameNode *last = m_stretch.last();
    if (!t.too_many && (!last || (last->position & FRAME_BUCKET_MASK) != (key(offset) & FRAME_BUCKET_MASK) || try_start(*last)))
        m_stretch.visit_bucket(key(offset), SPLIT_VISITS, try_start);
    // Then the card's, for a recording that goes on outside its stretch.
    if (m_wide && t.passed.empty() && !t.too_many) {
        t.tried = 0;
        m_wide->visit_bucket(key(offset), SPLIT_VISITS, try_start);
    }
    return choose_split(t);
}

ChunkSource ChunkFinder::told_at(std::uint32_t j, std::uint64_t pos, std::uint64_t length, std::uint64_t first,
                                 std::uint64_t rest_at)
{
    ChunkSource found;
    if (!m_track.has_samples() || length == 0 || !video_sizes(j, &m_sizes))
        return found;
    std::uint64_t video = 0;
    for (const std::uint32_t s : m_sizes)
        video += s;
    if (video > length)
        return found;
    if (first >= video) {
        if (!one_piece_holds(j, pos, length))
            return found;
        found.kind = ChunkSource::Spacing;
        found.at = pos;
        found.length = length;
        return found;
    }
    // Across two extents: each part read whole with one aligned read, the
    // rest's bytes indexed by the chunk's own offsets.
    if (rest_at < first)
        return found;
    const unsigned char *head = read_at(pos, first, m_scratch.large, m_scratch.large_size);
    const unsigned char *tail =
            head ? read_at(rest_at - first, video, m_scratch.chunk, m_scratch.chunk_size, first, video) : nullptr;
    if (!tail || !find_escapes(head, 0, first, ESCAPE_LIMIT, &m_head_marks)
        || !find_escapes(tail, first, video, ESCAPE_LIMIT, &m_tail_marks)
        || !samples_hold(m_track.codec(), ChunkBytes{head, tail, first, video}, m_sizes, m_head_marks, m_tail_marks))
        return found;
    found.kind = ChunkSource::Split;
    found.at = pos;
    found.length = first;
    found.rest_at = rest_at;
    found.rest = length - first;
    return found;
}

void ChunkFinder::take_range(FrameIndex &index, std::uint64_t from, std::uint64_t to)
{
    m_inside.clear();
    index.visit_range(from, to, [&](const FrameNode &f) { m_inside.push_back(&f); });
    for (const FrameNode *f : m_inside)
        index.Take(f);
}

void ChunkFinder::take(const ChunkSource &source)
{
    if (source.kind == ChunkSource::None)
        return;
    m_after = source.rest != 0 ? source.rest_at + source.rest : source.at + source.length;
    m_run_at = source.rest != 0 ? source.rest_at : source.at;
    // No frame that starts inside a chunk's bytes can begin another chunk:
    // they are all taken, from the stretch's index and the card's.
    for (FrameIndex *index : {&m_stretch, m_wide}) {
        if (!index)
            continue;
        take_range(*index, source.at, source.at + source.length);
        take_range(*index, source.rest_at, source.rest_at + source.rest);
        // The last frame start, which has no next one, stands apart.
        if (const FrameNode *last = index->last();
            last && last->position >= source.at && last->position < source.at + source.length)
            index->Take(last);
    }
    if (source.kind == ChunkSource::Tail)
        if (const FrameNode *t = m_stretch.FindTailAt(source.at, m_moov_size))
            m_stretch.TakeTail(t);
}
