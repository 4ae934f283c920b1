// The rests of moov boxes the file system cut in two (scan/moov_rest.h),
// looked for by the reading pass in the clusters after each box as they go
// by. It tries the same clusters in the same order as the plans do when
// they read the card for a rest (rebuild/moov_mend.h), so it comes to the
// same answer, and the plans take it instead of reading those clusters
// again: on a proxy camera's card every proxy's box is cut, and its rest
// lies past the recording's next run, a megabyte or more on.
//
// A box is left to the plans when its search began before the bytes the
// pass holds (a resumed scan), did not end before the pass did, or would
// take more memory than the pass keeps for the searches.
#pragma once

#include "scan/moov_rest.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The longest rest a search in the pass holds bytes for, and the memory its
// searches and their answers take at most.
constexpr std::uint64_t PASS_REST_LONGEST = std::uint64_t(1) << 20;
constexpr std::uint64_t PASS_RESTS_MOST = std::uint64_t(8) << 20;

class CutBoxRests
{
public:
    // What the pass made of a cut box: searched to the end of its reach,
    // and the box put back together when a rest made it hold.
    struct Answer {
        std::size_t box;           // index into the card map's moov boxes
        std::uint64_t position;
        std::uint64_t copy_hash;   // of the copy that was mended
        bool mended;
        std::vector<unsigned char> bytes;  // the whole box, when mended
    };

    // From the reading pass, after the card map was fed the chunk. `end` is
    // where the card ends.
    void take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len, std::uint64_t end);

    // The answer for box `box` of the card map with these bytes, or null
    // when the pass did not search it through.
    const Answer *answer(std::size_t box, const unsigned char *copy, std::uint64_t size) const;

    void clear();
    std::size_t answered() const { return m_answers.size(); }

private:
    struct Search {
        std::size_t box;
        std::uint64_t position;
        std::uint64_t copy_hash;
        std::vector<unsigned char> copy;
        std::vector<MoovCut> cuts;
        std::uint64_t next;     // the next cluster to try
        std::uint64_t limit;    // clusters at or past it are not tried
        std::uint64_t longest;  // bytes of the longest rest
    };
    void find_new_boxes(std::uint64_t chunk_end, std::uint64_t window_start);
    // Tries the clusters whose bytes are at hand; true when the search is over.
    bool go_on(Search &s, const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t held_end,
               std::uint64_t end);
    void answer_with(Search &s, bool mended, std::vector<unsigned char> bytes);

    std::size_t m_boxes_seen = 0;
    std::uint32_t m_cut_seen = 0;
    std::uint64_t m_bytes = 0;  // held by searches and answers
    std::vector<Search> m_searches;
    std::vector<Answer> m_answers;
    // The end of the chunk before, for a rest that lies across two chunks.
    std::vector<unsigned char> m_tail;
    std::uint64_t m_tail_at = 0;
    std::vector<unsigned char> m_joined;
    std::vector<unsigned char> m_mended;
};
