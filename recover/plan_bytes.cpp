/*
 * Lays out, for one video plan, the file write_plan would write as a list of pieces (card ranges,
 * bytes held in memory, runs of zeros), then serves reads at any offset by finding the piece that
 * holds it. The constructor follows the writer's order, then lays the mdat box's size over the
 * pieces as the writer patches it, so read gives the file's bytes without any file. from_card
 * opens the scan source itself and keeps it inside the result.
 */
#include "recover/plan_bytes.h"
#include "recover/scan_source.h"

#include "drives/drive_table.h"
#include "rebuild/playable_plan.h"
#include "recover/plan_writer.h"
#include "scan/scan_tables.h"
#include "scan/stream_signatures.h"

#include <algorithm>
#include <cstring>

// The pieces follow write_plan's order of writing: the head, the mdat
// header, each chunk at its offset (a filler chunk repeats the last chunk
// copied, then zeros; under a playable index it is zeros), the moov box;
// gaps read as zeros.
PlanBytes::PlanBytes(const VideoPlan &plan, ByteSource &source, std::uint64_t end) : m_source(source), m_end(end)
{
    // An erroring plan or a raw stream leaves playable false and size 0, so every read returns 0.
    if (!plan.error.isEmpty() || plan.index == IndexOrigin::None)
        return;
    m_playable = true;
    const PlayableIndex playable = playable_index_of(plan, ALL_CHUNKS, &m_source, m_end);
    // With a playable index its moov replaces the plan's, and missing chunks become plain zeros,
    // as that index lists none of them.
    const bool cut = !playable.moov.empty();
    const std::vector<unsigned char> &moov = cut ? playable.moov : plan.moov;
    std::uint64_t cursor = 0;
    add(cursor, plan.head_length, From::Card, plan.piece);
    if (!plan.lead_kept) {
        // The size field here is a placeholder; the real size is laid over it after the loop.
        unsigned char header[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
        add_bytes(cursor, header, plan.mdat_header == 16 ? 16 : 8);
    }
    const std::uint32_t count = plan.chunks_for(ALL_CHUNKS);
    const PlannedChunk *last_copied = nullptr;
    for (std::uint32_t j = 0; j < count; ++j) {
        const PlannedChunk &c = plan.chunks[j];
        if (c.skipped)
            continue;
        // A chunk past the cursor leaves a gap of zeros; one at or behind it adds nothing.
        add(cursor, c.offset > cursor ? c.offset - cursor : 0, From::Zeros, 0);
        const std::vector<const TrackChunk *> held =
                c.located == ChunkSource::None ? held_inside(plan, c.offset, c.length) : std::vector<const TrackChunk *>();
        if (!held.empty()) {
            for (const TrackChunk *h : held) {
                // Each chunk held inside the missing span sits at its own offset, its first part
                // at card_pos and the rest at rest_at, with zeros between and up to the span's
                // end.
                add(cursor, h->offset - cursor, From::Zeros, 0);
                add(cursor, h->first, From::Card, h->card_pos);
                add(cursor, h->length - h->first, From::Card, h->rest_at);
            }
            add(cursor, c.offset + c.length - cursor, From::Zeros, 0);
            continue;
        }
        if (c.located == ChunkSource::None && cut) {
            add(cursor, c.length, From::Zeros, 0);
            continue;
        }
        if (c.located == ChunkSource::None) {
            // What fill_buf holds then: the last chunk copied, at most its
            // buffer's size of it; before any, zeros.
            std::uint64_t left = c.length;
            if (last_copied) {
                // For example, a 5000-byte missing chunk after a copied 3000-byte one takes those
                // 3000 bytes (when FILL_BUF_SIZE is larger) and 2000 zeros, the 3000 split between
                // card_pos and rest_at as the copied chunk was.
                const std::uint64_t kept = std::min<std::uint64_t>({c.length, last_copied->length, FILL_BUF_SIZE});
                const std::uint64_t first = std::min<std::uint64_t>(kept, last_copied->first);
                add(cursor, first, From::Card, last_copied->card_pos);
                add(cursor, kept - first, From::Card, last_copied->rest_at);
                left -= kept;
            }
            add(cursor, left, From::Zeros, 0);
            continue;
        }
        add(cursor, c.first, From::Card, c.card_pos);
        add(cursor, c.length - c.first, From::Card, c.rest_at);
        // Only chunks copied from the card feed later filler; skipped and missing ones leave it as
        // it was.
        last_copied = &c;
    }
    // With the moov box in the head nothing follows the data, and moov_at marks where the data
    // ends.
    const std::uint64_t moov_at = plan.moov_at(ALL_CHUNKS);
    add(cursor, moov_at > cursor ? moov_at - cursor : 0, From::Zeros, 0);
    if (!plan.moov_in_head)
        add_bytes(cursor, moov.data(), moov.size());
    m_size = cursor;

    // The mdat box's size, as the writer patches it in.
    const std::uint64_t box = moov_at - plan.mdat_at;
    unsigned char size[8];
    std::uint64_t size_at = plan.mdat_at;
    std::uint64_t size_len = 4;
    if (plan.mdat_header == 16) {
        put_be32(size, std::uint32_t(box >> 32));
        put_be32(size + 4, std::uint32_t(box));
        size_at += 8;
        size_len = 8;
    } else {
        put_be32(size, box <= 0xFFFFFFFFu ? std::uint32_t(box) : 0);
    }
    // Split the pieces at the patch and lay it over them.
    std::vector<Piece> patched;
    patched.reserve(m_pieces.size() + 2);
    const std::uint64_t patch_end = size_at + size_len;
    for (const Piece &p : m_pieces) {
        const std::uint64_t p_end = p.at + p.length;
        // Pieces clear of the patch stay as they are; one crossing it keeps its parts before and
        // after, a card or memory part after it advancing its source position by the bytes
        // skipped.
        if (p_end <= size_at || p.at >= patch_end) {
            patched.push_back(p);
            continue;
        }
        if (p.at < size_at)
            patched.push_back({p.at, size_at - p.at, p.from, p.where});
        if (p_end > patch_end) {
            const std::uint64_t skip = patch_end - p.at;
            patched.push_back({patch_end, p_end - patch_end, p.from, p.from == From::Zeros ? 0 : p.where + skip});
        }
    }
    // The patch is laid only where it lies within the file.
    if (patch_end <= m_size) {
        const std::uint64_t where = m_memory.size();
        m_memory.insert(m_memory.end(), size, size + size_len);
        patched.push_back({size_at, size_len, From::Memory, where});
    }
    // Sorting by start restores file order, which read's binary search needs.
    std::sort(patched.begin(), patched.end(), [](const Piece &a, const Piece &b) { return a.at < b.at; });
    m_pieces = std::move(patched);
}

std::unique_ptr<PlanBytes> PlanBytes::from_card(const VideoPlan &plan)
{
    QString why;
    std::unique_ptr<FileSource> source = open_scan_source(&why);
    if (!source)
        return nullptr;
    FileSource &card = *source;
    // The result holds the source by reference, so the source is moved into it to live as long as
    // the result does; moving the pointer leaves its address unchanged.
    auto bytes = std::make_unique<PlanBytes>(plan, card, source_size());
    bytes->m_own_source = std::move(source);
    return bytes;
}

void PlanBytes::add(std::uint64_t &cursor, std::uint64_t length, From from, std::uint64_t where)
{
    // Empty pieces are never stored, so no two pieces share a start.
    if (length == 0)
        return;
    m_pieces.push_back({cursor, length, from, where});
    cursor += length;
}

void PlanBytes::add_bytes(std::uint64_t &cursor, const unsigned char *data, std::uint64_t length)
{
    const std::uint64_t where = m_memory.size();
    m_memory.insert(m_memory.end(), data, data + length);
    add(cursor, length, From::Memory, where);
}

std::uint64_t PlanBytes::read(std::uint64_t offset, unsigned char *dest, std::uint64_t len)
{
    if (offset >= m_size)
        return 0;
    len = std::min(len, m_size - offset);
    // The first piece starting after offset, stepped back once, is the one holding it.
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                               [](std::uint64_t at, const Piece &p) { return at < p.at; });
    if (it != m_pieces.begin())
        --it;
    std::uint64_t done = 0;
    while (done < len) {
        const std::uint64_t at = offset + done;
        if (it == m_pieces.end() || at < it->at) {
            // A hole no piece covers (cannot happen: pieces run end to end).
            const std::uint64_t until = it == m_pieces.end() ? offset + len : std::min(offset + len, it->at);
            std::memset(dest + done, 0, until - at);
            done += until - at;
            continue;
        }
        const std::uint64_t into = at - it->at;
        const std::uint64_t take = std::min(len - done, it->length - into);
        switch (it->from) {
        case From::Card:
            read_source(m_source, it->where + into, dest + done, take, m_end);
            break;
        case From::Memory:
            std::memcpy(dest + done, m_memory.data() + it->where + into, take);
            break;
        case From::Zeros:
            std::memset(dest + done, 0, take);
            break;
        }
        done += take;
        ++it;
    }
    // Returns the clamped length: 100 bytes asked at size - 10 give 10.
    return len;
}
