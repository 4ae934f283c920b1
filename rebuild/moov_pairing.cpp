#include "rebuild/moov_pairing.h"

#include "rebuild/counted_window.h"
#include "rebuild/sample_check.h"
#include "rebuild/video_track.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"
#include "scan/stream_signatures.h"

#include <algorithm>
#include <unordered_map>

std::vector<MoovChoice> moov_choices;

namespace {

// How far from a start its first chunks are looked for: the bytes before
// them (ftyp, free boxes, a camera's own data) stay well below this.
constexpr std::uint64_t FIT_REACH = std::uint64_t(16) << 20;
// Fewer chunks found than this is no fit when another box does better.
constexpr std::uint32_t SURE_FIT = 2;
// Boxes kept as candidates for one start, the best fits.
constexpr std::size_t PIECE_CANDIDATES = 64;
// Boxes whose chains are walked at a start that no box fits by its frame
// starts, nearest first; the video bytes of a box's first chunks read for
// it, a few frames' worth; and the bytes read for all starts of a card.
constexpr std::size_t CHAIN_BOXES = 16;
constexpr std::uint64_t CHAIN_BYTES = CountedWindow::SPAN - UNIT;
constexpr std::uint64_t CHAIN_READ_LIMIT = std::uint64_t(256) << 20;
constexpr std::size_t CHAIN_ESCAPES = std::size_t(1) << 16;

struct BoxInfo {
    bool usable = false;
    VideoCodec codec = VideoCodec::None;
    std::vector<std::uint64_t> offsets;  // the first chunk offsets of its video track
    // The video sample sizes of those chunks, as far as the tables tell.
    std::vector<std::vector<std::uint32_t>> samples;
};

BoxInfo box_info(const CardMap &map, const MapMoov &moov, ByteSource *source, std::uint64_t end)
{
    BoxInfo info;
    if (moov.size < MOOV_MIN_SIZE || moov.size > MOOV_BUF_SIZE)
        return info;
    std::vector<unsigned char> read;
    const unsigned char *bytes = map.moov_copy(moov);
    if (!bytes) {
        if (!source)
            return info;
        read.resize(moov.size);
        map.moov_bytes(moov, source, end, read.data());
        bytes = read.data();
    }
    const VideoTrack track = VideoTrack::video_of(bytes, moov.size);
    const ChunkTable &table = track.chunks();
    info.codec = track.codec();
    for (std::uint32_t j = 0; j < table.entries && j < FIT_CHUNKS; ++j) {
        info.offsets.push_back(chunk_offset(table, j));
        std::uint32_t first = 0, count = 0;
        std::vector<std::uint32_t> sizes;
        if (track.has_samples() && track.chunk_samples(j, &first, &count) && count <= 4096)
            for (std::uint32_t i = 0; i < count; ++i)
                sizes.push_back(track.sample_size(first + i));
        info.samples.push_back(std::move(sizes));
    }
    info.usable = !info.offsets.empty();
    return info;
}

// A frame start of the box's codec (of any, when the box names none).
bool frame_at(const CardMap &map, std::uint64_t position, VideoCodec codec)
{
    const auto range = map.frames_in(position, position + 1);
    return range.first != range.second
           && (codec == VideoCodec::None || codec_of(map.frames()[range.first].signature) == codec);
}

// Chunks found in a row from the start at the box's offsets. The first
// may have no frame start of its own (an SEI or parameter set first).
std::uint32_t fit(const CardMap &map, std::uint64_t start, const BoxInfo &box)
{
    std::uint32_t found = 0;
    for (std::size_t j = 0; j < box.offsets.size(); ++j) {
        if (box.offsets[j] > ~std::uint64_t(0) - start)
            break;
        if (frame_at(map, start + box.offsets[j], box.codec))
            ++found;
        else if (j != 0)
            break;
    }
    return found;
}

// Chunks in a row from the start whose video samples' NAL chains walk at
// the box's offsets: the fit of a recording whose chunks no frame start
// leads. Bytes from `card`, which holds the start's first bytes.
std::uint32_t chain_fit(CountedWindow &card, std::uint64_t start, const BoxInfo &box)
{
    std::uint32_t walked = 0;
    std::uint64_t read = 0;
    std::vector<std::uint32_t> marks;
    const std::vector<std::uint32_t> none;
    for (std::size_t j = 0; j < box.offsets.size() && j < box.samples.size(); ++j) {
        const std::vector<std::uint32_t> &sizes = box.samples[j];
        std::uint64_t video = 0;
        for (const std::uint32_t s : sizes)
            video += s;
        if (sizes.empty() || std::find(sizes.begin(), sizes.end(), 0u) != sizes.end()
            || box.offsets[j] > ~std::uint64_t(0) - start || video > CHAIN_BYTES - read)
            break;
        read += video;
        const unsigned char *bytes = card.at(start + box.offsets[j], video);
        if (!bytes || !find_escapes(bytes, 0, video, CHAIN_ESCAPES, &marks)
            || !samples_hold(box.codec, ChunkBytes{bytes, bytes, video, video}, sizes, marks, none))
            break;
        ++walked;
    }
    return walked;
}

// The first bytes of each start, read once, for the checks below: the
// start's own unit, which no piece boundary cuts (a file's clusters are
// whole units of the grid it starts on).
class StartUnits
{
public:
    StartUnits(ByteSource *source, std::uint64_t end) : m_source(source), m_end(end) {}

