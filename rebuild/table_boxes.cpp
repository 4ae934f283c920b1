/*
 * Writes sample-table boxes as big-endian byte vectors. put32 and put64 emit integers with the
 * most significant byte first. box() puts a 32-bit size and a four-character type in front of a
 * payload. Each table writer builds a full-box payload (a version/flags word, an entry count, then
 * the entries) and wraps it with box(). children() and timescale_of() read existing boxes through
 * media::Box.
 */
#include "rebuild/table_boxes.h"

#include <algorithm>

namespace tables {

void put32(Bytes &out, std::uint32_t v)
{
    // Shifts of 24, 16, 8 and 0 give big-endian order: 0x01020304 appends 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put64(Bytes &out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}

void append(Bytes &out, const Bytes &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

Bytes box(const char *type, const Bytes &payload)
{
    Bytes out;
    // The size counts the 8 header bytes too, so a 12-byte payload gives 20. Four bytes of type
    // are copied with no terminator, so type must hold at least four characters.
    put32(out, static_cast<std::uint32_t>(8 + payload.size()));
    out.insert(out.end(), type, type + 4);
    append(out, payload);
    return out;
}

Bytes copy(const media::Box &b)
{
    return Bytes(b.at, b.at + b.size);
}

std::vector<media::Box> children(const media::Box &parent)
{
    std::vector<media::Box> boxes;
    media::each_child(parent, [&](const media::Box &b) {
        // Only children held whole are kept, so a box cut short drops out of the list.
        if (b.whole())
            boxes.push_back(b);
        return false;
    });
    return boxes;
}

std::uint32_t timescale_of(const media::Box &header)
{
    if (!header || header.payload_size() < 24)
        return 0;
    // Version 1 widens the creation and modification times to 64 bits, which moves the timescale
    // from payload byte 12 to byte 20.
    const bool wide = header.payload()[0] == 1;
    if (wide && header.payload_size() < 32)
        return 0;
    return media::be32(header.payload() + (wide ? 20 : 12));
}

namespace {

Bytes runs_box(const char *type, const std::vector<Run> &runs, unsigned version)
{
    Bytes payload;
    // The version goes in the top byte and the flags stay zero; ctts passes its version through
    // here.
    put32(payload, version << 24);
    put32(payload, static_cast<std::uint32_t>(runs.size()));
    for (const Run &r : runs) {
        put32(payload, r.count);
        put32(payload, r.value);
    }
    return box(type, payload);
}

}  // namespace

Bytes stts(const std::vector<Run> &durations)
{
    return runs_box("stts", durations, 0);
}

Bytes ctts(const std::vector<Run> &offsets, unsigned version)
{
    return runs_box("ctts", offsets, version);
}

Bytes stss(const std::vector<std::uint32_t> &keys)
{
    Bytes payload;
    put32(payload, 0);
    put32(payload, static_cast<std::uint32_t>(keys.size()));
    for (const std::uint32_t k : keys)
        put32(payload, k);
    return box("stss", payload);
}

Bytes stsc(const std::vector<ChunkRun> &runs)
{
    Bytes payload;
    put32(payload, 0);
    put32(payload, static_cast<std::uint32_t>(runs.size()));
    for (const ChunkRun &r : runs) {
        put32(payload, r.first_chunk);
        put32(payload, r.per);
        put32(payload, r.description);
    }
    return box("stsc", payload);
}

Bytes stsz(std::uint32_t uniform, std::uint32_t count, const std::vector<std::uint32_t> &sizes)
{
    Bytes payload;
    put32(payload, 0);
    put32(payload, uniform);
    put32(payload, count);
    // The per-sample list is written only when uniform is 0; otherwise sizes is ignored and count
    // alone gives the number of samples.
    if (uniform == 0)
        for (const std::uint32_t size : sizes)
            put32(payload, size);
    return box("stsz", payload);
}

Bytes chunk_offsets(const std::vector<std::uint64_t> &offsets)
{
    // If any offset exceeds 32 bits, every entry becomes 8 bytes in a co64 box. For example,
    // {0x10, 0x100000000} gives co64.
    const bool wide = std::any_of(offsets.begin(), offsets.end(), [](std::uint64_t o) { return o > 0xFFFFFFFFu; });
    Bytes payload;
    put32(payload, 0);
    put32(payload, static_cast<std::uint32_t>(offsets.size()));
    for (const std::uint64_t o : offsets) {
        if (wide)
            put64(payload, o);
        else
            put32(payload, static_cast<std::uint32_t>(o));
    }
    return box(wide ? "co64" : "stco", payload);
}

}  // namespace tables
