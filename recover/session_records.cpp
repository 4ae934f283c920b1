/*
 * Saves each piece of a scan's state into a session stream and reads it back field by field, in
 * the same order, with one writer and one reader per structure. The readers bound every count,
 * check every index and ordering that later code depends on, and call r.fail() on any breach.
 * Video plans and their tracks go through guesses: MoovGuesses predicts chunk offsets and lengths
 * from the plan's moov box, and CardSteps predicts card positions from the chunk before. The
 * writer and the reader build those guesses from the same values in the same order. The card map,
 * lost directories and moov choices are saved incrementally, past what earlier saves hold.
 * read_builder, read_choices and read_plan check against the already-read CardMap::Contents, so
 * the map must be read before them.
 */
#include "recover/session_records.h"

#include "media/track.h"
#include "scan/moov_rest.h"
#include "scan/stream_signatures.h"

#include <algorithm>
#include <iterator>

namespace {

// Upper bounds the readers pass to r.count and r.bytes: boot copies and each one's bytes, a plan's
// moov and head bytes (four moov buffers), partitions, grid regions, volumes and notes, and
// tracks.
constexpr std::size_t BOOT_COPIES_MOST = 64;
constexpr std::size_t BOOT_BYTES_MOST = 16u << 20;
constexpr std::size_t PLAN_BYTES_MOST = std::size_t(MOOV_BUF_SIZE) * 4;
constexpr std::size_t REGIONS_MOST = 1u << 16;
// One past the last PlaceRule, given to r.below so a rule read back stays within the enum,
// assuming AfterWrittenOver is its last value.
constexpr std::uint8_t PLACE_RULES = std::uint8_t(PlaceRule::AfterWrittenOver) + 1;
constexpr std::size_t TRACKS_MOST = 1u << 12;

// What a plan's moov box says of the chunks of its tracks: where each lies
// in the file and how long it is. A plan's chunks are mostly that table
// found in place on the card, so each is written as its distance from
// what the box says and from its neighbours: a few bytes that are nearly
// always the same, where the offsets and lengths themselves would make up
// most of a session. The moov box is in the session anyway (most often as
// the card map's copy), and the reader makes the same guesses from it.
class MoovGuesses
{
public:
    // Parses the box twice: m_planned feeds the guesses for plan.chunks, and m_tracks feeds those
    // for plan.tracks by position, so track t of the plan is guessed from the box's t-th track.
    explicit MoovGuesses(const std::vector<unsigned char> &moov)
        : m_planned(media::Track::video_of(moov.data(), moov.size())),
          m_tracks(media::Track::all_of(moov.data(), moov.size()))
    {
    }

