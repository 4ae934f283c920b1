/*
 * Reads the tracks of a moov box with the mp4 box walker. Each trak gives its handler, its first
 * sample entry type, its chunk offsets, and samples laid out chunk by chunk by stsc over the sizes
 * from stsz or stz2. first_box, child and path narrow a byte range down to one box. read_tracks
 * walks the direct children of the moov box, and read_video_track and track_of pick one track by
 * its handler. Each table is cut to what its box holds, and samples stop at the first chunk where
 * stsc and the sizes disagree, while the chunk offsets stay as read.
 */
#include "support/mp4_track.h"
#include "support/sample_compare.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mp4 {

Box first_box(const unsigned char *begin, std::uint64_t len, const char *type)
{
    Box found;
    // Returning true ends the walk at the first match; when nothing matches, `found` stays the
    // empty box.
    each_box(begin, len, [&](const Box &b) {
        if (!b.is(type))
            return false;
        found = b;
        return true;
    });
    return found;
}

Box child(const Box &parent, const char *type, std::uint64_t skip)
{
    // The size check comes first because a missing box's payload_size would be 0 minus its header,
    // which wraps around.
    if (parent.size == 0 || parent.payload_size() < skip)
        return Box{};
    return first_box(parent.payload() + skip, parent.payload_size() - skip, type);
}

Box path(Box box, std::initializer_list<const char *> types)
{
    for (const char *type : types)
        box = child(box, type);
    return box;
}

}  // namespace mp4

namespace {

using mp4::be;
using mp4::Box;
using mp4::child;
using mp4::path;

// hdlr: version and flags, pre_defined (QuickTime: the component type),
// then the handler type; all four zero bytes when there is none.
void read_handler(const Box &trak, char handler[5])
{
    const Box hdlr = path(trak, {"mdia", "hdlr"});
    // A missing or short hdlr leaves `handler` as the caller zeroed it.
    if (hdlr.size != 0 && hdlr.payload_size() >= 12)
        std::memcpy(handler, hdlr.payload() + 8, 4);
}

// stco or co64: version and flags, count, then 4- or 8-byte offsets.
std::vector<std::uint64_t> chunk_offsets(const Box &stbl)
{
    std::vector<std::uint64_t> offsets;
    Box table = child(stbl, "stco");
    int width = 4;
    if (table.size == 0) {
        table = child(stbl, "co64");
        width = 8;
    }
    if (table.size == 0 || table.payload_size() < 8)
        return offsets;
    // The count is cut to the whole entries present: a 24-byte payload with count 100 and width 8
    // gives (24 - 8) / 8 = 2 offsets.
    const std::uint64_t n = std::min<std::uint64_t>(be(table.payload() + 4, 4), (table.payload_size() - 8) / width);
    for (std::uint64_t j = 0; j < n; ++j)
        offsets.push_back(be(table.payload() + 8 + j * width, width));
    return offsets;
}

// The sizes of the samples from "stsz" (version and flags, uniform size,
// count, then 4 bytes each unless uniform) or "stz2" (version and flags,
// 3 reserved bytes, field size 4, 8 or 16, count, then the packed sizes).
std::vector<std::uint32_t> sample_sizes(const Box &stbl)
{
    std::vector<std::uint32_t> sizes;
    const Box stsz = child(stbl, "stsz");
    // stsz is used when present with its 12-byte header; stz2 is read only otherwise.
    if (stsz.size != 0 && stsz.payload_size() >= 12) {
        const std::uint32_t uniform = std::uint32_t(be(stsz.payload() + 4, 4));
        std::uint64_t count = be(stsz.payload() + 8, 4);
        if (uniform != 0) {
            // Bounded as the table would be were every size written out.
            sizes.assign(std::min<std::uint64_t>(count, std::uint64_t(1) << 22), uniform);
            return sizes;
        }
        // Without a uniform size, the sizes are 4-byte entries after the 12 header bytes, as many
        // as fit.
        count = std::min<std::uint64_t>(count, (stsz.payload_size() - 12) / 4);
        for (std::uint64_t i = 0; i < count; ++i)
            sizes.push_back(std::uint32_t(be(stsz.payload() + 12 + 4 * i, 4)));
        return sizes;
    }
    const Box stz2 = child(stbl, "stz2");
    if (stz2.size == 0 || stz2.payload_size() < 12)
        return sizes;
    // The field size is byte 7, after 4 bytes of version and flags and 3 reserved bytes.
    const unsigned field = stz2.payload()[7];
    if (field != 4 && field != 8 && field != 16)
        return sizes;
    // The count is cut to the bits present divided by the field width: 10 bytes of table at field
    // size 4 hold 20 sizes.
    const std::uint64_t count =
        std::min<std::uint64_t>(be(stz2.payload() + 8, 4), (stz2.payload_size() - 12) * 8 / field);
    const unsigned char *table = stz2.payload() + 12;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (field == 4)
            sizes.push_back(i % 2 == 0 ? table[i / 2] >> 4 : table[i / 2] & 0x0F);
        else
            sizes.push_back(std::uint32_t(be(table + i * field / 8, int(field / 8))));
    }
    return sizes;
}

