/*
 * Rebuilds a moov box so it indexes only the chunks a caller reports as held. Each track's sample
 * tables are read and checked for agreement. They are then walked chunk by chunk, or sample by
 * sample for the first video track, while new stts, ctts, stss, stsc, stsz and offset tables are
 * written from the samples kept. Time removed before the first kept sample becomes an empty edit
 * and a shorter mdhd, and later removed time lengthens the kept sample before it. The video walk
 * also records gaps, dropped frames and playable time in the returned index.
 */
#include "rebuild/playable_index.h"

#include "media/box.h"
#include "media/track.h"
#include "rebuild/table_boxes.h"

#include <algorithm>
#include <cstring>

namespace {

using media::Box;
using media::be32;
using media::be64;
using media::child;
using tables::Bytes;
using tables::Run;
using tables::append;
using tables::box;
using tables::children;
using tables::copy;
using tables::put32;
using tables::put64;
using tables::timescale_of;

// Samples of a video track whose sizes and times are followed one by one.
constexpr std::uint64_t VIDEO_SAMPLE_CEILING = std::uint64_t(1) << 24;

// A full box's entries: version and flags, a count, then entries of
// `entry` bytes from `skip` bytes in, as many as the box holds.
struct Entries {
    const unsigned char *at = nullptr;
    std::uint64_t count = 0;
    unsigned version = 0;
};

// An absent or too-short box gives a null `at` and a count of 0. The count is clamped to the whole
// entries the payload holds, so a box claiming 1000 entries of 8 bytes, with 84 bytes after the
// count, yields 10.
Entries entries_of(const Box &b, std::uint64_t entry, std::uint64_t skip = 4)
{
    Entries e;
    if (!b || b.payload_size() < skip + 4)
        return e;
    e.version = b.payload()[0];
    e.at = b.payload() + skip + 4;
    e.count = std::min<std::uint64_t>(be32(b.payload() + skip), (b.payload_size() - skip - 4) / entry);
    return e;
}

// Each 8-byte entry is read as (sample count, value), the layout of stts and ctts; an absent box
// gives no runs.
std::vector<Run> runs_of(const Box &b)
{
    std::vector<Run> runs;
    const Entries e = entries_of(b, 8);
    for (std::uint64_t i = 0; i < e.count; ++i)
        runs.push_back(Run{be32(e.at + 8 * i), be32(e.at + 8 * i + 4)});
    return runs;
}

// Walks a table of runs sample by sample, or many samples at once.
class RunCursor
{
public:
    explicit RunCursor(const std::vector<Run> &runs) : m_runs(runs) {}

    // The runs of the next n samples, given to `out` as (count, value);
    // false when the table ends first.
    template <typename Out>
    bool take(std::uint64_t n, Out &&out)
    {
        // A run whose count is zero is stepped over without calling `out`. Over runs
        // (3,100),(2,50), take(4) gives (3,100) then (1,50) and leaves the cursor one sample into
        // the second run.
        while (n > 0) {
            if (m_run >= m_runs.size())
                return false;
            const std::uint64_t left = m_runs[m_run].count - m_used;
            const std::uint64_t k = std::min(left, n);
            if (k > 0)
                out(k, m_runs[m_run].value);
            n -= k;
            m_used += k;
            if (m_used == m_runs[m_run].count) {
                ++m_run;
                m_used = 0;
            }
        }
        return true;
    }

private:
    const std::vector<Run> &m_runs;
    // The current run and how many of its samples are already taken; the cursor only moves
    // forward.
    std::size_t m_run = 0;
    std::uint64_t m_used = 0;
};

// Runs written out, equal neighbours joined.
class RunWriter
{
public:
    void add(std::uint64_t count, std::uint32_t value)
    {
        // Counts beyond 32 bits are split over several runs. A run joins the last one only when
        // its value matches and the sum still fits in 32 bits.
        while (count > 0) {
            const std::uint32_t k = std::uint32_t(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
            if (!m_runs.empty() && m_runs.back().value == value && m_runs.back().count <= 0xFFFFFFFFu - k)
                m_runs.back().count += k;
            else
                m_runs.push_back(Run{k, value});
            count -= k;
        }
    }
    // The last sample written lasts `more` longer.
    void lengthen_last(std::uint64_t more)
    {
        if (m_runs.empty() || more == 0)
            return;
        // The last run gives up one sample, which is added back alone with the longer value,
        // capped at 32 bits: (5,1000) lengthened by 2000 becomes (4,1000),(1,3000).
        Run last = m_runs.back();
        const std::uint32_t value = std::uint32_t(std::min<std::uint64_t>(last.value + more, 0xFFFFFFFFu));
        m_runs.pop_back();
        add(last.count - 1, last.value);
        add(1, value);
    }
    const std::vector<Run> &runs() const { return m_runs; }

private:
    std::vector<Run> m_runs;
};

// One chunk of a track: where it lies, its first sample and count, and its
// sample description.
struct Chunk {
    // The file position comes from stco or co64, `first` counts from 0, and count and description
    // come from the stsc entry covering the chunk.
    std::uint64_t offset;
    std::uint64_t first;
    std::uint32_t count;
    std::uint32_t description;
};

// The tables of one track, read from its stbl.
struct Tables {
    std::vector<Chunk> chunks;
    std::uint64_t samples = 0;
    // Nonzero when stsz gives one size for every sample; `sizes` then stays empty.
    std::uint32_t uniform_size = 0;
    std::vector<std::uint32_t> sizes;  // when not uniform
    // Not checked against `samples` here; a short table shows up when a RunCursor runs out.
    std::vector<Run> durations;
    bool has_offsets = false;
    unsigned offsets_version = 0;
    std::vector<Run> offsets;          // composition offsets
    bool has_keys = false;
    std::vector<std::uint32_t> keys;   // sample numbers from 1, rising