    // Chunk j of the track the planner follows: its offset (else
    // `otherwise`) and the bytes up to the next one's.
    std::uint64_t plan_offset(std::size_t j, std::uint64_t otherwise) const
    {
        // Callers pass the previous chunk's offset as `otherwise`, so a chunk past the box's table
        // is guessed to start where the last one did.
        return j < m_planned.chunks().entries ? chunk_offset(m_planned.chunks(), std::uint32_t(j)) : otherwise;
    }
    std::uint64_t plan_length(std::size_t j) const
    {
        // Example: chunks listed at 4096 and 10240 give the first a guessed length of 6144. The
        // last listed chunk falls back to its samples' bytes, and any chunk beyond the table
        // guesses 0.
        if (j + 1 < m_planned.chunks().entries)
            return chunk_offset(m_planned.chunks(), std::uint32_t(j + 1)) - chunk_offset(m_planned.chunks(), std::uint32_t(j));
        return j < m_planned.chunks().entries ? m_planned.chunk_bytes(std::uint32_t(j)) : 0;
    }
    // Chunk j of the moov box's track t: its offset (else `otherwise`) and
    // its samples' bytes.
    std::uint64_t offset(std::size_t t, std::size_t j, std::uint64_t otherwise) const
    {
        // An unknown track or a chunk past that track's table gets `otherwise`, just as
        // plan_offset does.
        return t < m_tracks.size() && j < m_tracks[t].chunks().entries ? chunk_offset(m_tracks[t].chunks(), std::uint32_t(j))
                                                                       : otherwise;
    }
    std::uint64_t length(std::size_t t, std::size_t j) const
    {
        return t < m_tracks.size() && j < m_tracks[t].chunks().entries ? m_tracks[t].chunk_bytes(std::uint32_t(j)) : 0;
    }

private:
    media::Track m_planned;
    std::vector<media::Track> m_tracks;
};

// A chunk's place on the card, as a step from where the last one's place
// and the distance between the two in the file put it: a recording laid in
// one piece costs a byte for the place.
class CardSteps
{
public:
    // Example: the last chunk lay at file offset 1000 and card position 9000; a chunk at file
    // offset 5000 is guessed at 9000 + 4000 = 13000.
    std::uint64_t guess(std::uint64_t offset) const { return m_card_pos + (offset - m_offset); }
    // Writer and reader must call this after every chunk, in the same order and with the same
    // values, or their later guesses drift apart.
    void went(std::uint64_t offset, std::uint64_t card_pos)
    {
        m_offset = offset;
        m_card_pos = card_pos;
    }

private:
    // Both start at zero, so the first chunk's guess is its own file offset.
    std::uint64_t m_offset = 0, m_card_pos = 0;
};

// Where a chunk of track `t` lies on the card when the plan's chunks put
// it there: the video track's chunk j is the planner's chunk j, and a chunk
// of another track a video chunk vouches for lies at that chunk's spacing.
// Else where its last neighbour's place puts it.
std::uint64_t card_guess(const VideoPlan &plan, bool video, std::size_t j, const TrackChunk &c, const CardSteps &steps)
{
    // Only a plan chunk that was actually located gives its card position; an unlocated one falls
    // through to the other guesses.
    if (video && j < plan.chunks.size() && plan.chunks[j].located != ChunkSource::None)
        return plan.chunks[j].card_pos;
    // Reads the chunk's vouched_by, so read_tracks must have filled it before this is called.
    const std::uint32_t by = c.vouched_by[0];
    // Example: the vouching video chunk sits at file 2000 and card 10000; a chunk at file 2500 is
    // guessed at 2500 + 8000 = 10500. Any index not below the plan's chunk count skips this guess.
    if (!video && by < plan.chunks.size())
        return c.offset + (plan.chunks[by].card_pos - plan.chunks[by].offset);
    return steps.guess(c.offset);
}

// Only a video track's chunk j borrows plan chunk j's rest_at; every other chunk guesses 0.
std::uint64_t rest_guess(const VideoPlan &plan, bool video, std::size_t j)
{
    return video && j < plan.chunks.size() ? plan.chunks[j].rest_at : 0;
}

// Writes every planned track in the order read_tracks reads it. The plan's own chunks must be the
// ones read_plan will rebuild before calling read_tracks, since card_guess and rest_guess consult
// them.
void write_tracks(SessionWriter &w, const VideoPlan &plan, const MoovGuesses &moov)
{
    w.u64(plan.tracks.size());
    for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
        const PlannedTrack &track = plan.tracks[t];
        w.u8(std::uint8_t(track.kind));
        w.bytes(reinterpret_cast<const unsigned char *>(track.format), 4);
        w.flag(track.video);
        w.u64(track.chunks.size());
        std::uint64_t last = 0;
        CardSteps steps;
        for (std::size_t j = 0; j < track.chunks.size(); ++j) {
            const TrackChunk &c = track.chunks[j];
            // `last` is the previous chunk's offset, the guess for a chunk the moov box does not
            // list.
            w.guessed(moov.offset(t, j, last), c.offset);
            last = c.offset;
            w.guessed(moov.length(t, j), c.length);
            // Each index is stored one above itself and read back one below, in the same 32-bit
            // arithmetic.
            w.var(std::uint32_t(c.vouched_by[0] + 1));
            w.var(std::uint32_t(c.vouched_by[1] + 1));
            // Comes after the vouched_by fields because read_tracks needs them in hand to make the
            // same guess.
            w.guessed(card_guess(plan, track.video, j, c, steps), c.card_pos);
            steps.went(c.offset, c.card_pos);
            // Stores how far the first bytes fall short of the whole length, not `first` itself;
            // the reader subtracts it back.
            w.var(c.length - c.first);
            w.guessed(rest_guess(plan, track.video, j), c.rest_at);
            w.u8(std::uint8_t(c.rule));
        }
    }
}

