/*
 * Reads the timing of a whole file's first video track: its sample entry type, width and height,
 * parameter sets, and for each sample its offset, size, decode time, composition offset and sync
 * flag. read_timed_track finds the first trak whose handler is "vide" and reads its first stsd
 * entry, then read_tables fills the samples from stsz, stsc, stco or co64, stts, ctts and stss.
 * Tables that disagree leave the sample list empty, but the entry fields already read stay.
 * presentation_order then maps each sample, by table index, to its rank in presentation time. Span
 * wraps an mp4::Box payload, and a null pointer in it means no box, so lookups can be chained
 * without checks in between.
 */
#include "support/mp4_timing.h"

#include "support/mp4_track.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

using mp4::be;

// A box's payload, or none (data null).
struct Span {
    const unsigned char *data = nullptr;
    std::uint64_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

Span payload_of(const mp4::Box &box)
{
    // An absent Box (size 0) becomes a null Span, so every later lookup made on it fails at
    // child's null check.
    return box ? Span{box.payload(), box.payload_size()} : Span{};
}

// The first child of `type` in `parent`, skipping `skip` bytes of the
// parent's own fields first.
Span child(Span parent, const char *type, std::uint64_t skip = 0)
{
    // A null parent, or one shorter than the fields to skip, yields no child; path() therefore
    // carries a missing box through all of its remaining steps.
    if (!parent || parent.size < skip)
        return {};
    return payload_of(mp4::first_box(parent.data + skip, parent.size - skip, type));
}

Span path(Span box, std::initializer_list<const char *> types)
{
    for (const char *type : types)
        box = child(box, type);
    return box;
}

// Each box of `type` directly inside `parent`, until on_box returns true.
template <typename OnBox>
void each(Span parent, const char *type, OnBox &&on_box)
{
    // The walk stops at the first box for which the callback returns true, and boxes of other
    // types never reach on_box.
    if (parent)
        mp4::each_box(parent.data, parent.size, [&](const mp4::Box &b) { return b.is(type) && on_box(payload_of(b)); });
}

// Parameter sets: avcC lists its sequence then picture sets, each with a
// 2-byte length; hvcC lists arrays of units of one type each.
void read_parameter_sets(Span config, bool hevc, std::vector<QByteArray> *sets)
{
    // `at` is the read position in the config payload; take() reads one unit with a 2-byte length
    // there and moves past it, refusing when the length field or the unit would run past the
    // payload.
    std::uint64_t at = 0;
    auto take = [&]() {
        // Subtracting `at` from the size rather than adding to `at` keeps the bound from
        // overflowing, since `at` never passes the size.
        if (config.size - at < 2)
            return false;
        const std::uint64_t len = be(config.data + at, 2);
        if (config.size - at - 2 < len)
            return false;
        sets->push_back(QByteArray(reinterpret_cast<const char *>(config.data + at + 2), int(len)));
        at += 2 + len;
        return true;
    };
    if (!hevc) {
        if (config.size < 6)
            return;
        // The count of sequence sets is the low 5 bits of byte 5 (0xE1 gives 1), and the sets
        // start at byte 6.
        at = 6;
        for (unsigned i = 0, n = config.data[5] & 0x1F; i < n; ++i)
            if (!take())
                return;
        if (config.size - at < 1)
            return;
        // The count of picture sets is a whole byte that follows the sequence sets; a unit that
        // does not fit stops reading, but the sets already taken stay.
        const unsigned n = config.data[at++];
        for (unsigned i = 0; i < n; ++i)
            if (!take())
                return;
        return;
    }
    if (config.size < 23)
        return;
    // In hvcC the number of arrays is byte 22, and the arrays start at byte 23.
    at = 23;
    for (unsigned a = 0, arrays = config.data[22]; a < arrays; ++a) {
        if (config.size - at < 3)
            return;
        // Each array is a type byte, which is skipped, then a 2-byte unit count at +1.
        const unsigned n = unsigned(be(config.data + at + 1, 2));
        at += 3;
        for (unsigned i = 0; i < n; ++i)
            if (!take())
                return;
    }
}

// A full box's entries: version and flags, count, then `width`-byte
// entries, the count cut to what the box holds.
std::uint64_t entries(Span box, std::uint64_t width, std::uint64_t skip = 0)
{
    if (!box || box.size < 8 + skip)
        return 0;
    // The count sits 4 bytes past the skipped fields and is cut to the whole entries left.
    // Example: a 24-byte stco payload with count 10 and width 4 gives min(10, (24 - 8) / 4) = 4.
    return std::min<std::uint64_t>(be(box.data + 4 + skip, 4), (box.size - 8 - skip) / width);
}

bool read_tables(Span stbl, TimedTrack *track)
{
    const Span stsz = child(stbl, "stsz"), stsc = child(stbl, "stsc"), stts = child(stbl, "stts");
    Span stco = child(stbl, "stco");
    int offset_width = 4;
    // Without stco, the 64-bit offsets of co64 are used.
    if (!stco) {
        stco = child(stbl, "co64");
        offset_width = 8;
    }
    // stsz must hold its 12 bytes of version and flags, uniform size and count.
    if (!stsz || stsz.size < 12 || !stsc || !stco || !stts)
        return false;

    // Sizes, then each chunk's samples placed one after another.
    const std::uint32_t uniform = std::uint32_t(be(stsz.data + 4, 4));
    // A non-zero uniform size means there is no per-sample table, so the count is taken as
    // written; otherwise it is cut to the 4-byte entries present after the uniform field.
    const std::uint64_t count = uniform != 0 ? be(stsz.data + 8, 4) : entries(stsz, 4, 4);
    const std::uint64_t runs = entries(stsc, 12), chunks = entries(stco, offset_width);
    std::uint64_t run = 0, sample = 0;
    for (std::uint64_t j = 0; j < chunks && sample < count; ++j) {
        // Moves on to the last stsc run whose first chunk, numbered from 1, is at most j + 1.
        // Example: with runs starting at chunks 1 and 3, j = 0 and 1 use run 0, and run 1 applies
        // from j = 2.
        while (run + 1 < runs && be(stsc.data + 8 + 12 * (run + 1), 4) <= j + 1)
            ++run;
        // With no runs there is no samples-per-chunk value to read, so the tables are refused.
        if (runs == 0)
            return false;
        std::uint64_t at = be(stco.data + 8 + offset_width * j, offset_width);
        // A chunk's samples lie back to back from its offset, and each size moves `at` on; the
        // loop ends once `count` samples are placed.
        for (std::uint64_t i = be(stsc.data + 12 + 12 * run, 4); i > 0 && sample < count; --i, ++sample) {
            TimedSample s;
            s.offset = at;
            s.size = uniform != 0 ? uniform : std::uint32_t(be(stsz.data + 12 + 4 * sample, 4));
            at += s.size;
            track->samples.push_back(s);
        }
    }
    // If the chunks run out before every counted sample is placed, the whole read fails.
    if (track->samples.size() != count)
        return false;

    // stts: (count, delta); ctts: (count, offset), signed in version 1 and
    // as ffmpeg writes it in version 0 too.
    std::uint64_t i = 0;
    // Decode times add up each entry's delta from 0: entries (2, 1000) and (1, 500) give the times
    // 0, 1000 and 2000.
    std::int64_t time = 0;
    for (std::uint64_t e = 0, n = entries(stts, 8); e < n; ++e)
        for (std::uint64_t k = be(stts.data + 8 + 8 * e, 4); k > 0 && i < count; --k, ++i) {
            track->samples[i].decode_time = time;
            time += std::int64_t(be(stts.data + 12 + 8 * e, 4));
        }
    // An stts that covers fewer samples than the count fails the read; entries beyond the count
    // are ignored.
    if (i != count)
        return false;
    // The offset is read as 32 bits and cast to signed whatever the box's version, so 0xFFFFFC18
    // becomes -1000; ctts must also cover every sample.
    if (const Span ctts = child(stbl, "ctts")) {
        i = 0;
        for (std::uint64_t e = 0, n = entries(ctts, 8); e < n; ++e)
            for (std::uint64_t k = be(ctts.data + 8 + 8 * e, 4); k > 0 && i < count; --k, ++i)
                track->samples[i].composition_offset = std::int32_t(std::uint32_t(be(ctts.data + 12 + 8 * e, 4)));
        if (i != count)
            return false;
    }
    // With stss present, every sample is first cleared and then only the listed numbers, counted
    // from 1, are marked; a number of 0 or past the count fails the read.
    if (const Span stss = child(stbl, "stss")) {
        for (auto &s : track->samples)
            s.sync = false;
        for (std::uint64_t e = 0, n = entries(stss, 4); e < n; ++e) {
            const std::uint64_t number = be(stss.data + 8 + 4 * e, 4);
            if (number == 0 || number > count)
                return false;
            track->samples[number - 1].sync = true;
        }
    }
    return true;
}

}  // namespace