    // The unit at `start`, or null when there is no source, the unit lies
    // past the end or the reading budget is spent.
    const unsigned char *at(std::uint64_t start)
    {
        if (start == m_start)
            return m_bytes.data();
        if (!m_source || start > m_end || m_end - start < UNIT || m_read >= CHAIN_READ_LIMIT)
            return nullptr;
        m_bytes.resize(UNIT);
        m_read += UNIT;
        if (read_source(*m_source, start, m_bytes.data(), UNIT, m_end).unreadable != 0)
            return nullptr;
        m_start = start;
        return m_bytes.data();
    }

private:
    ByteSource *m_source;
    std::uint64_t m_end;
    std::uint64_t m_read = 0;
    std::uint64_t m_start = ~std::uint64_t(0);
    std::vector<unsigned char> m_bytes;
};

// Whether the start's own first unit denies that the box is its index: the
// box's first video sample, walked at its offset from the start, breaks
// within that unit. Two recordings of one camera share their first chunk's
// offset, so a fit of one chunk says little; their first pictures' sizes
// differ. Where the sample runs past the unit nothing is denied.
bool start_denies(StartUnits &units, std::uint64_t start, const BoxInfo &box)
{
    if (box.offsets.empty() || box.samples.empty() || box.samples[0].empty() || box.codec == VideoCodec::None)
        return false;
    const std::uint64_t at = box.offsets[0];
    const std::uint64_t size = box.samples[0][0];
    const unsigned char *unit = at < UNIT && size != 0 ? units.at(start) : nullptr;
    if (!unit)
        return false;
    const NalWalk walk = NalSyntax(box.codec).each_nal(
        at, at + size,
        [&](std::uint64_t p, unsigned n) { return p + n <= UNIT ? unit + p : nullptr; },
        [](const NalUnit &) { return true; });
    return walk.end == NalWalk::Broken;
}

// The index in the map of the box that group g's stretch gives its piece k,
// as the analysis of the stretch finds it; -1 when there is none.
long stretch_box(const CardMap &map, std::uint32_t g, int k, std::uint64_t end)
{
    const VideoGroup &group = group_list[g];
    const std::uint64_t P = group.head_pos;
    const std::uint64_t L = P < end ? std::min(group.tail_pos - P, end - P) : 0;
    if (L == 0)
        return -1;
    const std::uint64_t search_end = P + read_length_for(L) - START_SPAN;
    const auto range = map.moovs_in(P, search_end);
    if (range.first + std::size_t(k) >= range.second)
        return -1;
    const MapMoov &box = map.moovs()[range.first + std::size_t(k)];
    return box.size < MOOV_MIN_SIZE || box.size > MOOV_BUF_SIZE ? -1 : long(range.first) + k;
}

// The pieces to pair: every video of the groups, in file-number order,
// with the box its group's stretch gives it.
struct Piece {
    std::uint64_t start;
    long stretch;
};

// A box a piece could take, and how well it fits.
struct Candidate {
    std::size_t piece;
    std::uint32_t box;
    std::uint32_t fit;
    bool stretch;
    std::uint64_t distance;  // a box after the start counts nearer than one before it
};

std::uint64_t distance_of(const MapMoov &box, std::uint64_t Q)
{
    return box.position >= Q ? box.position - Q : (std::uint64_t(1) << 63) + (Q - box.position);
}

// What is known of every box of the map, and the boxes by their first and
// second chunk offsets, to find the candidates for a start from the
// frames that follow it.
struct Boxes {
    std::vector<BoxInfo> info;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_offset;
};

Boxes read_boxes(const CardMap &map, ByteSource *source, std::uint64_t end)
{
    Boxes boxes;
    boxes.info.reserve(map.moovs().size());
    for (std::uint32_t i = 0; i < map.moovs().size(); ++i) {
        boxes.info.push_back(box_info(map, map.moovs()[i], source, end));
        for (std::size_t j = 0; j < boxes.info.back().offsets.size() && j < 2; ++j)
            boxes.by_offset.emplace(boxes.info.back().offsets[j], i);
    }
    return boxes;
}

// The order boxes are given to pieces in: the best fit first, a piece's
// own stretch's box before others, then the nearest.
bool fits_better(const Candidate &a, const Candidate &b)
{
    if (a.fit != b.fit)
        return a.fit > b.fit;
    if (a.stretch != b.stretch)
        return a.stretch;
    return a.distance < b.distance;
}

// Each piece with the boxes whose first chunks have frame starts at the
// piece's offsets, and its stretch's box: the best PIECE_CANDIDATES of
// them. A camera gives all its recordings the same first chunk offset, so
// every box fits every start by one chunk; kept whole, that table grows
// with the square of the recordings (2,600 of them: 6.8 M candidates).
std::vector<Candidate> frame_fits(const CardMap &map, const Boxes &boxes, const std::vector<Piece> &pieces)
{
    std::vector<Candidate> out, mine;
    std::vector<std::size_t> seen_by(boxes.info.size(), pieces.size());
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        const std::uint64_t Q = pieces[n].start;
        mine.clear();
        auto consider = [&](std::uint32_t box) {
            if (!boxes.info[box].usable || seen_by[box] == n)
                return;
            seen_by[box] = n;
            const Candidate c{n, box, fit(map, Q, boxes.info[box]), long(box) == pieces[n].stretch,
                              distance_of(map.moovs()[box], Q)};
            // A box that fits by no chunk is never given by its fit.
            if (c.fit != 0 || c.stretch)
                mine.push_back(c);
        };
        if (pieces[n].stretch >= 0)
            consider(std::uint32_t(pieces[n].stretch));
        const auto frames = map.frames_in(Q, Q + FIT_REACH);
        for (std::size_t f = frames.first; f < frames.second; ++f) {
            const auto range = boxes.by_offset.equal_range(map.frames()[f].position - Q);
            for (auto it = range.first; it != range.second; ++it)
                consider(it->second);
        }
        if (mine.size() > PIECE_CANDIDATES) {
            std::partial_sort(mine.begin(), mine.begin() + PIECE_CANDIDATES, mine.end(), fits_better);
            mine.resize(PIECE_CANDIDATES);
        }
        out.insert(out.end(), mine.begin(), mine.end());
    }
    return out;
}

