/*
 * Rebuilds an MP4 so that its moov box starts `cut` bytes before a multiple of STEP. box_at reads
 * one box header with bounds checks, and both the top-level scan and the recursive offset walk
 * stop at the first box it rejects. place_moov_cut inserts a free box right after ftyp, which
 * pushes every later box forward by the free box's length. If asked, it also rewrites the moov
 * header with a 64-bit size. shift_offsets then adds the same length to each stco or co64 entry
 * under the moov's trak, mdia, minf and stbl boxes.
 */
#include "card_builder/moov_placed.h"

#include "card_builder/card_layout.h"

#include <QtEndian>
#include <cstring>

namespace card {

namespace {

// A box's start, header length (8, or 16 with a 64-bit size) and total size; a size of 0 marks a
// box that is missing or breaks the rules, and it ends every loop over boxes.
struct Top {
    qint64 at = 0, header = 8, size = 0;
};

// The box at `at` of `d`, within `end`; size 0 when it breaks the rules.
Top box_at(const QByteArray &d, qint64 at, qint64 end)
{
    Top t{at, 8, 0};
    if (end - at < 8)
        return t;
    const auto *b = reinterpret_cast<const uchar *>(d.constData() + at);
    qint64 size = qFromBigEndian<quint32>(b);
    // A size field of 1 means a 64-bit size follows the type, so 16 bytes must be left before
    // `end`.
    if (size == 1 && end - at >= 16) {
        size = qint64(qFromBigEndian<quint64>(b + 8));
        t.header = 16;
    } else if (size == 0) {
        // A size field of 0 means the box runs to `end`.
        size = end - at;
    }
    // A size smaller than its own header, or one past `end`, is rejected: at 100 with end 1000, a
    // size of 2000 leaves t.size at 0.
    if (size >= t.header && size <= end - at)
        t.size = size;
    return t;
}

// Adds `by` to every chunk offset in the containers of [at, end).
void shift_offsets(QByteArray &d, qint64 at, qint64 end, qint64 by)
{
    // Recursion enters only these boxes, so the bytes of any other box are never read as offsets.
    static const char *const containers[] = {"trak", "mdia", "minf", "stbl"};
    for (Top b = box_at(d, at, end); b.size != 0; b = box_at(d, b.at + b.size, end)) {
        const QByteArray type = d.mid(int(b.at + 4), 4);
        for (const char *c : containers)
            if (type == c)
                shift_offsets(d, b.at + b.header, b.at + b.size, by);
        const int width = type == "stco" ? 4 : type == "co64" ? 8 : 0;
        if (width == 0 || b.size < b.header + 8)
            continue;
        auto *p = reinterpret_cast<uchar *>(d.data() + b.at + b.header);
        // The stored entry count is capped by how many entries fit after version, flags and count:
        // a 32-byte stco with an 8-byte header holds at most (32 - 8 - 8) / 4 = 4 entries.
        const qint64 count = qMin<qint64>(qFromBigEndian<quint32>(p + 4), (b.size - b.header - 8) / width);
        for (qint64 i = 0; i < count; ++i) {
            uchar *e = p + 8 + i * width;
            // A 32-bit entry wraps modulo 2^32 if the shift carries it past that.
            if (width == 4)
                qToBigEndian<quint32>(quint32(qFromBigEndian<quint32>(e) + by), e);
            else
                qToBigEndian<quint64>(quint64(qFromBigEndian<quint64>(e)) + quint64(by), e);
        }
    }
}

}  // namespace

QByteArray place_moov_cut(const QByteArray &file, std::uint64_t cut, bool long_size)
{
    const Top ftyp = box_at(file, 0, file.size());
    if (ftyp.size == 0 || file.mid(4, 4) != "ftyp")
        return {};
    Top moov;
    bool after_mdat = false;
    for (Top b = box_at(file, ftyp.size, file.size()); b.size != 0; b = box_at(file, b.at + b.size, file.size())) {
        after_mdat = after_mdat || file.mid(int(b.at + 4), 4) == "mdat";
        if (file.mid(int(b.at + 4), 4) == "moov")
            moov = b;
    }
    if (moov.size == 0 || !after_mdat)
        return {};
    QByteArray box = file.mid(int(moov.at), int(moov.size));
    // Going from an 8-byte header to a 16-byte one makes the box 8 bytes longer, so the new size
    // is the old one plus 8.
    if (long_size && moov.header == 8) {
        QByteArray size64(8, '\0');
        qToBigEndian<quint64>(quint64(moov.size + 8), reinterpret_cast<uchar *>(size64.data()));
        box = QByteArray("\0\0\0\1moov", 8) + size64 + box.mid(8);
    }
    // The free box's length puts the moov box `cut` bytes before a boundary.
    qint64 room = (qint64(STEP) - (moov.at + qint64(cut)) % qint64(STEP)) % qint64(STEP);
    // The free box needs at least its own 8-byte header, and adding a whole STEP keeps the same
    // alignment.
    if (room < 8)
        room += qint64(STEP);
    QByteArray free(int(room), '\0');
    qToBigEndian<quint32>(quint32(room), reinterpret_cast<uchar *>(free.data()));
    std::memcpy(free.data() + 4, "free", 4);
    const Top placed = box_at(box, 0, box.size());
    // Everything between ftyp and moov, the mdat included, moves forward by `room`, so the chunk
    // offsets inside the moov box move by the same amount.
    shift_offsets(box, placed.header, placed.size, room);
    return file.left(int(ftyp.size)) + free + file.mid(int(ftyp.size), int(moov.at - ftyp.size)) + box
           + file.mid(int(moov.at + moov.size));
}

}  // namespace card
