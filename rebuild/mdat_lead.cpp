#include "rebuild/mdat_lead.h"

#include "media/box.h"

#include <cstring>

MdatLead find_mdat_lead(const unsigned char *head, std::uint64_t held, std::uint64_t S, std::uint64_t first_chunk,
                        const unsigned char *moov, std::uint64_t moov_size)
{
    MdatLead lead;
    if (first_chunk > held || S >= first_chunk)
        return lead;
    // The boxes after the ftyp box, in a file whose end is not known; only
    // the bytes before the first chunk are the chain's.
    std::uint64_t at = S;
    media::each_box(head + S, media::EXTENT_UNKNOWN, first_chunk - S, [&](const media::Box &b) {
        const std::uint64_t box_at = at;
        if (b.is("mdat")) {
            // Its header must end by the first chunk; its size may run on.
            if (box_at + b.header <= first_chunk && b.held >= b.header) {
                lead.found = true;
                lead.mdat_at = box_at;
                lead.header = b.header;
                lead.size = b.to_end ? 0 : b.size;
            }
            return true;
        }
        const bool own_moov = b.is("moov") && moov && b.whole() && b.size == moov_size
                              && std::memcmp(b.at, moov, moov_size) == 0;
        lead.holds_moov = lead.holds_moov || own_moov;
        const bool skippable = own_moov || b.is("free") || b.is("skip") || b.is("wide") || b.is("uuid");
        // Each box ends before the first chunk, so the walk ends.
        if (!skippable || !b.whole() || b.to_end)
            return true;
        at += b.size;
        return false;
    });
    return lead;
}