// Rebuilds plan.tracks from what write_tracks wrote. `plan` must already hold its chunks, because
// the card and rest guesses and the vouched_by checks read them.
std::vector<PlannedTrack> read_tracks(SessionReader &r, const VideoPlan &plan, const MoovGuesses &moov)
{
    std::vector<PlannedTrack> tracks(r.count(TRACKS_MOST, 15));
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        PlannedTrack &track = tracks[t];
        // TrackKind::Other bounds the kind, taken as the last enum value.
        track.kind = media::TrackKind(r.below(std::uint8_t(media::TrackKind::Other) + 1));
        const std::vector<unsigned char> format = r.bytes(4);
        // A short read leaves track.format untouched and marks the reader failed.
        if (format.size() != 4)
            r.fail();
        else
            std::copy(format.begin(), format.end(), track.format);
        track.video = r.flag();
        track.chunks.resize(r.count(std::size_t(-1), 8));
        std::uint64_t last = 0;
        CardSteps steps;
        // Stops at the first failure so no later field is read out of step.
        for (std::size_t j = 0; j < track.chunks.size() && r.ok(); ++j) {
            TrackChunk &c = track.chunks[j];
            // Assigning `last` here mirrors the writer, so the next chunk past the moov table gets
            // the same fallback guess.
            c.offset = last = r.guessed(moov.offset(t, j, last));
            c.length = r.guessed(moov.length(t, j));
            for (std::uint32_t &v : c.vouched_by) {
                // The minus one undoes the writer's plus one; NO_SPAN is let through, and any
                // other index must name a plan chunk.
                v = r.var32() - 1;
                if (v != NO_SPAN && v >= plan.chunks.size())
                    r.fail();  // an index into the plan's video chunks
            }
            // vouched_by was read just above, so card_guess sees what the writer saw.
            c.card_pos = r.guessed(card_guess(plan, track.video, j, c, steps));
            steps.went(c.offset, c.card_pos);
            c.first = c.length - r.var();  // beyond the length: refused below
            c.rest_at = r.guessed(rest_guess(plan, track.video, j));
            // After `first` is rebuilt from the stored shortfall, a shortfall larger than the
            // length wraps it above the length, which the check below refuses.
            c.rule = PlaceRule(r.below(PLACE_RULES));
            if (c.first > c.length)
                r.fail();
        }
    }
    return tracks;
}

}  // namespace

void write_areas(SessionWriter &w, const std::vector<CardArea> &areas)
{
    w.u64(areas.size());
    for (const CardArea &a : areas) {
        w.u64(a.at);
        w.u64(a.length);
    }
}

// Reads the card areas and keeps them only if each lies wholly within card_size, has a nonzero
// length and comes in order. Any breach yields an empty list.
std::vector<CardArea> read_areas(SessionReader &r, std::uint64_t card_size)
{
    std::vector<CardArea> areas(r.count(std::size_t(-1), 16));
    std::uint64_t after = 0;
    for (CardArea &a : areas) {
        a.at = r.u64();
        a.length = r.u64();
        // In order, apart, on the card.
        if (a.at < after || a.length == 0 || a.length > card_size || a.at > card_size - a.length)
            r.fail();
        // The next area must start at least one byte past this one's end, so touching areas are
        // refused as well as overlapping ones. Example: an area at 100 of length 50 needs the next
        // to start at 151 or later.
        after = a.at + a.length + 1;
    }
    return r.ok() ? areas : std::vector<CardArea>();
}

// Writes each of the map's lists past what `kept` says the file already holds, then its scalars in
// full. read_card_map reads them back in the same order.
void write_card_map(SessionWriter &w, const CardMap &map, const MapKept &kept)
{
    const std::vector<MapFrame> &frames = map.frames();
    w.grown(kept.frames, frames.size());
    // Frame positions are written as steps. The first new frame steps from the last kept one,
    // which the reader takes from its own loaded list, so those kept entries must be unchanged
    // since they were written.
    std::uint64_t last = kept.frames != 0 ? frames[kept.frames - 1].position : 0;
    for (std::size_t i = kept.frames; i < frames.size(); ++i) {
        w.step(last, frames[i].position);
        w.var(frames[i].length);
        w.u8(std::uint8_t(frames[i].signature));
    }
    // Box positions are written whole; the reader still refuses them out of order.
    const std::vector<MapMoov> &moovs = map.moovs();
    w.grown(kept.moovs, moovs.size());
    for (std::size_t i = kept.moovs; i < moovs.size(); ++i) {
        w.u64(moovs[i].position);
        w.u64(moovs[i].size);
        w.u32(moovs[i].copy);
    }
    // Copies are written as raw bytes, each one whole.
    w.grown(kept.copies, map.copies().size());
    for (std::size_t i = kept.copies; i < map.copies().size(); ++i)
        w.bytes(map.copies()[i]);
    // The scalars describe the map as it is now, so every save writes them again.
    w.u64(map.searched_end());
    w.flag(map.card_end());
    w.u64(map.frames_dropped());
    w.u64(map.moovs_dropped());
    w.u64(map.moovs_not_copied());
    const std::vector<EscapeFreePages::Words> &words = map.escape_free().words();
    w.grown(kept.page_words, words.size());
    for (std::size_t i = kept.page_words; i < words.size(); ++i) {
        w.u64(words[i].free);
        w.u64(words[i].ends_nonzero);
    }
}

