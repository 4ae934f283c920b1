// The NAL units of a sample as MP4 stores them, for either codec: each unit
// behind a 4-byte big-endian length, then its header, H.264's one byte
// (forbidden bit, reference idc, type in 5 bits) or H.265's two (forbidden
// bit, type in 6 bits, layer id, temporal id + 1). Every walk over a
// sample's units goes through each_nal, so that what may stand in a sample
// is decided here once.
#pragma once

#include "media/box.h"
#include "media/video_codec.h"

#include <cstdint>

// One unit of a sample, offsets counted as the walk counts them.
struct NalUnit {
    std::uint64_t at = 0;    // its length field
    std::uint64_t size = 0;  // what the length says: header and payload
    unsigned type = 0;
    std::uint64_t payload() const { return at + 4; }  // its header's first byte
    std::uint64_t next() const { return at + 4 + size; }
};

// Why a walk over units ended, and where.
struct NalWalk {
    enum End : std::uint8_t {
        Whole,    // the last unit ends exactly at the end given
        Broken,   // no unit can stand at `at`: too little room, a length past the end, a bad header
        Unread,   // the bytes at `at` could not be had
        Stopped,  // the caller stopped at the unit at `at`
    };
    End end = Whole;
    std::uint64_t at = 0;
    bool whole() const { return end == Whole; }
};

// What a codec's NAL unit header says, as numbers: where the type lies,
// which field may not be zero, which types are coded slices, key pictures
// and the access-unit delimiter. Each codec states its own (video_syntax.h).
struct NalRules {
    unsigned header_bytes;    // 1 or 2
    unsigned type_shift;      // the type, from the header's first byte
    unsigned type_mask;
    unsigned nonzero_byte;    // a header byte whose `nonzero_mask` bits are never all zero
    unsigned nonzero_mask;
    unsigned slice_first, slice_last;
    unsigned key_first, key_last;
    unsigned delimiter;
};

class NalSyntax
{
public:
    explicit NalSyntax(const NalRules &rules) : m_rules(rules) {}
    // A track whose codec is not known is read as H.264.
    explicit NalSyntax(VideoCodec codec);

    unsigned header_bytes() const { return m_rules.header_bytes; }
    // Bytes a walk reads to judge a unit: its length and its header.
    unsigned lead_bytes() const { return 4 + header_bytes(); }
    // The unit's type, from the first byte of its header.
    unsigned type(unsigned char first) const { return (first >> m_rules.type_shift) & m_rules.type_mask; }
    // Whether a header can stand in a coded sample: the forbidden bit clear,
    // and not H.264's unspecified type 0 nor H.265's temporal id + 1 of 0.
    // `second` is read for two-byte headers only.
    bool header_valid(unsigned char first, unsigned char second) const
    {
        if ((first & 0x80) != 0)
            return false;
        return ((m_rules.nonzero_byte == 0 ? first : second) & m_rules.nonzero_mask) != 0;
    }
    // Coded slice data: H.264 types 1 to 5, H.265's VCL types 0 to 31.
    bool is_slice(unsigned type) const { return type >= m_rules.slice_first && type <= m_rules.slice_last; }
    // A picture that decodes on its own: H.264's IDR (5), H.265's IRAP
    // pictures (BLA, IDR, CRA: 16 to 21).
    bool is_key(unsigned type) const { return type >= m_rules.key_first && type <= m_rules.key_last; }
    // The access-unit delimiter an encoder may put first in a sample.
    bool is_delimiter(unsigned type) const { return type == m_rules.delimiter; }

    // Whether a unit stands at offset `at`, its lead_bytes() at `lead`, with
    // `room` bytes of its sample left from `at`: a length that holds the
    // header and ends within the room, and a valid header.
    bool unit_at(const unsigned char *lead, std::uint64_t at, std::uint64_t room, NalUnit *unit) const
    {
        if (room < lead_bytes())
            return false;
        const std::uint64_t n = media::be32(lead);
        if (n < header_bytes() || n > room - 4 || !header_valid(lead[4], header_bytes() == 2 ? lead[5] : 0))
            return false;
        unit->at = at;
        unit->size = n;
        unit->type = type(lead[4]);
        return true;
    }

    // Walks the units of [from, end), end being the sample's (or the
    // furthest a unit may reach). read(p, n) gives the n bytes at offset p,
    // or null; on_unit(const NalUnit &) returns false to stop there.
    template <typename Read, typename OnUnit>
    NalWalk each_nal(std::uint64_t from, std::uint64_t end, Read &&read, OnUnit &&on_unit) const
    {
        std::uint64_t p = from;
        while (p < end) {
            if (end - p < lead_bytes())
                return NalWalk{NalWalk::Broken, p};
            const unsigned char *lead = read(p, lead_bytes());
            if (!lead)
                return NalWalk{NalWalk::Unread, p};
            NalUnit unit;
            if (!unit_at(lead, p, end - p, &unit))
                return NalWalk{NalWalk::Broken, p};
            if (!on_unit(unit))
                return NalWalk{NalWalk::Stopped, p};
            p = unit.next();
        }
        return NalWalk{NalWalk::Whole, p};
    }

    // The same over `size` bytes in memory: one sample.
    template <typename OnUnit>
    NalWalk each_nal(const unsigned char *bytes, std::uint64_t size, OnUnit &&on_unit) const
    {
        return each_nal(
            0, size, [bytes](std::uint64_t p, unsigned) { return bytes + p; }, on_unit);
    }

private:
    NalRules m_rules;
};