TimedTrack read_timed_track(const QByteArray &file)
{
    TimedTrack track;
    // The whole file is the parent, so moov is searched for among the top-level boxes.
    const Span moov = child(Span{reinterpret_cast<const unsigned char *>(file.constData()), std::uint64_t(file.size())},
                            "moov");
    Span stbl;
    // Stops at the first trak whose handler is "vide". stbl stays null when there is none or the
    // path is missing, and then the stsd lookup below finds nothing.
    each(moov, "trak", [&](Span trak) {
        // hdlr: version and flags, pre_defined, then the handler type.
        const Span hdlr = path(trak, {"mdia", "hdlr"});
        if (!hdlr || hdlr.size < 12 || std::memcmp(hdlr.data + 8, "vide", 4) != 0)
            return false;
        stbl = path(trak, {"mdia", "minf", "stbl"});
        return true;
    });
    // stsd: version and flags, count, then the first entry: a visual sample
    // entry of 78 bytes before its child boxes, width and height at 24.
    const Span stsd = child(stbl, "stsd");
    // Width and height can be read only if stsd has 8 bytes of header, 8 of entry header and 78 of
    // visual fields.
    if (!stsd || stsd.size < 8 + 8 + 78)
        return track;
    const unsigned char *entry = stsd.data + 8;
    const std::uint64_t entry_size = be(entry, 4);
    // The entry must hold its visual fields and fit inside stsd after stsd's 8-byte header.
    if (entry_size < 8 + 78 || entry_size > stsd.size - 8)
        return track;
    std::memcpy(track.sample_entry, entry + 4, 4);
    // Offsets count from the entry's payload, past its size and type: width is at 24 and height at
    // 26, 16 bits each.
    track.width = std::uint32_t(be(entry + 8 + 24, 2));
    track.height = std::uint32_t(be(entry + 8 + 26, 2));
    const Span visual{entry + 8, entry_size - 8};
    // hvc1 and hev1 look for hvcC past the 78 visual bytes; any other entry type looks for avcC.
    const bool hevc = std::memcmp(entry + 4, "hvc1", 4) == 0 || std::memcmp(entry + 4, "hev1", 4) == 0;
    read_parameter_sets(child(visual, hevc ? "hvcC" : "avcC", 78), hevc, &track.parameter_sets);
    // When the tables fail, the samples are cleared, but the entry type, size and parameter sets
    // already read are kept.
    if (!read_tables(stbl, &track))
        track.samples.clear();
    return track;
}

// Sorts the sample indices by decode time plus composition offset, stably so that equal times keep
// table order, then inverts the result so that order[i] is sample i's rank. Example: decode times
// 0, 1, 2 with offsets 2, 0, 0 give times 2, 1, 2, so by_time is 1, 0, 2 and order is 1, 0, 2.
std::vector<std::uint32_t> presentation_order(const TimedTrack &track)
{
    const auto &s = track.samples;
    std::vector<std::uint32_t> by_time(s.size());
    std::iota(by_time.begin(), by_time.end(), 0u);
    std::stable_sort(by_time.begin(), by_time.end(), [&](std::uint32_t a, std::uint32_t b) {
        return s[a].decode_time + s[a].composition_offset < s[b].decode_time + s[b].composition_offset;
    });
    std::vector<std::uint32_t> order(s.size());
    for (std::uint32_t k = 0; k < by_time.size(); ++k)
        order[by_time[k]] = k;
    return order;
}