// For the pieces no box fits by frame starts, the boxes whose first chunks'
// chains walk there: its stretch's first, then the nearest.
std::vector<Candidate> chain_fits(const CardMap &map, const Boxes &boxes, const std::vector<Piece> &pieces,
                                  const std::vector<MoovChoice> &choices, ByteSource &source, std::uint64_t end)
{
    std::vector<Candidate> out;
    std::uint64_t read = 0, unreadable = 0;
    for (std::size_t n = 0; n < pieces.size() && read < CHAIN_READ_LIMIT; ++n) {
        if (choices[n].found)
            continue;
        const std::uint64_t Q = pieces[n].start;
        std::vector<std::uint32_t> order;
        for (std::uint32_t b = 0; b < boxes.info.size(); ++b)
            if (boxes.info[b].usable && boxes.info[b].codec != VideoCodec::None && long(b) != pieces[n].stretch)
                order.push_back(b);
        const std::size_t tried = std::min(order.size(), CHAIN_BOXES - 1);
        std::partial_sort(order.begin(), order.begin() + long(tried), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return distance_of(map.moovs()[a], Q) < distance_of(map.moovs()[b], Q);
        });
        order.resize(tried);
        if (pieces[n].stretch >= 0 && boxes.info[std::size_t(pieces[n].stretch)].usable)
            order.insert(order.begin(), std::uint32_t(pieces[n].stretch));
        CountedWindow card(source, end, &read, &unreadable);
        for (const std::uint32_t b : order)
            out.push_back(Candidate{n, b, chain_fit(card, Q, boxes.info[b]), long(b) == pieces[n].stretch,
                                    distance_of(map.moovs()[b], Q)});
    }
    return out;
}

