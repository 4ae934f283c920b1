// A video's plan read as the file the recovery would write from it, at any
// offset, straight from the card: what a player is given to play a found
// video whole without copying it first. Plans without an index (raw
// streams) have no such layout.
#pragma once

#include "rebuild/video_plan.h"
#include "scan/byte_source.h"

#include <cstdint>
#include <memory>
#include <vector>

class PlanBytes
{
public:
    // Takes what it needs of `plan` at once (the scan may go on adding
    // plans); `source` ends at `end` and must outlive this.
    PlanBytes(const VideoPlan &plan, ByteSource &source, std::uint64_t end);
    // The same over the scan source, opened read-only for this alone; null
    // when it cannot be opened.
    static std::unique_ptr<PlanBytes> from_card(const VideoPlan &plan);

    // False for a plan that makes no MP4 file (an error or no index).
    bool playable() const { return m_playable; }
    std::uint64_t size() const { return m_size; }
    // Up to `len` bytes of the file from `offset` into `dest`; the number
    // given, 0 at the end. Bytes the card cannot give read as zeros.
    std::uint64_t read(std::uint64_t offset, unsigned char *dest, std::uint64_t len);

private:
    enum class From { Card, Memory, Zeros };
    struct Piece {
        std::uint64_t at;      // in the file
        std::uint64_t length;
        From from;
        std::uint64_t where;   // card position, or offset into m_memory
    };
    void add(std::uint64_t &cursor, std::uint64_t length, From from, std::uint64_t where);
    void add_bytes(std::uint64_t &cursor, const unsigned char *data, std::uint64_t length);

    std::unique_ptr<FileSource> m_own_source;
    ByteSource &m_source;
    std::uint64_t m_end;
    bool m_playable = false;
    std::uint64_t m_size = 0;
    std::vector<Piece> m_pieces;          // in file order, end to end
    std::vector<unsigned char> m_memory;  // the mdat header and the moov box
};
