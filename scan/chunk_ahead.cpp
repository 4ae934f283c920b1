/*
 * Reads each chunk on a thread of its own into the object's buffer; take waits for that read,
 * copies the bytes out, and passes the read's unreadable areas to the pass's map unless the source
 * went gone during it.
 */
#include "scan/chunk_ahead.h"

#include "scan/scan_tables.h"

#include <cstring>

ChunkAhead::ChunkAhead(ByteSource &source, std::uint64_t end, UnreadableMap &unreadable)
    : m_source(source), m_end(end), m_unreadable(unreadable)
{
}

ChunkAhead::~ChunkAhead()
{
    if (m_read.valid())
        m_read.wait();
}

void ChunkAhead::start(std::uint64_t pos, std::uint64_t len)
{
    // One read at a time: a read under way must end before its buffer is resized or refilled.
    if (m_read.valid())
        m_read.wait();
    if (m_buf.size() < len)
        m_buf.resize(len);
    m_len = len;
    m_read = std::async(std::launch::async, [this, pos, len] {
        m_taken.got = m_reader.read(m_source, pos, m_buf.data(), len, m_end);
        m_taken.gone = m_source.gone();
        m_taken.cancelled = scan_flag == 0;
    });
}

ChunkAhead::Taken ChunkAhead::take(unsigned char *buf)
{
    // Rethrows anything the read threw; take needs a start since the last take.
    m_read.get();
    std::memcpy(buf, m_buf.data(), m_len);
    if (!m_taken.gone)
        for (const CardArea &a : m_lost.areas())
            m_unreadable.add(a.at, a.length);
    m_lost.clear();
    return m_taken;
}
