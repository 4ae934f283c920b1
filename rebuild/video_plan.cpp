#include "rebuild/video_plan.h"

#include "media/box_tree.h"
#include "rebuild/mdat_lead.h"
#include "media/nal_syntax.h"
#include "media/video_syntax.h"
#include "rebuild/piece_search.h"
#include "rebuild/video_track.h"
#include "scan/card_map.h"
#include "scan/kept_bytes.h"
#include "scan/scan_tables.h"
#include "scan/stream_signatures.h"

#include <algorithm>

std::vector<VideoPlan> video_plans;

namespace {

constexpr std::uint64_t MDAT_HEADER = 8;
// A chunk's length is kept in 32 bits; no camera writes chunks of 4 GiB,
// so a table that asks for one is read no further.
constexpr std::uint64_t CHUNK_LONGEST = 0xFFFFFFFFu;

PlannedChunk chunk_from(std::uint64_t offset, const ChunkSource &from)
{
    PlannedChunk c;
    c.offset = offset + from.lost;
    c.card_pos = from.at;
    c.length = static_cast<std::uint32_t>(from.total());
    c.first = static_cast<std::uint32_t>(from.length);
    c.rest_at = from.rest_at;
    c.located = from.kind;
    return c;
}

// Chunk j, `length` bytes at `offset`, where a piece found for it puts it:
// across the break b when it begins before it.
ChunkSource moved_to(const PieceBreak &piece, std::uint64_t spacing, std::uint64_t offset, std::uint64_t length)
{
    ChunkSource c;
    if (piece.at > offset) {
        c.kind = ChunkSource::Split;
        c.at = spacing + offset;
        c.length = piece.at - offset;
        c.rest_at = piece.card;
        c.rest = length - c.length;
    } else {
        c.kind = ChunkSource::Spacing;
        c.at = piece.card + (offset - piece.at);
        c.length = length;
    }
    return c;
}

}  // namespace

std::uint32_t VideoPlan::chunks_for(std::uint32_t limit) const
{
    if (limit >= table_chunks)
        return static_cast<std::uint32_t>(chunks.size());
    const std::uint32_t walked = static_cast<std::uint32_t>(chunks.size()) - (tail ? 1 : 0);
    return std::min(walked, limit);
}

std::uint64_t VideoPlan::moov_at(std::uint32_t limit) const
{
    if (limit >= table_chunks && tail)
        return chunks.back().offset + chunks.back().length;
    if (table_chunks == 0)
        return data_start;
    const std::uint32_t n = chunks_for(limit);
    const std::uint64_t end = limit >= table_chunks || n == chunks.size() ? walk_end : chunks[n].offset;
    return std::max(end, data_start);
}

namespace {

// The state of one file's plan while its chunks are placed, one after the
// other in table order.
struct Planner {
    Planner(const PlanInputs &in, VideoPlan &plan, const VideoTrack &track, std::uint64_t moov_size,
            std::uint64_t moov_at, const std::vector<ToldExtents> &told)
        : in(in), plan(plan), track(track), table(track.chunks()), finder(in, track, moov_size, moov_at, plan.piece),
          pieces(in, track, plan.piece), spacing(plan.piece)
    {
        for (const ToldExtents &extents : told)
            files.push_back(ToldFile(extents));
    }

    // A file as a file system tells it: its extents and the file offset
    // each begins at.
    struct ToldFile {
        explicit ToldFile(const ToldExtents &e) : extents(e)
        {
            std::uint64_t at = 0;
            for (const CardExtent &x : extents) {
                starts.push_back(at);
                at += x.length;
            }
        }
        const ToldExtents &extents;
        std::vector<std::uint64_t> starts;
    };