void read_card_map(SessionReader &r, CardMap::Contents &c)
{
    std::size_t kept = 0;
    // r.grown gives the number of new entries and sets `kept`. The list is cut to `kept`, and the
    // new entries follow, continuing the steps from the last kept frame.
    std::size_t n = r.grown(c.frames.size(), MAP_FRAME_CEILING, 3, &kept);
    c.frames.resize(kept);
    std::uint64_t last = kept != 0 ? c.frames.back().position : 0;
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        MapFrame f;
        const std::uint64_t before = last;
        f.position = r.step(last);
        f.length = r.var32();
        f.signature = FrameSignature(r.below(3));
        if (f.position < before)
            r.fail();  // the map's lookups need them in order
        c.frames.push_back(f);
    }
    // The same pattern for the boxes: keep `kept`, then append `n`.
    n = r.grown(c.moovs.size(), MAP_MOOV_CEILING, 20, &kept);
    c.moovs.resize(kept);
    last = kept != 0 ? c.moovs.back().position : 0;
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        MapMoov m;
        m.position = r.u64();
        m.size = r.u64();
        m.copy = r.u32();
        // Unlike frames, equal positions are allowed here; only a decrease is refused.
        if (m.position < last)
            r.fail();
        last = m.position;
        c.moovs.push_back(m);
    }
    // There can be no more copies than boxes, and each copy is at most MOOV_BUF_SIZE bytes.
    n = r.grown(c.copies.size(), c.moovs.size(), 8, &kept);
    c.copies.resize(kept);
    for (std::size_t i = 0; i < n && r.ok(); ++i)
        c.copies.push_back(r.bytes(MOOV_BUF_SIZE));
    // The bytes of all copies, kept and new together, must stay under MAP_COPY_CEILING.
    std::uint64_t copied = 0;
    for (const std::vector<unsigned char> &copy : c.copies)
        copied += copy.size();
    if (copied > MAP_COPY_CEILING)
        r.fail();
    // Each box naming a copy must name one that exists. If that copy is not empty, it must be at
    // least as long as the box, because later code reads the box from it. An empty copy passes
    // this check.
    for (const MapMoov &m : c.moovs)
        if (m.copy != NO_COPY && (m.copy >= c.copies.size() || (!c.copies[m.copy].empty() && c.copies[m.copy].size() < m.size)))
            r.fail();
    c.searched_end = r.u64();
    c.card_end = r.flag();
    c.frames_dropped = r.u64();
    c.moovs_dropped = r.u64();
    c.not_copied = r.u64();
    // Each escape-free entry is a pair of 64-bit words; their number is bounded by PAGES_CEILING /
    // 64.
    n = r.grown(c.escape_free.size(), std::size_t(EscapeFreePages::PAGES_CEILING / 64), 16, &kept);
    c.escape_free.resize(kept);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        EscapeFreePages::Words words;
        words.free = r.u64();
        words.ends_nonzero = r.u64();
        c.escape_free.push_back(words);
    }
}

void write_builder(SessionWriter &w, const CardMapBuilder::State &state)
{
    w.u64(state.at);
    w.bytes(state.seam);
    w.flag(state.frame_open);
    w.u64(state.pending.size());
    for (const CardMapBuilder::PendingCopy &p : state.pending) {
        w.u64(p.moov);
        w.u32(p.copy);
        w.u64(p.position);
        w.u64(p.done);
        w.flag(p.to_end);
        w.u8(p.header_cut);
    }
}

// Restores the map builder's state and checks it against the already-read map contents. Any
// inconsistency fails the reader, but the state read so far is still returned.
CardMapBuilder::State read_builder(SessionReader &r, const CardMap::Contents &map)
{
    CardMapBuilder::State s;
    s.at = r.u64();
    s.seam = r.bytes(START_SPAN);
    // The seam is either empty or exactly START_SPAN bytes long.
    if (!s.seam.empty() && s.seam.size() != START_SPAN)
        r.fail();
    s.frame_open = r.flag();
    // There can be no more pending copies than the map has boxes.
    s.pending.resize(r.count(map.moovs.size(), 30));
    for (CardMapBuilder::PendingCopy &p : s.pending) {
        p.moov = std::size_t(r.u64());
        p.copy = r.u32();
        p.position = r.u64();
        p.done = r.u64();
        p.to_end = r.flag();
        p.header_cut = r.u8();
        // header_cut is bounded by HEADER_CUT_MOST and may be nonzero only when to_end is set.
        if (p.header_cut > HEADER_CUT_MOST || (p.header_cut != 0 && !p.to_end))
            r.fail();
        // A pending copy must name an existing box, the same copy that box names, and a resume
        // point inside that copy. So a copy with done equal to its size, or an empty copy, is
        // refused.
        if (p.moov >= map.moovs.size() || p.copy >= map.copies.size() || map.moovs[p.moov].copy != p.copy
            || p.done >= map.copies[p.copy].size())
            r.fail();
    }
    return s;
}