    std::uint32_t size_of(std::uint64_t i) const { return uniform_size ? uniform_size : sizes[i]; }
};

bool read_sizes(const Box &stbl, Tables &t)
{
    if (const Box stsz = child(stbl, "stsz")) {
        if (stsz.payload_size() < 12)
            return false;
        // The stsz payload holds version and flags, a shared size (0 when each sample has its
        // own), the count, then 32-bit sizes from byte 12.
        t.uniform_size = be32(stsz.payload() + 4);
        t.samples = be32(stsz.payload() + 8);
        if (t.uniform_size != 0)
            return true;
        // A truncated table or one disagreeing with the count fails, so no sample index can run
        // past `sizes`.
        const Entries e = entries_of(stsz, 4, 8);
        if (e.count != t.samples)
            return false;
        for (std::uint64_t i = 0; i < e.count; ++i)
            t.sizes.push_back(be32(e.at + 4 * i));
        return true;
    }
    const Box stz2 = child(stbl, "stz2");
    if (!stz2 || stz2.payload_size() < 12)
        return false;
    // The field size is the last byte of the word after version and flags. The count must fit the
    // payload: 10 samples at 4 bits need 5 bytes.
    const unsigned bits = stz2.payload()[7];
    if (bits != 4 && bits != 8 && bits != 16)
        return false;
    t.samples = be32(stz2.payload() + 8);
    if (t.samples > (stz2.payload_size() - 12) * 8 / bits)
        return false;
    const unsigned char *p = stz2.payload() + 12;
    // At 4 bits two sizes share a byte, high nibble first: 0x3A gives 3, then 10.
    for (std::uint64_t i = 0; i < t.samples; ++i) {
        if (bits == 16)
            t.sizes.push_back(std::uint32_t(p[2 * i] << 8 | p[2 * i + 1]));
        else if (bits == 8)
            t.sizes.push_back(p[i]);
        else
            t.sizes.push_back(i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4);
    }
    return true;
}

// False when the tables do not agree on the samples: then nothing can be
// cut from them safely.
bool read_tables(const Box &stbl, Tables &t)
{
    if (!read_sizes(stbl, t))
        return false;
    // stco is preferred, and co64 is read only when stco is absent. Without offsets or stsc the
    // track cannot be cut.
    Box offsets_box = child(stbl, "stco");
    const bool wide = !offsets_box;
    if (wide)
        offsets_box = child(stbl, "co64");
    const Entries offsets = entries_of(offsets_box, wide ? 8 : 4);
    const Entries stsc = entries_of(child(stbl, "stsc"), 12);
    if (!offsets.at || !stsc.at)
        return false;
    std::uint64_t sample = 0;
    // Each stsc entry covers chunks from its first (counted from 1) up to the next entry's, and
    // the last entry runs to the final offset. Chunks must come out in order with no gap or
    // overlap. Entries (1,5) and (3,2) over four offsets give chunks starting at samples 0, 5, 10
    // and 12: 14 samples.
    for (std::uint64_t r = 0; r < stsc.count; ++r) {
        const unsigned char *e = stsc.at + 12 * r;
        const std::uint64_t from = be32(e), per = be32(e + 4);
        const std::uint64_t to = r + 1 < stsc.count ? be32(e + 12) : offsets.count + 1;
        if (from == 0 || to < from || to > offsets.count + 1)
            return false;
        for (std::uint64_t j = from - 1; j + 1 < to; ++j) {
            if (j != t.chunks.size() || sample + per > t.samples)
                return false;
            const std::uint64_t at = wide ? be64(offsets.at + 8 * j) : be32(offsets.at + 4 * j);
            t.chunks.push_back(Chunk{at, sample, std::uint32_t(per), be32(e + 8)});
            sample += per;
        }
    }
    // Every offset must start a chunk and every sample belong to one, so chunks, offsets and sizes
    // describe the same samples.
    if (t.chunks.size() != offsets.count || sample != t.samples)
        return false;
    t.durations = runs_of(child(stbl, "stts"));
    if (const Box ctts = child(stbl, "ctts")) {
        t.has_offsets = true;
        t.offsets_version = ctts.payload_size() > 0 ? ctts.payload()[0] : 0;
        t.offsets = runs_of(ctts);
    }
    if (const Box stss = child(stbl, "stss")) {
        t.has_keys = true;
        const Entries e = entries_of(stss, 4);
        for (std::uint64_t i = 0; i < e.count; ++i)
            t.keys.push_back(be32(e.at + 4 * i));
        // Sorted so cut_track can find sync samples with one forward index.
        std::sort(t.keys.begin(), t.keys.end());
    }
    return true;
}

// mdhd with its duration lessened by `less`.
Bytes shortened(const Box &mdhd, std::uint64_t less)
{
    Bytes out = copy(mdhd);
    if (less == 0 || mdhd.payload_size() < 24)
        return out;
    const bool wide = mdhd.payload()[0] == 1;
    // The duration lies 24 payload bytes in for version 1 (64-bit fields) and 16 for version 0,
    // plus the header the copy holds. It is clamped at zero.
    const std::uint64_t at = mdhd.header + (wide ? 24 : 16);
    if (out.size() < at + (wide ? 8 : 4))
        return out;
    if (wide) {
        const std::uint64_t d = be64(out.data() + at);
        const std::uint64_t v = d > less ? d - less : 0;
        for (int i = 0; i < 8; ++i)
            out[at + i] = static_cast<unsigned char>(v >> (56 - 8 * i));
    } else {
        const std::uint32_t d = be32(out.data() + at);
        const std::uint32_t v = d > less ? std::uint32_t(d - less) : 0;
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    return out;
}

// An edit list that waits `wait` (movie time) with nothing shown, then
// plays as the track's own edits do (or its media from the start, lasting
// `rest`).
Bytes waiting_edits(const Box &trak, std::uint64_t wait, std::uint64_t rest)
{
    const Box elst = media::descend(trak, {"edts", "elst"});
    // Entries are 20 bytes in version 1 and 12 in version 0; the new list keeps the old version.
    const bool wide = elst && elst.payload_size() > 0 && elst.payload()[0] == 1;
    const Entries old = entries_of(elst, wide ? 20 : 12);
    Bytes edits;
    put32(edits, std::uint32_t(old.count + 1));
    auto edit = [&](std::uint64_t duration, std::int64_t time) {
        if (wide) {
            put64(edits, duration);
            put64(edits, std::uint64_t(time));
        } else {
            put32(edits, std::uint32_t(std::min<std::uint64_t>(duration, 0xFFFFFFFFu)));
            put32(edits, std::uint32_t(std::int32_t(time)));
        }
        put32(edits, 0x00010000);  // rate 1.0
    };
    // Media time -1 makes an empty edit, so the first kept sample appears when it was recorded.
    edit(wait, -1);
    if (old.count == 0) {
        // With no old edits, the count written as 1 is raised to 2 through its low byte, and a
        // second edit plays the media from its start for `rest`.
        edits[3] = 2;
        edit(rest, 0);
    }
    const std::uint64_t entry = wide ? 20 : 12;
    // The old entries follow unchanged; with no old list the inserted range is empty.
    edits.insert(edits.end(), old.at ? old.at : edits.data(), old.at ? old.at + old.count * entry : edits.data());
    Bytes payload;
    put32(payload, wide ? 0x01000000u : 0);
    append(payload, edits);
    return box("edts", box("elst", payload));
}

// A box copied with its child `type` replaced by `with` (left out when empty).
Bytes replaced(const Box &parent, const char *type, const Bytes &with)
{
    Bytes payload;
    for (const Box &b : children(parent)) {
        if (b.is(type))
            append(payload, with);
        else
            append(payload, copy(b));
    }
    char name[5] = {};
    std::memcpy(name, parent.type(), 4);
    return box(name, payload);
}

struct TrackResult {
    Bytes trak;          // empty: the track keeps no sample
    bool failed = false; // its tables do not hold together
};

// One track cut to its held chunks. `video` follows key frames and the
// gaps of `index`.
TrackResult cut_track(const Box &trak, std::uint32_t number, bool video, std::uint32_t movie_scale,
                      const ChunkHeld &held, PlayableIndex &index)
{
    TrackResult result;
    const Box mdia = child(trak, "mdia");
    const Box mdhd = child(mdia, "mdhd");
    const Box minf = child(mdia, "minf");
    const Box stbl = child(minf, "stbl");
    const Box stsd = child(stbl, "stsd");
    const std::uint32_t scale = timescale_of(mdhd);
    Tables t;
    // A missing stsd or timescale, disagreeing tables, or a video track over 2^24 samples fail the
    // track, and playable_index then gives an empty result.
    if (!stsd || scale == 0 || !read_tables(stbl, t) || (video && t.samples > VIDEO_SAMPLE_CEILING)) {
        result.failed = true;
        return result;
    }

    RunCursor durations(t.durations), offsets(t.offsets);
    RunWriter new_durations, new_offsets;
    std::vector<tables::ChunkRun> stsc_runs;
    std::vector<std::uint64_t> chunk_offsets;
    std::vector<std::uint32_t> sizes, keys;
    std::uint32_t last_per = 0, last_description = 0;
    std::uint64_t kept = 0, pending = 0, lead = 0, time = 0, gap_from = 0;
    bool broken = false, in_gap = false, resumed = false;
    std::int64_t resumed_at = 0;  // when the key frame a run resumed at is shown
    std::size_t next_key = 0;
    std::uint64_t total = 0;
    // Counted in the media timescale: 300 samples of 3000 at 90000 give 900000, a recorded_ms of
    // 10000.
    for (const Run &r : t.durations)
        total += std::uint64_t(r.count) * r.value;
    if (video)
        index.recorded_ms = total * 1000 / scale;
    const auto to_ms = [&](std::uint64_t at) { return at * 1000 / scale; };

    // A run of `per` samples kept from `at` on makes a chunk of the new
    // tables.
    auto keep_chunk = [&](std::uint64_t at, std::uint32_t per, std::uint32_t description) {
        // A new stsc entry starts only when samples per chunk or description change. Kept chunks
        // of 5, 5 and 2 samples give entries at chunks 1 and 3.
        if (chunk_offsets.empty() || per != last_per || description != last_description) {
            stsc_runs.push_back(tables::ChunkRun{std::uint32_t(chunk_offsets.size() + 1), per, description});
            last_per = per;
            last_description = description;
        }
        chunk_offsets.push_back(at);
    };
    auto removed = [&](std::uint64_t duration) {
        // Time removed before the first kept sample is `lead`, and later time waits in `pending`
        // for the kept sample before it, so every later sample keeps its recorded time.
        if (kept == 0)
            lead += duration;
        else
            pending += duration;
    };
    auto flush_pending = [&]() {
        new_durations.lengthen_last(pending);
        pending = 0;
    };

    for (std::uint32_t j = 0; j < t.chunks.size(); ++j) {
        const Chunk &c = t.chunks[j];
        std::uint64_t bytes = 0;
        if (t.uniform_size)
            bytes = std::uint64_t(c.count) * t.uniform_size;
        else
            for (std::uint64_t i = c.first; i < c.first + c.count; ++i)
                bytes += t.sizes[i];
        // `bytes` sums the chunk's sample sizes so `held` can judge its whole span.
        const bool on_card = held(number, j, c.offset, bytes);
        if (!video) {
            // Sound and data stand alone sample by sample: a chunk is kept
            // or left out whole.
            std::uint64_t d = 0;
            if (on_card) {
                flush_pending();
                if (!durations.take(c.count, [&](std::uint64_t k, std::uint32_t v) { new_durations.add(k, v); })
                    || (t.has_offsets
                        && !offsets.take(c.count, [&](std::uint64_t k, std::uint32_t v) { new_offsets.add(k, v); }))) {
                    result.failed = true;
                    return result;
                }
                keep_chunk(c.offset, c.count, c.description);
                for (std::uint64_t i = c.first; !t.uniform_size && i < c.first + c.count; ++i)
                    sizes.push_back(t.sizes[i]);
                kept += c.count;
            } else {
                // A left-out chunk still moves both cursors past its samples, so later chunks read
                // their own durations and offsets.
                if (!durations.take(c.count, [&](std::uint64_t k, std::uint32_t v) { d += k * v; })
                    || (t.has_offsets && !offsets.take(c.count, [](std::uint64_t, std::uint32_t) {}))) {
                    result.failed = true;
                    return result;
                }
                removed(d);
                index.missing_samples += c.count;
            }
            continue;
        }
        // Video, sample by sample: after a missing sample, nothing is kept
        // up to the next key frame, nor the pictures that key frame leads
        // (shown before it, they may refer to pictures before the gap).
        std::uint64_t run_at = 0, at = c.offset;
        std::uint32_t run = 0;
        for (std::uint64_t i = c.first; i < c.first + c.count; ++i) {
            std::uint32_t d = 0, o = 0;
            if (!durations.take(1, [&](std::uint64_t, std::uint32_t v) { d = v; })
                || (t.has_offsets && !offsets.take(1, [&](std::uint64_t, std::uint32_t v) { o = v; }))) {
                result.failed = true;
                return result;
            }
            // Keys count from 1; the index moves to the first sync sample at or after this one.
            // Without stss every sample counts as a key frame.
            while (next_key < t.keys.size() && t.keys[next_key] < i + 1)
                ++next_key;
            const bool key = !t.has_keys || (next_key < t.keys.size() && t.keys[next_key] == i + 1);
            // Composition offsets of version 1 may be negative.
            const std::int64_t shown = std::int64_t(time) + (t.offsets_version == 1 ? std::int64_t(std::int32_t(o)) : std::int64_t(o));
            // A missing sample breaks the run until a key frame on the card resumes it, noting
            // when that frame is shown. Samples shown earlier are then left out until the next key
            // frame or a sample shown at or after it. A key frame shown at 6000, followed in
            // decode order by pictures shown at 4000 and 9000, drops the first and keeps the
            // second.
            if (!on_card) {
                broken = true;
            } else if (key && broken) {
                broken = false;
                resumed = true;
                resumed_at = shown;
            } else if (key || shown >= resumed_at) {
                resumed = false;
            }
            const bool keep = on_card && !broken && (!resumed || key || shown >= resumed_at);
            if (keep) {
                if (in_gap) {
                    // The gap ends at the decode time of the first sample kept after it.
                    index.gaps.emplace_back(to_ms(gap_from), to_ms(time));
                    in_gap = false;
                }
                flush_pending();
                new_durations.add(1, d);
                if (t.has_offsets)
                    new_offsets.add(1, o);
                if (t.has_keys && key)
                    keys.push_back(std::uint32_t(kept + 1));
                if (!t.uniform_size)
                    sizes.push_back(t.sizes[i]);
                ++kept;
                // Kept samples back to back in a chunk form one run, and a left-out sample closes
                // it. Sizes 100, 200, 300 at 1000 with the second dropped give chunks at 1000 and
                // 1300.
                if (run == 0)
                    run_at = at;
                ++run;
            } else {
                // The few pictures a key frame leads are shown around it:
                // no stretch of the recording is skipped for them.
                if (!in_gap && (broken || !on_card)) {
                    gap_from = time;
                    in_gap = true;
                }
                removed(d);
                if (on_card)
                    ++index.dropped_frames;
                else
                    ++index.missing_samples;
                if (run != 0)
                    keep_chunk(run_at, run, c.description);
                run = 0;
            }
            time += d;
            at += t.size_of(i);
        }
        if (run != 0)
            keep_chunk(run_at, run, c.description);
    }
    // Time removed after the last kept sample lengthens it, so the track lasts as long as
    // recorded.
    if (!video)
        flush_pending();
    else {
        flush_pending();
        if (in_gap)
            index.gaps.emplace_back(to_ms(gap_from), to_ms(time));
        std::uint64_t skipped = 0;
        for (const auto &g : index.gaps)
            skipped += g.second - g.first;
        // Recorded time less every gap, floored at zero: 10000 ms with gaps of 1200 and 800 ms
        // plays 8000.
        index.playable_ms = index.recorded_ms > skipped ? index.recorded_ms - skipped : 0;
    }
    if (kept == 0)
        return result;

    // Only stsd and the rebuilt tables go into the new stbl; ctts keeps its version so negative
    // offsets stay signed.
    Bytes new_stbl = copy(stsd);
    append(new_stbl, tables::stts(new_durations.runs()));
    if (t.has_offsets)
        append(new_stbl, tables::ctts(new_offsets.runs(), t.offsets_version));
    if (t.has_keys)
        append(new_stbl, tables::stss(keys));
    append(new_stbl, tables::stsc(stsc_runs));
    append(new_stbl, tables::stsz(t.uniform_size, std::uint32_t(kept), sizes));
    append(new_stbl, tables::chunk_offsets(chunk_offsets));

    const Bytes new_minf = replaced(minf, "stbl", box("stbl", new_stbl));
    Bytes new_mdia;
    for (const Box &b : children(mdia))
        append(new_mdia, b.is("minf") ? new_minf : b.is("mdhd") ? shortened(b, lead) : copy(b));
    Bytes new_trak;
    bool edited = false;
    // Times are converted from media to movie timescale: a lead of 90000 at 90000 with a movie
    // scale of 1000 waits 1000.
    const Bytes edits = lead == 0 ? Bytes{}
                                  : waiting_edits(trak, lead * movie_scale / scale, (total - lead) * movie_scale / scale);
    for (const Box &b : children(trak)) {
        if (b.is("edts")) {
            append(new_trak, lead == 0 ? copy(b) : edits);
            edited = true;
        } else if (b.is("mdia")) {
            // With no edts before mdia, the new edit list goes right before it; when lead is 0 it
            // is empty.
            if (!edited)
                append(new_trak, edits);
            edited = true;
            append(new_trak, box("mdia", new_mdia));
        } else {
            append(new_trak, copy(b));
        }
    }
    result.trak = box("trak", new_trak);
    return result;
}

}  // namespace

PlayableIndex playable_index(const unsigned char *moov, std::uint64_t size, const ChunkHeld &held)
{
    PlayableIndex index;
    // A null pointer, or bytes that are not one whole moov box, gives an empty index.
    const Box root = moov ? media::whole_box(moov, size) : Box{};
    if (!root || !root.is("moov"))
        return index;
    const std::uint32_t movie_scale = timescale_of(child(root, "mvhd"));
    if (movie_scale == 0)
        return index;
    Bytes payload;
    std::uint32_t number = 0;
    bool video_seen = false, any_kept = false;
    for (const Box &b : children(root)) {
        if (!b.is("trak")) {
            append(payload, copy(b));
            continue;
        }
        // Only the first video track is followed frame by frame and counted; a later one is cut
        // chunk by chunk like sound.
        const bool video = !video_seen && media::Track::parse_trak(b).kind() == media::TrackKind::Video;
        video_seen = video_seen || video;
        const TrackResult cut = cut_track(b, number++, video, movie_scale, held, index);
        // One failed track empties the whole result, its counts included.
        if (cut.failed)
            return PlayableIndex{};
        // A track that keeps no sample leaves the file, the video track
        // too: its sound alone is what the card still holds of it.
        if (video)
            index.picture_kept = !cut.trak.empty();
        any_kept = any_kept || !cut.trak.empty();
        append(payload, cut.trak);
    }
    // With no video track, or no sample kept in any track, the result is empty.
    if (!video_seen || !any_kept)
        return PlayableIndex{};
    index.moov = box("moov", payload);
    return index;
}
