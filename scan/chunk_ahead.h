// The reading pass's reads, one chunk ahead: while the pass tests the steps
// of a chunk, the next one is read on a thread of its own into a buffer of
// its own. On a card reader the pass then takes the time to read the card,
// not that and the time to test every chunk after it.
//
// What a read could not read is told to the pass's unreadable map when the
// pass takes the chunk, so that a session saved before then does not hold
// areas past where it says the pass stands; nothing of a read that found the
// source gone is told.
#pragma once

#include "scan/byte_source.h"

#include <cstdint>
#include <future>
#include <vector>

class ChunkAhead
{
public:
    ChunkAhead(ByteSource &source, std::uint64_t end, UnreadableMap &unreadable);
    ~ChunkAhead();  // waits for a read under way
    ChunkAhead(const ChunkAhead &) = delete;
    ChunkAhead &operator=(const ChunkAhead &) = delete;

    // Begins reading `len` bytes at `pos`, the chunk after the last one.
    void start(std::uint64_t pos, std::uint64_t len);

    struct Taken {
        ReadOutcome got;
        bool gone;       // the source stopped answering during the read
        bool cancelled;  // scan_flag was 0 when the read ended
    };
    // Waits for the read begun last and copies its bytes into `buf`.
    Taken take(unsigned char *buf);

private:
    ByteSource &m_source;
    std::uint64_t m_end;
    UnreadableMap &m_unreadable;
    UnreadableMap m_lost;  // of the read under way
    SkippingReader m_reader{m_lost};
    std::vector<unsigned char> m_buf;
    std::uint64_t m_len = 0;
    std::future<void> m_read;
    Taken m_taken{};
};