void write_lost(SessionWriter &w, const LostDirectories &lost, std::size_t kept)
{
    w.grown(kept, lost.runs().size());
    for (std::size_t i = kept; i < lost.runs().size(); ++i) {
        const LostRun &run = lost.runs()[i];
        w.flag(run.exfat);
        w.u64(run.at);
        w.bytes(run.bytes);
    }
    w.flag(lost.open());
    w.u32(lost.dropped());
}

// Starts from the directories' current runs, cuts them to what the file says it kept, and appends
// the new runs.
void read_lost(SessionReader &r, LostDirectories *lost)
{
    std::vector<LostRun> runs = lost->runs();
    std::size_t kept = 0;
    // The run-count ceiling is the total-byte ceiling over 512, and each run is at most RUN_MOST
    // bytes.
    const std::size_t n = r.grown(runs.size(), LostDirectories::KEPT_MOST / 512, 17, &kept);
    runs.resize(kept);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        LostRun run;
        run.exfat = r.flag();
        run.at = r.u64();
        run.bytes = r.bytes(LostDirectories::RUN_MOST);
        runs.push_back(std::move(run));
    }
    std::size_t bytes = 0;
    for (const LostRun &run : runs)
        bytes += run.bytes.size();
    const bool open = r.flag();
    const std::uint32_t dropped = r.u32();
    // open and dropped are read before the byte-total check, so the stream is consumed in full
    // either way.
    if (bytes > LostDirectories::KEPT_MOST)
        r.fail();
    // On any failure `lost` keeps the runs it had; nothing is restored partially.
    if (r.ok())
        lost->restore(std::move(runs), open, dropped);
}

void write_partitions(SessionWriter &w, const PartitionTable &table)
{
    w.u8(std::uint8_t(table.kind));
    w.flag(table.checksum_mismatch);
    w.u64(table.partitions.size());
    for (const Partition &p : table.partitions) {
        w.u32(std::uint32_t(p.number));
        w.u64(p.start);
        w.u64(p.length);
    }
}

PartitionTable read_partitions(SessionReader &r)
{
    PartitionTable table;
    table.kind = TableKind(r.below(3));
    table.checksum_mismatch = r.flag();
    table.partitions.resize(r.count(REGIONS_MOST, 20));
    for (Partition &p : table.partitions) {
        // Masking to 31 bits keeps the number non-negative as an int. Example: 0xFFFFFFFF reads
        // back as 0x7FFFFFFF.
        p.number = int(r.u32() & 0x7FFFFFFF);
        p.start = r.u64();
        p.length = r.u64();
    }
    return table;
}

void write_boots(SessionWriter &w, const BootCopies &boots)
{
    w.u64(boots.size());
    for (const auto &b : boots) {
        w.u64(b.first);
        w.bytes(b.second);
    }
}

// Reads boot-sector copies keyed by card offset, at most BOOT_COPIES_MOST of them and
// BOOT_BYTES_MOST bytes each.
BootCopies read_boots(SessionReader &r)
{
    BootCopies boots;
    const std::size_t n = r.count(BOOT_COPIES_MOST, 16);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        const std::uint64_t at = r.u64();
        // A repeated offset replaces the earlier copy, so the result can hold fewer than `n`
        // entries.
        boots[at] = r.bytes(BOOT_BYTES_MOST);
    }
    return boots;
}

void write_grids(SessionWriter &w, const StepGrids &grids)
{
    w.u8(std::uint8_t(grids.kind()));
    w.flag(grids.checksum_mismatch());
    w.u64(grids.regions().size());
    for (const GridRegion &g : grids.regions()) {
        w.u64(g.from);
        w.u64(g.to);
        w.u64(g.origin);
        w.u32(std::uint32_t(g.partition));
    }
}

StepGrids read_grids(SessionReader &r)
{
    const TableKind kind = TableKind(r.below(3));
    const bool mismatch = r.flag();
    std::vector<GridRegion> regions(r.count(REGIONS_MOST, 28));
    for (GridRegion &g : regions) {
        g.from = r.u64();
        g.to = r.u64();
        g.origin = r.u64();
        g.partition = int(r.u32() & 0x7FFFFFFF);
        // Equal `from` and `to` pass; only a region running backwards is refused.
        if (g.to < g.from)
            r.fail();
    }
    // Any failure gives a default StepGrids, not one built from part of the file.
    return r.ok() ? StepGrids::restored(kind, mismatch, std::move(regions)) : StepGrids();
}