// The pairs as they stand so far: who has which box.
struct Pairing {
    const CardMap &map;
    const std::vector<Piece> &pieces;
    std::vector<MoovChoice> choices;
    std::vector<bool> taken;

    void take(std::size_t n, std::uint32_t box, std::uint32_t fitted)
    {
        taken[box] = true;
        MoovChoice &c = choices[n];
        c.found = true;
        c.box = box;
        c.position = map.moovs()[box].position;
        c.size = map.moovs()[box].size;
        c.from_stretch = long(box) == pieces[n].stretch;
        c.fit = fitted;
    }
};

// Best fit first, each piece and each box once: where two pieces fit one
// box, the one it fits better gets it. Equal fits go to the piece whose
// stretch holds the box, then to the nearest box after the start. A pair
// `refused` says is not made.
template <typename Refused>
void assign_best_first(Pairing &pairing, std::vector<Candidate> candidates, std::uint32_t least, Refused &&refused)
{
    std::stable_sort(candidates.begin(), candidates.end(), fits_better);
    for (const Candidate &c : candidates)
        if (c.fit >= least && !pairing.choices[c.piece].found && !pairing.taken[c.box] && !refused(c.piece, c.box))
            pairing.take(c.piece, c.box, c.fit);
}

}  // namespace

std::vector<MoovChoice> pair_moovs(const CardMap &map, ByteSource *source, std::uint64_t end)
{
    const Boxes boxes = read_boxes(map, source, end);
    std::vector<Piece> pieces;
    for (std::uint32_t g = 0; g < group_count(); ++g)
        for (int k = 0; k < group_pieces(g); ++k)
            pieces.push_back(Piece{group_list[g].piece_pos[k], stretch_box(map, g, k, end)});
    Pairing pairing{map, pieces, std::vector<MoovChoice>(pieces.size()), std::vector<bool>(map.moovs().size())};

    const auto sure = [](std::size_t, std::uint32_t) { return false; };
    const std::vector<Candidate> by_frames = frame_fits(map, boxes, pieces);
    assign_best_first(pairing, by_frames, SURE_FIT, sure);
    if (source)
        assign_best_first(pairing, chain_fits(map, boxes, pieces, pairing.choices, *source, end), SURE_FIT, sure);
    // Else its stretch's box as before, unless another piece took it; else
    // whatever fits at all. A box the start's own first picture denies is
    // left: the start is a recording whose index was never written (walked
    // as one), the box one whose start was written over (planned alone).
    StartUnits units(source, end);
    const auto denied = [&](std::size_t n, std::uint32_t box) {
        return start_denies(units, pieces[n].start, boxes.info[box]);
    };
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        const long box = pieces[n].stretch;
        if (pairing.choices[n].found || box < 0 || pairing.taken[std::size_t(box)])
            continue;
        const BoxInfo &info = boxes.info[std::size_t(box)];
        if (info.usable && denied(n, std::uint32_t(box)))
            continue;
        pairing.take(n, std::uint32_t(box), info.usable ? fit(map, pieces[n].start, info) : 0);
    }
    assign_best_first(pairing, by_frames, 1, denied);
    return pairing.choices;
}
