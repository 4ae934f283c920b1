/*
 * Encodes and decodes a session file's fields: fixed-width integers little-endian, variable-length
 * integers 7 bits a byte, signed steps between positions, and byte strings and texts prefixed with
 * a 64-bit length. The writer only appends to its buffer. The reader moves a pointer and a count
 * of bytes left, and every read first asks take(), so once fail() runs, m_ok stays false, m_left
 * is zero and each later read returns zero or empty.
 */
#include "recover/session_bytes.h"

namespace {
// Ceiling on a text's UTF-8 bytes when read back, 1 MiB; a longer stated length fails the reader.
constexpr std::size_t TEXT_MOST = 1u << 20;
}

void SessionWriter::u32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.append(char((v >> (8 * i)) & 0xFF));
}

void SessionWriter::u64(std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        m_bytes.append(char((v >> (8 * i)) & 0xFF));
}

void SessionWriter::var(std::uint64_t v)
{
    // Low 7 bits first, with the high bit set on every byte but the last: 300 goes out as 0xAC
    // then 0x02.
    while (v >= 0x80) {
        m_bytes.append(char(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    m_bytes.append(char(v));
}

void SessionWriter::step(std::uint64_t &last, std::uint64_t to)
{
    const std::uint64_t d = to - last;  // two's complement when `to` lies before
    last = to;
    // The sign goes to the lowest bit so that small steps either way stay small: from 100 to 103,
    // d is 3 and 6 is written; from 100 to 98, d wraps to 2^64-2, ~d is 1, and 3 is written.
    const bool back = std::int64_t(d) < 0;
    var(back ? ((~d) << 1) | 1 : d << 1);
}

void SessionWriter::bytes(const unsigned char *p, std::size_t n)
{
    u64(n);
    m_bytes.append(reinterpret_cast<const char *>(p), int(n));
}

void SessionWriter::text(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    bytes(reinterpret_cast<const unsigned char *>(utf8.constData()), std::size_t(utf8.size()));
}

bool SessionReader::take(std::size_t n)
{
    // Failing here also zeroes m_left, so a reader that failed once refuses every later read.
    if (!m_ok || n > m_left) {
        fail();
        return false;
    }
    return true;
}

std::uint8_t SessionReader::u8()
{
    if (!take(1))
        return 0;
    --m_left;
    return *m_p++;
}

bool SessionReader::flag()
{
    const std::uint8_t v = u8();
    if (v > 1)
        fail();
    return v == 1;
}

std::uint32_t SessionReader::u32()
{
    if (!take(4))
        return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(m_p[i]) << (8 * i);
    m_p += 4;
    m_left -= 4;
    return v;
}

std::uint64_t SessionReader::u64()
{
    if (!take(8))
        return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(m_p[i]) << (8 * i);
    m_p += 8;
    m_left -= 8;
    return v;
}

std::uint64_t SessionReader::var()
{
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = u8();
        if (!m_ok)
            return 0;
        // The tenth byte holds the top bit alone.
        if (shift == 63 && b > 1) {
            fail();
            return 0;
        }
        v |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            return v;
    }
    fail();
    return 0;
}

std::uint32_t SessionReader::var32()
{
    const std::uint64_t v = var();
    if (v > 0xFFFFFFFFu) {
        fail();
        return 0;
    }
    return std::uint32_t(v);
}

std::uint64_t SessionReader::step(std::uint64_t &last)
{
    const std::uint64_t z = var();
    // Undoes the writer's sign bit: 6 adds 3, while 3 adds ~1, which wraps 100 round to 98.
    last += (z & 1) ? ~(z >> 1) : z >> 1;
    return last;
}

std::vector<unsigned char> SessionReader::bytes(std::size_t most)
{
    const std::uint64_t n = u64();
    if (!m_ok || n > most || n > m_left) {
        fail();
        return {};
    }
    std::vector<unsigned char> v(m_p, m_p + n);
    m_p += n;
    m_left -= std::size_t(n);
    return v;
}

QString SessionReader::text()
{
    const std::vector<unsigned char> utf8 = bytes(TEXT_MOST);
    return QString::fromUtf8(reinterpret_cast<const char *>(utf8.data()), int(utf8.size()));
}

std::size_t SessionReader::grown(std::size_t held, std::size_t most, std::size_t item_bytes, std::size_t *kept)
{
    const std::uint64_t k = var();
    const std::uint64_t n = var();
    // k may not exceed the entries held or most; k plus n may not exceed most, tested as n > most
    // - k so the sum cannot overflow; and n items of item_bytes each must fit in what is left.
    // With held 10 and most 100, k 10 and n 5 pass, but k 11 fails.
    if (!m_ok || k > held || k > most || n > most - k || (item_bytes != 0 && n > m_left / item_bytes)) {
        fail();
        *kept = held;
        return 0;
    }
    *kept = std::size_t(k);
    return std::size_t(n);
}

std::size_t SessionReader::count(std::size_t most, std::size_t item_bytes)
{
    const std::uint64_t n = u64();
    if (!m_ok || n > most || (item_bytes != 0 && n > m_left / item_bytes)) {
        fail();
        return 0;
    }
    return std::size_t(n);
}

std::uint8_t SessionReader::below(std::uint8_t limit)
{
    const std::uint8_t v = u8();
    if (v >= limit) {
        fail();
        return 0;
    }
    return v;
}