// Maps each non-empty copy's bytes to its index. fromRawData does not copy, so the keys point into
// the map's buffers: the result must not outlive the map or any change to its copies. When two
// copies hold identical bytes, insert keeps the later index.
MoovCopies moov_copies_of(const CardMap &map)
{
    MoovCopies copies;
    for (std::size_t i = 0; i < map.copies().size(); ++i) {
        const std::vector<unsigned char> &copy = map.copies()[i];
        if (!copy.empty())
            copies.insert(QByteArray::fromRawData(reinterpret_cast<const char *>(copy.data()), int(copy.size())),
                          quint32(i));
    }
    return copies;
}

// The moov box is written before the chunks because the reader must rebuild it first. Its guesses
// are made from its bytes.
void write_plan(SessionWriter &w, const VideoPlan &plan, const MoovCopies &copies)
{
    w.text(plan.error);
    w.u8(std::uint8_t(plan.index));
    w.u8(std::uint8_t(plan.codec));
    // The moov box first: the chunks are told by their distance from what it says.
    const auto copy = copies.find(
            QByteArray::fromRawData(reinterpret_cast<const char *>(plan.moov.data()), int(plan.moov.size())));
    // An empty moov is always written inline, even if some copy matched.
    w.flag(!plan.moov.empty() && copy != copies.end());
    if (!plan.moov.empty() && copy != copies.end())
        w.u32(copy.value());
    else
        w.bytes(plan.moov);
    w.u64(plan.piece);
    w.u64(plan.head_length);
    w.bytes(plan.head);
    w.flag(plan.lead_kept);
    w.flag(plan.moov_in_head);
    w.u64(plan.mdat_at);
    w.u32(plan.mdat_header);
    w.u64(plan.data_start);
    // Built from plan.moov. When the reader takes the box from the map's copy, it holds the same
    // bytes, since the copy was found by content, so both sides make the same guesses.
    const MoovGuesses moov(plan.moov);
    w.u64(plan.chunks.size());
    std::uint64_t last = 0;
    CardSteps steps;
    for (std::size_t j = 0; j < plan.chunks.size(); ++j) {
        const PlannedChunk &c = plan.chunks[j];
        w.guessed(moov.plan_offset(j, last), c.offset);
        last = c.offset;
        // A plan chunk's card position is guessed only from the step before, not by card_guess.
        w.guessed(steps.guess(c.offset), c.card_pos);
        steps.went(c.offset, c.card_pos);
        w.guessed(moov.plan_length(j), c.length);
        w.var(c.length - c.first);
        // rest_at is written plainly here, unlike in the tracks, where it is guessed from these
        // very values.
        w.var(c.rest_at);
        w.u8(std::uint8_t(c.located));
        w.u8(std::uint8_t(c.rule));
        w.flag(c.skipped);
    }
    write_tracks(w, plan, moov);
    w.u32(plan.table_chunks);
    w.flag(plan.tail);
    w.flag(plan.table_cut);
    w.u64(plan.walk_end);
    w.flag(plan.index_spoiled);
    w.u64(plan.unreadable);
    w.u64(plan.checked);
    w.u64(std::uint64_t(plan.tracks_left_out.size()));
    for (const QString &handler : plan.tracks_left_out)
        w.text(handler);
}

void write_choices(SessionWriter &w, const std::vector<MoovChoice> &choices, std::size_t kept)
{
    w.grown(kept, choices.size());
    for (std::size_t i = kept; i < choices.size(); ++i) {
        const MoovChoice &c = choices[i];
        w.flag(c.found);
        // A choice with no box is written as its flag alone.
        if (!c.found)
            continue;
        w.var(c.box);
        w.flag(c.from_stretch);
        w.var(c.fit);
    }
}

// Cuts `choices` to what earlier saves kept and appends the rest. Each found choice takes its
// box's position and size from the map, not the file.
void read_choices(SessionReader &r, const CardMap::Contents &map, std::size_t most, std::vector<MoovChoice> &choices)
{
    std::size_t kept = 0;
    const std::size_t n = r.grown(choices.size(), most, 1, &kept);
    choices.resize(kept);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        MoovChoice c;
        c.found = r.flag();
        if (c.found) {
            const std::uint64_t box = r.var();
            // The box must exist in the map and fit a MOOV_BUF_SIZE buffer. The loop ends at the
            // first bad choice.
            if (box >= map.moovs.size() || map.moovs[box].size > MOOV_BUF_SIZE) {
                r.fail();
                break;
            }
            c.box = std::size_t(box);
            c.position = map.moovs[c.box].position;
            c.size = map.moovs[c.box].size;
            c.from_stretch = r.flag();
            c.fit = r.var32();
        }
        choices.push_back(c);
    }
}

