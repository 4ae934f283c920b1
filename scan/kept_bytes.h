// What the plans read first of every recording, kept from the reading
// pass's buffer so that planning does not read the card for it again: the
// first bytes of each recording's start, and for each moov box the card's
// 32 KiB units holding the last video chunk before it, where a recording
// written whole puts that chunk (right before its box, after its other
// tracks' last samples). On a card of many short recordings these are
// most of what the plans would read.
#pragma once

#include "scan/cut_box_rests.h"

#include <cstdint>
#include <map>
#include <vector>

// What a plan reads first of a recording's start: its ftyp box and the
// first chunk's leading bytes lie in it for every camera file seen; a file
// whose first chunk lies further reads on from the card.
constexpr std::uint64_t START_PROBE_BYTES = 4096;
// A last video chunk longer than this is read from the card when its plan
// checks it: long recordings have few of them.
constexpr std::uint64_t LAST_CHUNK_KEPT_MOST = 1u * 1024 * 1024;
// Bytes kept at once. Past it further bytes are left to be read from the
// card (and counted): a card of 2,600 recordings keeps about 100 MB.
constexpr std::uint64_t KEPT_BYTES_CEILING = 128u * 1024 * 1024;

class KeptBytes
{
public:
    explicit KeptBytes(std::uint64_t ceiling = KEPT_BYTES_CEILING);

    // From the reading pass, after the steps of a chunk were tested and the
    // card map was fed its bytes; the card ends at `end`. Nothing of an
    // area the pass could not read is kept: reading it again tells the plan
    // so.
    void take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len, std::uint64_t end);

    // Copies [pos, pos + len) into `out` when it is kept whole.
    bool read(std::uint64_t pos, unsigned char *out, std::uint64_t len) const;

    // The rests of cut moov boxes the pass found, for the plans' mend.
    const CutBoxRests &rests() const { return m_rests; }

    // Lets the bytes go once the plans are made.
    void clear()
    {
        m_rests.clear();
        m_ranges.clear();
        m_tail = {};
        m_bytes = 0;
    }

    std::uint64_t bytes() const { return m_bytes; }
    // Bytes not kept at the ceiling.
    std::uint64_t left_out() const { return m_left_out; }

private:
    void keep(std::uint64_t from, std::uint64_t to, const unsigned char *buf, std::uint64_t chunk_start,
              std::uint64_t chunk_end);
    void take_boxes(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t chunk_end);

    std::uint64_t m_ceiling;
    std::uint32_t m_starts_seen = 0, m_qts_seen = 0;
    std::size_t m_boxes_seen = 0;
    std::map<std::uint64_t, std::vector<unsigned char>> m_ranges;  // by card position, apart
    std::uint64_t m_bytes = 0, m_left_out = 0;
    // The end of the chunk before, for a last chunk that lies across two.
    std::vector<unsigned char> m_tail;
    std::uint64_t m_tail_at = 0;
    CutBoxRests m_rests;
};
