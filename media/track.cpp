#include "media/track.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

TrackKind kind_of(const char *handler)
{
    if (std::memcmp(handler, "vide", 4) == 0)
        return TrackKind::Video;
    if (std::memcmp(handler, "soun", 4) == 0)
        return TrackKind::Audio;
    if (std::memcmp(handler, "tmcd", 4) == 0)
        return TrackKind::Timecode;
    if (std::memcmp(handler, "meta", 4) == 0 || std::memcmp(handler, "camm", 4) == 0
        || std::memcmp(handler, "gpmd", 4) == 0 || std::memcmp(handler, "data", 4) == 0
        || std::memcmp(handler, "text", 4) == 0 || std::memcmp(handler, "sbtl", 4) == 0)
        return TrackKind::Metadata;
    return TrackKind::Other;
}

// The handler type of an hdlr box: after version and flags and pre_defined
// (QuickTime's component type).
bool handler_of(const Box &hdlr, char *out)
{
    if (!hdlr || hdlr.payload_size() < 12)
        return false;
    std::memcpy(out, hdlr.payload() + 8, 4);
    return true;
}

}  // namespace

Track Track::parse_trak(const Box &trak)
{
    Track track;
    const Box mdia = child(trak, "mdia");
    handler_of(child(mdia, "hdlr"), track.m_handler);
    track.m_kind = kind_of(track.m_handler);
    // mdhd: version and flags, then (32 or 64-bit) times, then the timescale.
    const Box mdhd = child(mdia, "mdhd");
    if (mdhd && mdhd.payload_size() >= 24) {
        const bool wide = mdhd.payload()[0] == 1;
        if (!wide || mdhd.payload_size() >= 32)
            track.m_timescale = be32(mdhd.payload() + (wide ? 20 : 12));
    }
    const Box stbl = descend(mdia, {"minf", "stbl"});
    if (!stbl)
        return track;
    Box offsets = child(stbl, "stco");
    if (!offsets)
        offsets = child(stbl, "co64");
    track.m_chunks = read_chunk_table(offsets);
    if (const Box stsd = child(stbl, "stsd"))
        track.read_sample_entry(stsd);
    track.read_sample_sizes(stbl);
    if (const Box stsc = child(stbl, "stsc"))
        track.read_chunk_runs(stsc);
    track.m_has_samples = !track.m_runs.empty() && (track.m_uniform_size != 0 || track.m_sizes);
    return track;
}

Track Track::video_of(const unsigned char *moov, std::uint64_t size)
{
    // A copy cut short still gives the tracks it holds whole.
    const Box root = moov ? box_at(moov, EXTENT_UNKNOWN, size) : Box{};
    if (!root || !root.is("moov"))
        return Track{};
    Track video, first_with_chunks;
    bool have_first = false;
    each_child(root, [&](const Box &b) {
        if (!b.is("trak") || !b.whole())
            return false;
        Track t = parse_trak(b);
        if (t.kind() == TrackKind::Video && t.m_chunks.entries != 0) {
            video = std::move(t);
            return true;
        }
        if (!have_first && t.m_chunks.entries != 0) {
            first_with_chunks = std::move(t);
            have_first = true;
        }
        return false;
    });
    if (video.m_chunks.entries != 0)
        return video;
    // Not a video track's samples: nothing about them can be checked as video.
    first_with_chunks.m_has_samples = false;
    first_with_chunks.m_codec = VideoCodec::None;
    return first_with_chunks;
}

void Track::read_sample_sizes(const Box &stbl)
{
    // stsz: version and flags, uniform size, count, then one size each.
    // stz2: version and flags, 3 reserved bytes, field size, count, then
    // entries of 4, 8 or 16 bits.
    if (const Box stsz = child(stbl, "stsz")) {
        if (stsz.payload_size() < 12)
            return;
        m_uniform_size = be32(stsz.payload() + 4);
        m_sample_count = be32(stsz.payload() + 8);
        if (m_uniform_size == 0) {
            m_sizes = stsz.payload() + 12;
            m_size_bits = 32;
            m_sample_count = std::uint32_t(std::min<std::uint64_t>(m_sample_count, (stsz.payload_size() - 12) / 4));
        }
    } else if (const Box stz2 = child(stbl, "stz2")) {
        if (stz2.payload_size() < 12)
            return;
        const unsigned bits = stz2.payload()[7];
        if (bits != 4 && bits != 8 && bits != 16)
            return;
        m_size_bits = bits;
        m_sizes = stz2.payload() + 12;
        const std::uint64_t room = (stz2.payload_size() - 12) * 8 / bits;
        m_sample_count = std::uint32_t(std::min<std::uint64_t>(be32(stz2.payload() + 8), room));
    }
}

void Track::read_chunk_runs(const Box &stsc)
{
    // stsc: version and flags, count, then (first chunk, samples per chunk,
    // description) from chunk 1 on, first chunks increasing.
    if (stsc.payload_size() < 8)
        return;
    const std::uint64_t runs = std::min<std::uint64_t>(be32(stsc.payload() + 4), (stsc.payload_size() - 8) / 12);
    std::uint64_t sample = 0;
    for (std::uint64_t r = 0; r < runs; ++r) {
        const unsigned char *e = stsc.payload() + 8 + 12 * r;
        const std::uint32_t first_chunk = be32(e), per_chunk = be32(e + 4);
        if (first_chunk == 0 || (r == 0 && first_chunk != 1)) {
            m_runs.clear();
            return;
        }
        const std::uint32_t chunk = first_chunk - 1;
        if (!m_runs.empty()) {
            const Run &prev = m_runs.back();
            if (chunk <= prev.chunk) {
                m_runs.clear();
                return;
            }
            sample += std::uint64_t(chunk - prev.chunk) * prev.per_chunk;
        }
        if (sample > 0xFFFFFFFFu || per_chunk == 0) {
            m_known_chunks = chunk;  // from here on the tables tell nothing
            break;
        }
        m_runs.push_back(Run{chunk, std::uint32_t(sample), per_chunk});
    }
}