void write_rising(SessionWriter &w, const std::vector<std::uint32_t> &numbers)
{
    w.u64(numbers.size());
    std::uint64_t last = 0;
    // Each number is written as a step from the one before. Example: 3, 7, 12 are stored as 3, 4
    // and 5.
    for (const std::uint32_t n : numbers)
        w.step(last, n);
}

std::vector<std::uint32_t> read_rising(SessionReader &r, std::size_t below)
{
    std::vector<std::uint32_t> numbers(r.count(below, 1));
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < numbers.size() && r.ok(); ++i) {
        const std::uint64_t before = last;
        const std::uint64_t n = r.step(last);
        // Every number must lie below `below`, and after the first each must exceed the one
        // before. A first value of 0 is allowed.
        if (n >= below || (i != 0 && n <= before))
            r.fail();
        numbers[i] = std::uint32_t(n);
    }
    // Any failure gives an empty list.
    return r.ok() ? numbers : std::vector<std::uint32_t>();
}

void read_more_rising(SessionReader &r, std::size_t below, std::vector<std::uint32_t> &numbers)
{
    const std::vector<std::uint32_t> more = read_rising(r, below);
    std::vector<std::uint32_t> all;
    all.reserve(numbers.size() + more.size());
    // set_union needs `numbers` already in ascending order. A number in both lists appears once.
    // On a failed read `more` is empty, so `numbers` is left as it was.
    std::set_union(numbers.begin(), numbers.end(), more.begin(), more.end(), std::back_inserter(all));
    numbers = std::move(all);
}

// Reads what write_plan wrote, field for field. Any breach fails the reader, but the plan read so
// far is still returned.
VideoPlan read_plan(SessionReader &r, const CardMap::Contents &map)
{
    VideoPlan plan;
    plan.error = r.text();
    plan.index = IndexOrigin(r.below(3));
    plan.codec = VideoCodec(r.below(3));
    // A copy number must name a copy in the map; the bytes inline are bounded by PLAN_BYTES_MOST.
    if (r.flag()) {
        const std::uint32_t copy = r.u32();
        if (copy < map.copies.size())
            plan.moov = map.copies[copy];
        else
            r.fail();
    } else {
        plan.moov = r.bytes(PLAN_BYTES_MOST);
    }
    plan.piece = r.u64();
    plan.head_length = r.u64();
    plan.head = r.bytes(PLAN_BYTES_MOST);
    plan.lead_kept = r.flag();
    plan.moov_in_head = r.flag();
    plan.mdat_at = r.u64();
    plan.mdat_header = r.u32();
    // The two MP4 box header sizes: 8 bytes, or 16 when a 64-bit size follows.
    if (plan.mdat_header != 8 && plan.mdat_header != 16)
        r.fail();
    plan.data_start = r.u64();
    // Needs plan.moov settled above, exactly as the writer had it.
    const MoovGuesses moov(plan.moov);
    plan.chunks.resize(r.count(std::size_t(-1), 8));
    std::uint64_t last = 0;
    CardSteps steps;
    for (std::size_t j = 0; j < plan.chunks.size() && r.ok(); ++j) {
        PlannedChunk &c = plan.chunks[j];
        c.offset = last = r.guessed(moov.plan_offset(j, last));
        c.card_pos = r.guessed(steps.guess(c.offset));
        steps.went(c.offset, c.card_pos);
        const std::uint64_t length = r.guessed(moov.plan_length(j));
        const std::uint64_t short_of = r.var();
        if (length > 0xFFFFFFFFu || short_of > length)
            r.fail();  // kept in 32 bits; the first bytes no more than all
        c.length = std::uint32_t(length);
        // std::min keeps the subtraction from wrapping when the check above has just failed and
        // the rest of the chunk is still read.
        c.first = std::uint32_t(length - std::min(short_of, length));
        c.rest_at = r.var();
        // ChunkSource::Spacing is taken as the last kind accepted.
        c.located = ChunkSource::Kind(r.below(ChunkSource::Spacing + 1));
        c.rule = PlaceRule(r.below(PLACE_RULES));
        c.skipped = r.flag();
    }
    // Must follow the chunk loop, because read_tracks reads plan.chunks for its guesses and
    // checks.
    plan.tracks = read_tracks(r, plan, moov);
    plan.table_chunks = r.u32();
    plan.tail = r.flag();
    plan.table_cut = r.flag();
    plan.walk_end = r.u64();
    plan.index_spoiled = r.flag();
    plan.unreadable = r.u64();
    plan.checked = r.u64();
    const std::size_t left_out = r.count(TRACKS_MOST, 8);
    for (std::size_t i = 0; i < left_out && r.ok(); ++i)
        plan.tracks_left_out << r.text();
    return plan;
}