    const PlanInputs &in;
    std::vector<ToldFile> files;
    VideoPlan &plan;
    const VideoTrack &track;
    const ChunkTable &table;
    ChunkFinder finder;
    // A recording whose chunks no frame start leads is followed by its
    // samples' NAL chains alone: at its spacing, and where that breaks, in
    // the next piece the card holds.
    PieceSearch pieces;
    MdatLead lead;
    bool no_delimiter = false;     // the first chunk begins with a unit other than a delimiter
    // Card position minus file offset of the chunks placed so far: while it
    // holds, the next chunk lies at its own offset plus it. The file's first
    // bytes are the start's own.
    std::uint64_t spacing;
    ChunkSource ahead;             // chunk j's place, found while chunk j - 1 was split
    bool frames_seen = false;      // a chunk was placed through frame starts
    std::uint64_t piece_from = 0;  // file offset where the current piece begins
    std::uint32_t run_from = 0;    // chunks run_from..j - 1 lie wholly at the current spacing
};

// Chunk j of the table: `length` bytes at `offset` in the file.
struct ChunkAsk {
    std::uint32_t j;
    std::uint64_t offset;
    std::uint64_t length;
};

using Rule = ChunkSource (*)(Planner &, const ChunkAsk &);
struct NamedRule {
    PlaceRule name;
    Rule rule;
};

// The offset of chunk j + n, or 0 past the table.
std::uint64_t offset_after(const Planner &p, std::uint32_t j, std::uint32_t n)
{
    return j + n < p.table.entries ? chunk_offset(p.table, j + n) : 0;
}

// Where a file system says the chunk lies: a chunk across two extents has
// its head at the end of the one and its rest at the start of the next.
ChunkSource file_system(Planner &p, const ChunkAsk &a)
{
    for (const Planner::ToldFile &f : p.files) {
        const auto next = std::upper_bound(f.starts.begin(), f.starts.end(), a.offset);
        if (next == f.starts.begin())
            continue;
        const std::size_t e = std::size_t(next - f.starts.begin()) - 1;
        const CardExtent &x = f.extents[e];
        const std::uint64_t in_extent = a.offset - f.starts[e];
        if (in_extent >= x.length)
            continue;
        const std::uint64_t first = std::min(a.length, x.length - in_extent);
        std::uint64_t rest_at = 0;
        if (first < a.length) {
            if (e + 1 == f.extents.size() || a.length - first > f.extents[e + 1].length)
                continue;
            rest_at = f.extents[e + 1].at;
        }
        const ChunkSource found = p.finder.told_at(a.j, x.at + in_extent, a.length, first, rest_at);
        if (found.kind != ChunkSource::None) {
            p.ahead = ChunkSource{};  // what a split before found for this chunk
            return found;
        }
    }
    return ChunkSource{};
}

ChunkSource carried(Planner &p, const ChunkAsk &)
{
    const ChunkSource found = p.ahead;
    p.ahead = ChunkSource{};
    return found;
}

ChunkSource at_spacing(Planner &p, const ChunkAsk &a)
{
    const std::uint64_t next = a.offset + a.length, beyond = offset_after(p, a.j, 2);
    const std::uint64_t next_length = beyond > next && beyond - next <= CHUNK_LONGEST ? beyond - next : 0;
    return p.finder.at_spacing(a.j, p.spacing + a.offset, a.length, next_length);
}

ChunkSource frame_match(Planner &p, const ChunkAsk &a)
{
    return p.finder.whole(a.j, a.offset, a.length);
}

// A chunk cut by a cluster boundary, when the chunk after it is found: its
// place is kept for the next round.
ChunkSource split(Planner &p, const ChunkAsk &a)
{
    const std::uint64_t next = a.offset + a.length;
    ChunkSource after;
    if (a.j + 2 == p.table.entries) {
        after = p.finder.tail(a.j + 1, next, CHUNK_LONGEST);
    } else {
        const std::uint64_t beyond = offset_after(p, a.j, 2);
        if (beyond >= next && beyond - next <= CHUNK_LONGEST)
            after = p.finder.whole(a.j + 1, next, beyond - next);
    }
    const ChunkSource found = p.finder.split(a.j, a.offset, a.length, after);
    if (found.kind != ChunkSource::None && after.kind != ChunkSource::Tail)
        p.ahead = after;
    return found;
}

// A recording led by delimiters has a frame start at each of its chunks:
// where there is none, its chain could only be the bytes of whatever
// follows the piece. Only one that begins without one is followed by its
// chains.
bool follows_chains(const Planner &p)
{
    return !p.frames_seen && p.no_delimiter;
}

ChunkSource chain(Planner &p, const ChunkAsk &a)
{
    if (!follows_chains(p))
        return ChunkSource{};
    return p.finder.walked(a.j, a.offset, p.spacing + a.offset, a.length);
}

ChunkSource same_cluster(Planner &p, const ChunkAsk &a)
{
    return p.finder.in_cluster_taken(a.j, p.spacing + a.offset, a.length);
}

// Across a break into the next piece, the chunks already placed past the
// break moved with it.
ChunkSource next_piece(Planner &p, const ChunkAsk &a)
{
    if (!follows_chains(p))
        return ChunkSource{};
    const PieceBreak piece = p.pieces.next_piece(a.j, a.length, p.spacing, p.piece_from, p.run_from);
    if (!piece.found)
        return ChunkSource{};
    p.pieces.taken(p.spacing + p.piece_from, p.spacing + piece.at);
    for (std::uint32_t c = piece.first; c < a.j && c < p.plan.chunks.size(); ++c) {
        PlannedChunk &before = p.plan.chunks[c];
        if (!placed_whole(before) || before.first != before.length
            || before.card_pos != p.spacing + before.offset)
            continue;
        before = chunk_from(before.offset, moved_to(piece, p.spacing, before.offset, before.length));
        before.rule = PlaceRule::NextPiece;
    }
    p.piece_from = piece.at;
    p.run_from = a.j + 1;
    for (std::uint32_t c = piece.first; c <= a.j; ++c)
        if (chunk_offset(p.table, c) >= piece.at) {
            p.run_from = c;
            break;
        }
    return moved_to(piece, p.spacing, a.offset, a.length);
}

ChunkSource after_written_over(Planner &p, const ChunkAsk &a)
{
    return p.finder.after_written_over(a.j, p.spacing + a.offset, a.length);
}

// Every chunk but the last, in the order the rules are tried. The rules
// before the chains find frame starts; a recording placed by them is not
// followed by its chains.
constexpr NamedRule CHUNK_RULES[] = {
    {PlaceRule::FileSystem, file_system},  {PlaceRule::Carried, carried},
    {PlaceRule::Spacing, at_spacing},      {PlaceRule::FrameMatch, frame_match},
    {PlaceRule::Split, split},             {PlaceRule::Chain, chain},        {PlaceRule::SameCluster, same_cluster},
    {PlaceRule::NextPiece, next_piece},    {PlaceRule::AfterWrittenOver, after_written_over},
};

bool by_frame_starts(PlaceRule rule)
{
    return rule == PlaceRule::Carried || rule == PlaceRule::Spacing || rule == PlaceRule::FrameMatch
           || rule == PlaceRule::Split;
}

// The end of the mdat box as its header gives it; 0 when it cannot end
// inside a file.
std::uint64_t mdat_end(const Planner &p)
{
    const MdatLead &l = p.lead;
    return l.size >= l.header && l.size <= ~std::uint64_t(0) - l.mdat_at ? l.mdat_at + l.size : 0;
}

// The last chunk of a recording whose moov box came first runs to the end
// of its mdat box, where the spacing of the chunks before it puts it.
ChunkSource last_in_mdat(Planner &p, const ChunkAsk &a)
{
    const std::uint64_t end = mdat_end(p);
    if (!p.plan.moov_in_head || end <= a.offset || end - a.offset > CHUNK_BUF_SIZE)
        return ChunkSource{};
    return p.finder.last_in_mdat(a.j, p.spacing + a.offset, end - a.offset);
}

// Without frame starts the mdat header tells where the last chunk ends.
ChunkSource last_by_chain(Planner &p, const ChunkAsk &a)
{
    const std::uint64_t end = mdat_end(p);
    if (p.plan.moov_in_head || p.frames_seen || !p.plan.lead_kept || end <= a.offset || end - a.offset > CHUNK_LONGEST)
        return ChunkSource{};
    ChunkSource found = chain(p, ChunkAsk{a.j, a.offset, end - a.offset});
    if (found.kind == ChunkSource::None)
        found = next_piece(p, ChunkAsk{a.j, a.offset, end - a.offset});
    if (found.kind == ChunkSource::Spacing)
        found.kind = ChunkSource::Tail;
    return found;
}

ChunkSource tail_at_spacing(Planner &p, const ChunkAsk &a)
{
    if (p.plan.moov_in_head)
        return ChunkSource{};
    return p.finder.tail_at_spacing(a.j, p.spacing + a.offset, CHUNK_LONGEST);
}

ChunkSource tail_by_frames(Planner &p, const ChunkAsk &a)
{
    if (p.plan.moov_in_head)
        return ChunkSource{};
    return p.finder.tail(a.j, a.offset, CHUNK_LONGEST);
}

// The last chunk, whose length the table does not give: it runs to the end
// of the mdat box, or up to a moov box; the moov box then follows it.
constexpr NamedRule LAST_CHUNK_RULES[] = {
    {PlaceRule::LastInMdat, last_in_mdat},
    {PlaceRule::Chain, last_by_chain},
    {PlaceRule::TailAtSpacing, tail_at_spacing},
    {PlaceRule::TailByFrames, tail_by_frames},
};

template <std::size_t N>
std::pair<ChunkSource, PlaceRule> first_that_holds(Planner &p, const ChunkAsk &a, const NamedRule (&rules)[N])
{
    for (const NamedRule &r : rules) {
        const ChunkSource found = r.rule(p, a);
        if (found.kind != ChunkSource::None)
            return {found, r.name};
    }
    return {ChunkSource{}, PlaceRule::None};
}

void place(Planner &p, std::uint64_t offset, const ChunkSource &from, PlaceRule rule)
{
    PlannedChunk c = chunk_from(offset, from);
    c.rule = rule;
    p.plan.chunks.push_back(c);
    p.finder.take(from);
}

// Reads the piece's first bytes: its ftyp box and, when they fit the
// scratch buffer, all that lies before the first chunk; keeps them when
// they are the recording's own. False when the ftyp box cannot be one.
bool read_head(Planner &p, const unsigned char *moov, std::uint64_t moov_size)
{
    VideoPlan &plan = p.plan;
    unsigned char *head_buf = p.in.scratch.large;
    const std::uint64_t cap = p.in.scratch.large_size / UNIT * UNIT;
    // The start's first bytes hold all a recording's head needs as a rule;
    // the rest of its unit is read only when they do not.
    plan.unreadable += read_source(p.in.source, plan.piece, head_buf, START_PROBE_BYTES, p.in.end).unreadable;
    const std::uint64_t S = be32(head_buf);
    if (S < 8 || S > cap) {
        plan.error = QStringLiteral("ftyp box at %1 claims %2 bytes").arg(plan.piece).arg(S);
        return false;
    }
    const std::uint64_t O0 = p.table.entries != 0 ? chunk_offset(p.table, 0) : 0;
    const std::uint64_t head = std::max(S, O0 <= cap ? O0 : 0);
    const std::uint64_t held = std::max(UNIT, (head + UNIT - 1) / UNIT * UNIT);
    if (std::max(head, O0 + DELIMITER_SPAN) > START_PROBE_BYTES)
        plan.unreadable += read_source(p.in.source, plan.piece, head_buf, held, p.in.end).unreadable;
    if (O0 >= S + MDAT_HEADER)
        p.lead = find_mdat_lead(head_buf, head, S, O0, moov, moov_size);
    plan.lead_kept = p.lead.found;
    plan.moov_in_head = p.lead.found && p.lead.holds_moov;
    plan.head_length = p.lead.found ? O0 : S;
    plan.mdat_at = p.lead.found ? p.lead.mdat_at : S;
    // An mdat header of our own takes a 64-bit size where the file may pass
    // 4 GiB (a co64 table) and there is room for it.
    plan.mdat_header = p.lead.found                                          ? p.lead.header
                       : p.table.entry_size == 8 && O0 >= S + 2 * MDAT_HEADER ? 16
                                                                                : 8;
    plan.data_start = p.lead.found ? O0 : S + plan.mdat_header;
    // Whether the first chunk begins with a NAL unit other than a delimiter:
    // then no frame start leads the recording's chunks.
    if (p.table.entries != 0 && p.track.has_samples() && O0 >= plan.data_start && O0 + DELIMITER_SPAN <= held) {
        const VideoSyntax &syntax = VideoSyntax::of(p.track.codec());
        const NalSyntax nal = syntax.nal();
        const unsigned char *h = head_buf + O0;
        p.no_delimiter = be32(h) >= nal.header_bytes() && nal.header_valid(h[4], h[5]) && !syntax.sample_starts(h);
    }
    return true;
}

// A head of our own for a file whose start was written over: an ftyp box
// any player takes, then an mdat header. False when the table leaves no
// room for them before the first chunk.
bool make_head(Planner &p)
{
    static const unsigned char ftyp[] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'};
    VideoPlan &plan = p.plan;
    const std::uint64_t S = sizeof ftyp;
    const std::uint64_t O0 = p.table.entries != 0 ? chunk_offset(p.table, 0) : 0;
    if (O0 < S + MDAT_HEADER) {
        plan.error = QStringLiteral("the start was written over and the index leaves no room for a header");
        return false;
    }
    plan.head.assign(ftyp, ftyp + S);
    plan.head_length = S;
    plan.mdat_at = S;
    plan.mdat_header = p.table.entry_size == 8 && O0 >= S + 2 * MDAT_HEADER ? 16 : 8;
    plan.data_start = S + plan.mdat_header;
    // Whether frame starts lead its chunks, from the last ones, which are
    // the likeliest to have been left alone.
    const std::uint32_t n = p.table.entries;
    bool led = false;
    for (std::uint32_t j = n > 4 ? n - 4 : 0; j < n && !led; ++j) {
        const std::uint64_t at = plan.piece + chunk_offset(p.table, j);
        const auto range = p.in.map.frames_in(at, at + 1);
        led = range.first != range.second;
    }
    p.no_delimiter = !led && p.track.has_samples();
    return true;
}

// Chunk j, placed by the first rule that holds, or left as filler.
void place_chunk(Planner &p, const ChunkAsk &a)
{
    if (a.offset < p.plan.data_start) {
        PlannedChunk skipped;
        skipped.offset = a.offset;
        skipped.length = static_cast<std::uint32_t>(a.length);
        skipped.skipped = true;
        p.plan.chunks.push_back(skipped);
        p.ahead = ChunkSource{};
        return;
    }
    const auto [from, rule] = first_that_holds(p, a, CHUNK_RULES);
    if (from.kind == ChunkSource::None) {
        PlannedChunk filler;
        filler.offset = a.offset;
        filler.length = static_cast<std::uint32_t>(a.length);
        p.plan.chunks.push_back(filler);
        p.run_from = a.j + 1;
        return;
    }
    p.frames_seen = p.frames_seen || by_frame_starts(rule);
    place(p, a.offset, from, rule);
    // After a split chunk the next one follows the piece its rest lies in.
    p.spacing = from.kind == ChunkSource::Split ? from.rest_at + from.rest - (a.offset + a.length) : from.at - a.offset;
}

// Every chunk whose length the table gives; returns the number walked. A
// chunk that goes back, or lies past the end of any file this card can
// hold, ends the table.
std::uint32_t place_chunks(Planner &p, std::uint64_t file_longest)
{
    const std::uint32_t count = p.plan.table_chunks;
    std::uint32_t j = 0;
    for (; j < count; ++j) {
        const std::uint64_t offset = chunk_offset(p.table, j), next = chunk_offset(p.table, j + 1);
        if (next < offset || next - offset > CHUNK_LONGEST || next > file_longest || offset > file_longest) {
            p.plan.table_cut = true;
            break;
        }
        place_chunk(p, ChunkAsk{j, offset, next - offset});
    }
    return j;
}

// The last chunk, when the whole table was walked and its bytes are found.
void place_last_chunk(Planner &p, std::uint32_t j)
{
    VideoPlan &plan = p.plan;
    if (j != plan.table_chunks || j + 1 != p.table.entries || plan.table_cut)
        return;
    const std::uint64_t offset = chunk_offset(p.table, j);
    if (offset < plan.data_start)
        return;
    const auto [from, rule] = first_that_holds(p, ChunkAsk{j, offset, 0}, LAST_CHUNK_RULES);
    if (from.kind != ChunkSource::None) {
        place(p, offset, from, rule);
        plan.tail = true;
        return;
    }
    // Not found, it still takes its place in the file up to where the
    // data ends, so that the other tracks' chunks behind it keep theirs.
    const std::uint64_t data_end = media::data_end(media::Track::all_of(plan.moov.data(), plan.moov.size()));
    if (data_end <= offset || data_end - offset > CHUNK_LONGEST)
        return;
    PlannedChunk missing;
    missing.offset = offset;
    missing.length = static_cast<std::uint32_t>(data_end - offset);
    plan.chunks.push_back(missing);
    plan.tail = true;
}

}  // namespace