bool Track::chunk_samples(std::uint32_t j, std::uint32_t *first, std::uint32_t *count) const
{
    if (!m_has_samples || j >= m_known_chunks)
        return false;
    // The last run that begins at or before chunk j.
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), j,
                                     [](std::uint32_t c, const Run &r) { return c < r.chunk; });
    const Run &run = *(it - 1);
    const std::uint64_t at = run.sample + std::uint64_t(j - run.chunk) * run.per_chunk;
    if (at + run.per_chunk > m_sample_count)
        return false;
    *first = std::uint32_t(at);
    *count = run.per_chunk;
    return true;
}

std::uint32_t Track::sample_size(std::uint32_t i) const
{
    if (i >= m_sample_count)
        return 0;
    if (m_uniform_size != 0)
        return m_uniform_size;
    switch (m_size_bits) {
    case 4: {
        const unsigned char b = m_sizes[i / 2];
        return i % 2 == 0 ? b >> 4 : b & 0x0F;
    }
    case 8:
        return m_sizes[i];
    case 16:
        return be16(m_sizes + std::uint64_t(i) * 2);
    default:
        return be32(m_sizes + std::uint64_t(i) * 4);
    }
}

std::uint64_t Track::chunk_bytes(std::uint32_t j) const
{
    std::uint32_t first = 0, count = 0;
    if (!chunk_samples(j, &first, &count))
        return 0;
    if (m_uniform_size != 0)
        return std::uint64_t(m_uniform_size) * count;
    std::uint64_t bytes = 0;
    for (std::uint32_t i = first; i < first + count; ++i)
        bytes += sample_size(i);
    return bytes;
}

void Track::read_sample_entry(const Box &stsd)
{
    // stsd: version and flags, entry count, then the entries.
    if (stsd.payload_size() < 8 + 8)
        return;
    const Box entry = box_at(stsd.payload() + 8, stsd.payload_size() - 8, stsd.payload_size() - 8);
    if (!entry)
        return;
    std::memcpy(m_format, entry.type(), 4);
    const char *config = nullptr;
    if (entry.is("avc1") || entry.is("avc3")) {
        m_codec = VideoCodec::H264;
        config = "avcC";
    } else if (entry.is("hvc1") || entry.is("hev1")) {
        m_codec = VideoCodec::H265;
        config = "hvcC";
    }
    // A visual entry's fields take 78 bytes after its header, then its boxes.
    constexpr std::uint64_t VISUAL_FIELDS = 78;
    if (!config || entry.payload_size() < VISUAL_FIELDS)
        return;
    Box box;
    each_box(entry.payload() + VISUAL_FIELDS, entry.payload_size() - VISUAL_FIELDS,
             entry.payload_size() - VISUAL_FIELDS, [&](const Box &b) {
                 if (!b.is(config) || !b.whole())
                     return false;
                 box = b;
                 return true;
             });
    if (!box)
        return;
    if (m_codec == VideoCodec::H264)
        read_avcc(box.payload(), box.payload_size());
    else
        read_hvcc(box.payload(), box.payload_size());
}

// One set with a 16-bit length at p[*at]; false when it does not fit.
bool Track::add_parameter_set(const unsigned char *p, std::uint64_t len, std::uint64_t *at)
{
    if (len - *at < 2)
        return false;
    const std::uint16_t n = be16(p + *at);
    if (n == 0 || n > len - *at - 2)
        return false;
    m_parameter_sets.push_back(ParameterSet{p + *at + 2, n});
    *at += 2 + std::uint64_t(n);
    return true;
}

void Track::read_avcc(const unsigned char *p, std::uint64_t len)
{
    // Version, profile, compatibility, level, length size; then the
    // sequence sets (count in the low 5 bits) and the picture sets.
    if (len < 6 || (p[4] & 3) != 3)
        return;
    std::uint64_t at = 5;
    for (int group = 0; group < 2; ++group) {
        if (at >= len)
            return;
        const unsigned count = group == 0 ? p[at] & 0x1F : p[at];
        ++at;
        for (unsigned i = 0; i < count; ++i)
            if (!add_parameter_set(p, len, &at))
                return;
    }
}

void Track::read_hvcc(const unsigned char *p, std::uint64_t len)
{
    // 21 bytes of profile, level and format fields, then the length size
    // in the low 2 bits of byte 21 and the number of arrays; each array a
    // NAL type byte, a 16-bit count and its sets.
    constexpr std::uint64_t ARRAYS_AT = 23;
    if (len < ARRAYS_AT || (p[21] & 3) != 3)
        return;
    const unsigned arrays = p[22];
    std::uint64_t at = ARRAYS_AT;
    for (unsigned a = 0; a < arrays; ++a) {
        if (len - at < 3)
            return;
        const unsigned count = be16(p + at + 1);
        at += 3;
        for (unsigned i = 0; i < count; ++i)
            if (!add_parameter_set(p, len, &at))
                return;
    }
}

}  // namespace media