namespace {

void write_time(SessionWriter &w, const RecordedTime &t)
{
    w.flag(t.known);
    for (const int v : {t.year, t.month, t.day, t.hour, t.minute, t.second})
        w.u32(std::uint32_t(v));
    w.flag(t.has_offset);
    w.u32(std::uint32_t(t.offset_minutes));
}

RecordedTime read_time(SessionReader &r)
{
    RecordedTime t;
    t.known = r.flag();
    for (int *v : {&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second})
        *v = int(r.u32() & 0xFFFF);
    t.has_offset = r.flag();
    // Read as signed so that negative offsets round-trip, then held within a day either way.
    // Example: -300 written as 0xFFFFFED4 reads back as -300.
    t.offset_minutes = std::clamp(int(std::int32_t(r.u32())), -24 * 60, 24 * 60);
    return t;
}

void write_volume(SessionWriter &w, const FsVolume &v)
{
    w.u8(std::uint8_t(v.kind));
    w.u32(std::uint32_t(v.partition));
    for (const std::uint64_t x : {v.start, v.length})
        w.u64(x);
    w.u32(v.sector);
    for (const std::uint64_t x : {v.cluster_size, v.fat_at, v.fat_bytes, v.root_at, v.root_bytes})
        w.u64(x);
    w.u32(v.root_cluster);
    w.u64(v.heap_at);
    w.u32(v.clusters);
    w.flag(v.from_backup);
    w.flag(v.checksum_mismatch);
}

FsVolume read_volume(SessionReader &r)
{
    FsVolume v;
    v.kind = FsKind(r.below(4));
    v.partition = int(r.u32() & 0x7FFFFFFF);
    v.start = r.u64();
    v.length = r.u64();
    v.sector = r.u32();
    for (std::uint64_t *x : {&v.cluster_size, &v.fat_at, &v.fat_bytes, &v.root_at, &v.root_bytes})
        *x = r.u64();
    v.root_cluster = r.u32();
    v.heap_at = r.u64();
    v.clusters = r.u32();
    v.from_backup = r.flag();
    v.checksum_mismatch = r.flag();
    return v;
}

}  // namespace

void write_names(SessionWriter &w, const CardNames &names)
{
    w.u64(names.volumes.size());
    for (const FsVolume &v : names.volumes)
        write_volume(w, v);
    w.u64(names.entries.size());
    for (const NamedEntry &e : names.entries) {
        w.text(e.name);
        w.text(e.folder);
        w.flag(e.folder_known);
        write_time(w, e.recorded);
        w.u64(e.size);
        w.u64(e.start);
        w.u8(std::uint8_t(e.reach));
        w.u32(std::uint32_t(e.partition));
        w.u64(e.extents.size());
        for (const CardExtent &x : e.extents) {
            w.u64(x.at);
            w.u64(x.length);
        }
        w.u8(std::uint8_t(e.origin));
        w.flag(e.extents_whole);
    }
    w.u64(names.bytes_read);
    w.u64(names.dropped);
    w.u64(std::uint64_t(names.notes.size()));
    for (const QString &note : names.notes)
        w.text(note);
}

CardNames read_names(SessionReader &r)
{
    CardNames names;
    names.volumes.resize(r.count(REGIONS_MOST, 60));
    for (FsVolume &v : names.volumes)
        v = read_volume(r);
    names.entries.resize(r.count(CardNames::ENTRIES_MOST, 60));
    std::uint64_t last = 0;
    for (NamedEntry &e : names.entries) {
        e.name = r.text();
        e.folder = r.text();
        e.folder_known = r.flag();
        e.recorded = read_time(r);
        e.size = r.u64();
        e.start = r.u64();
        e.reach = EntryReach(r.below(3));
        e.partition = int(r.u32() & 0x7FFFFFFF);
        e.extents.resize(r.count(std::size_t(-1), 16));
        for (CardExtent &x : e.extents) {
            x.at = r.u64();
            x.length = r.u64();
        }
        e.origin = ExtentOrigin(r.below(3));
        e.extents_whole = r.flag();
        // Equal starts are allowed; only a decrease is refused.
        if (e.start < last)
            r.fail();  // looked up by start
        last = e.start;
    }
    names.bytes_read = r.u64();
    names.dropped = r.u64();
    const std::size_t notes = r.count(REGIONS_MOST, 8);
    for (std::size_t i = 0; i < notes && r.ok(); ++i)
        names.notes << r.text();
    return names;
}