VideoPlan plan_video(const PlanInputs &inputs, std::uint64_t Q, const unsigned char *moov, std::uint64_t moov_size,
                     std::uint64_t moov_at, bool start_lost, const std::vector<ToldExtents> &told)
{
    VideoPlan plan;
    plan.piece = Q;
    if (moov_size > MOOV_BUF_SIZE || (moov_size != 0 && !moov)) {
        plan.error = QStringLiteral("moov box of %1 bytes is larger than its buffer").arg(moov_size);
        return plan;
    }
    const VideoTrack track = VideoTrack::video_of(moov, moov_size);
    plan.codec = track.codec();
    plan.table_cut = track.chunks().clipped;
    plan.table_chunks = track.chunks().entries >= 2 ? track.chunks().entries - 1 : 0;
    if (moov_size != 0) {
        plan.moov.assign(moov, moov + moov_size);
        plan.index_spoiled = !media::check_movie_box(moov, moov_size).holds;
    }

    Planner p(inputs, plan, track, moov_size, moov_at, told);
    if (start_lost ? !make_head(p) : !read_head(p, moov, moov_size))
        return plan;
    // A file on the card is no larger than the card; 32-bit tables reach
    // 4 GiB on any card, as they always did.
    const std::uint64_t file_longest = std::max<std::uint64_t>(inputs.end, std::uint64_t(1) << 32);
    const std::uint32_t j = place_chunks(p, file_longest);
    plan.walk_end = plan.table_chunks != 0 ? std::min(chunk_offset(track.chunks(), j), file_longest) : 0;
    place_last_chunk(p, j);
    plan.unreadable += p.finder.unreadable() + p.pieces.unreadable();
    plan.checked = p.finder.checked() + p.pieces.read();
    place_tracks(inputs, moov, moov_size, moov_at, plan);
    return plan;
}
