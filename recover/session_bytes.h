// The plain encoding a session file is made of: little-endian integers,
// counted byte strings and texts. The reader checks every count against
// what is left of its buffer and a ceiling its caller states, and stops at
// the first thing that does not fit: a session file may be cut short or
// damaged on disk, and none of it is trusted.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class SessionWriter
{
public:
    void u8(std::uint8_t v) { m_bytes.append(char(v)); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    // Integers that are mostly small, 7 bits a byte; signed ones (the step
    // from one position to the next of a table) with their sign in the
    // lowest bit. A session's tables are long runs of such steps.
    void var(std::uint64_t v);
    // Writes `to` as the step from `last`, which becomes `to`.
    void step(std::uint64_t &last, std::uint64_t to);
    // Writes `to` as its distance from a guess the reader makes alike: a
    // byte when the guess was right.
    void guessed(std::uint64_t guess, std::uint64_t to) { step(guess, to); }
    void bytes(const unsigned char *p, std::size_t n);
    void bytes(const std::vector<unsigned char> &v) { bytes(v.data(), v.size()); }
    void text(const QString &s);
    // A table saved as it grows: how many of its entries the file holds
    // already (they stay as they are), then how many follow them.
    void grown(std::size_t kept, std::size_t size)
    {
        var(kept);
        var(size - kept);
    }
    // Bytes another writer made, as they stand.
    void raw(const QByteArray &bytes) { m_bytes.append(bytes); }
    const QByteArray &data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

class SessionReader
{
public:
    SessionReader(const char *data, std::size_t size) : m_p(reinterpret_cast<const unsigned char *>(data)), m_left(size) {}

    // Zero, false and empty once something did not fit; ok() says so.
    std::uint8_t u8();
    bool flag();
    std::uint32_t u32();
    std::uint64_t u64();
    std::uint64_t var();
    // var() that must fit 32 bits.
    std::uint32_t var32();
    // The position `step` wrote after `last`, which becomes it.
    std::uint64_t step(std::uint64_t &last);
    // The value `guessed` wrote beside `guess`.
    std::uint64_t guessed(std::uint64_t guess) { return step(guess); }
    std::vector<unsigned char> bytes(std::size_t most);
    QString text();
    // A count of items of at least `item_bytes` each, at most `most`:
    // no more than the buffer can hold.
    std::size_t count(std::size_t most, std::size_t item_bytes);
    // What `grown` wrote of a table that holds `held` entries: sets `kept`
    // (at most `held`) and returns how many entries of at least
    // `item_bytes` follow, no more than make `most` in all.
    std::size_t grown(std::size_t held, std::size_t most, std::size_t item_bytes, std::size_t *kept);
    // A value below `limit`, for an enum stored as a byte.
    std::uint8_t below(std::uint8_t limit);

    bool ok() const { return m_ok; }
    bool at_end() const { return m_left == 0; }
    void fail() { m_ok = false; m_left = 0; }

private:
    bool take(std::size_t n);
    const unsigned char *m_p;
    std::size_t m_left;
    bool m_ok = true;
};
