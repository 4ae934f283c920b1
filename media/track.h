// One track of a copied moov box, of any kind a camera writes: its handler,
// its first sample description, its chunk offsets and, where the box gives
// them, how many samples each chunk holds and how large each sample is
// (stsc; stsz or stz2). A video track also gives its codec and parameter
// sets. Every box is bounded by its parent and by the copy; a table that
// claims more than it holds is cut.
#pragma once

#include "media/box.h"
#include "media/chunk_table.h"
#include "media/video_codec.h"

#include <cstdint>
#include <vector>

namespace media {

enum class TrackKind : std::uint8_t {
    Video,     // "vide"
    Audio,     // "soun"
    Timecode,  // "tmcd"
    Metadata,  // "meta", "camm", "gpmd" and other timed data
    Other,
};

class Track
{
public:
    // The track of a trak box held whole.
    static Track parse_trak(const Box &trak);
    // The first track whose handler is "vide" in the `size` bytes of a moov
    // box; without one, the first track with a chunk table.
    static Track video_of(const unsigned char *moov, std::uint64_t size);

    TrackKind kind() const { return m_kind; }
    // The handler type and the first sample description's format, as four
    // characters ("vide", "avc1"; "soun", "sowt"; ...), zeros when absent.
    const char *handler() const { return m_handler; }
    const char *format() const { return m_format; }
    std::uint32_t timescale() const { return m_timescale; }

    const ChunkTable &chunks() const { return m_chunks; }
    // From the first sample description: avc1/avc3 or hvc1/hev1; None when
    // the track names neither.
    VideoCodec codec() const { return m_codec; }
    // Whether stsc and the sample sizes were read, so that the samples of a
    // chunk can be told.
    bool has_samples() const { return m_has_samples; }

    // Samples of chunk j: the first one's index and their count. False when
    // the tables do not tell.
    bool chunk_samples(std::uint32_t j, std::uint32_t *first, std::uint32_t *count) const;
    // Size of sample i, or 0 when the table does not hold it.
    std::uint32_t sample_size(std::uint32_t i) const;
    std::uint32_t sample_count() const { return m_sample_count; }
    // Bytes of chunk j, its samples' sizes added up; 0 when the tables do not tell.
    std::uint64_t chunk_bytes(std::uint32_t j) const;

    // The parameter sets of a video track's first sample description, in
    // the order they stand ("avcC": sequence, picture; "hvcC": video,
    // sequence, picture, and the SEI it may carry), pointing into the copy.
    struct ParameterSet {
        const unsigned char *bytes;
        std::uint16_t size;
    };
    const std::vector<ParameterSet> &parameter_sets() const { return m_parameter_sets; }

private:
    TrackKind m_kind = TrackKind::Other;
    char m_handler[5] = {};
    char m_format[5] = {};
    std::uint32_t m_timescale = 0;
    ChunkTable m_chunks;
    VideoCodec m_codec = VideoCodec::None;
    bool m_has_samples = false;
    // stsc, as (first chunk, first sample, samples per chunk), chunks and
    // samples counted from 0.
    struct Run {
        std::uint32_t chunk;
        std::uint32_t sample;
        std::uint32_t per_chunk;
    };
    std::vector<Run> m_runs;
    std::uint32_t m_known_chunks = 0xFFFFFFFFu;
    std::uint32_t m_uniform_size = 0;
    const unsigned char *m_sizes = nullptr;  // stsz entries, or stz2's
    unsigned m_size_bits = 32;               // bits per entry: 32 (stsz), 4, 8 or 16 (stz2)
    std::uint32_t m_sample_count = 0;
    std::vector<ParameterSet> m_parameter_sets;

    void read_sample_sizes(const Box &stbl);
    void read_chunk_runs(const Box &stsc);
    void read_sample_entry(const Box &stsd);
    void read_avcc(const unsigned char *p, std::uint64_t len);
    void read_hvcc(const unsigned char *p, std::uint64_t len);
    bool add_parameter_set(const unsigned char *p, std::uint64_t len, std::uint64_t *at);
};

}  // namespace media