void read_samples(const Box &stbl, Mp4Track *track)
{
    // stsc: version and flags, count, then (first chunk from 1, samples per
    // chunk, description).
    const Box stsc = child(stbl, "stsc");
    if (stsc.size == 0 || stsc.payload_size() < 8)
        return;
    const std::vector<std::uint32_t> sizes = sample_sizes(stbl);
    // The runs are cut to the 12-byte entries present.
    const std::uint64_t runs = std::min<std::uint64_t>(be(stsc.payload() + 4, 4), (stsc.payload_size() - 8) / 12);
    const std::uint64_t count = sizes.size();
    auto first_chunk = [&](std::uint64_t r) { return be(stsc.payload() + 8 + 12 * r, 4); };
    auto per_chunk = [&](std::uint64_t r) { return be(stsc.payload() + 12 + 12 * r, 4); };
    // Runs begin at chunk 1 and go up; tables that say otherwise tell nothing.
    if (runs == 0 || first_chunk(0) != 1)
        return;
    for (std::uint64_t r = 1; r < runs; ++r)
        if (first_chunk(r) <= first_chunk(r - 1))
            return;

    std::uint64_t run = 0, sample = 0;
    for (std::uint32_t j = 0; j < track->chunks.size(); ++j) {
        // Moves to the last run that starts at or before chunk number j + 1, because stsc numbers
        // chunks from 1.
        while (run + 1 < runs && first_chunk(run + 1) <= j + std::uint64_t(1))
            ++run;
        const std::uint64_t n = per_chunk(run);
        // A run of zero samples, or one that needs more sizes than exist, ends the samples here;
        // the samples already placed stay, and later chunks get none.
        if (n == 0 || sample + n > count)
            return;
        std::uint64_t at = track->chunks[j];
        for (std::uint64_t i = 0; i < n; ++i, ++sample) {
            // Samples lie back to back from the chunk's offset: a chunk at 1000 with sizes 200 and
            // 300 gives samples at 1000 and 1200.
            track->samples.push_back(TrackSample{at, sizes[sample], j});
            at += sizes[sample];
        }
    }
}

Mp4Track read_track(const Box &trak)
{
    Mp4Track track;
    // The handler is read before stbl is checked, so a track without stbl still gives its kind,
    // with no chunks or samples.
    read_handler(trak, track.handler);
    const Box stbl = path(trak, {"mdia", "minf", "stbl"});
    if (stbl.size == 0)
        return track;
    // stsd: version and flags, count, then the first entry's size and type.
    const Box stsd = child(stbl, "stsd");
    // stsd needs 16 bytes: version and flags plus count take 8, then the first entry's size, with
    // its type at 12.
    if (stsd.size != 0 && stsd.payload_size() >= 16)
        std::memcpy(track.sample_entry, stsd.payload() + 12, 4);
    track.chunks = chunk_offsets(stbl);
    read_samples(stbl, &track);
    return track;
}

// The moov box that `moov` begins with, or none.
Box moov_box(const QByteArray &moov)
{
    // Only the buffer's first box counts, because the callback stops the walk at once; any first
    // box that is not moov gives none.
    Box root;
    mp4::each_box(reinterpret_cast<const unsigned char *>(moov.constData()), std::uint64_t(moov.size()),
               [&](const Box &b) {
                   root = b;
                   return true;
               });
    return root.is("moov") ? root : Box{};
}

}  // namespace

std::vector<Mp4Track> read_tracks(const QByteArray &moov)
{
    std::vector<Mp4Track> tracks;
    const Box root = moov_box(moov);
    if (root.size == 0)
        return tracks;
    // Returning false keeps the walk going over every direct child, so each trak is read in order.
    mp4::each_box(root.payload(), root.payload_size(), [&](const Box &b) {
        if (b.is("trak"))
            tracks.push_back(read_track(b));
        return false;
    });
    return tracks;
}

Mp4Track read_video_track(const QByteArray &moov)
{
    // read_tracks returns a temporary that lives for the loop, so the matching track can be moved
    // out of it.
    for (Mp4Track &t : read_tracks(moov))
        if (std::memcmp(t.handler, "vide", 4) == 0)
            return std::move(t);
    return {};
}

bool find_top_box(const QByteArray &file, const char type[4], std::uint64_t *at, std::uint64_t *size)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(file.constData());
    bool found = false;
    // The offset is the box's distance from the file's start, and the size includes the box's
    // header.
    mp4::each_box(begin, std::uint64_t(file.size()), [&](const Box &b) {
        if (!b.is(type))
            return false;
        *at = std::uint64_t(b.at - begin);
        *size = b.size;
        found = true;
        return true;
    });
    return found;
}

Mp4Track track_of(const QByteArray &file, const char *handler)
{
    // The handler is compared as a string up to its zero fifth byte, so a track matches only when
    // its four handler bytes equal `handler`.
    for (const Mp4Track &t : read_tracks(moov_of(file)))
        if (QByteArray(t.handler) == handler)
            return t;
    return Mp4Track{};
}
