// The box walker and every reader built on it, over whatever a movie file
// or a card may hold: the top-level walk and the lead before the first
// chunk, the moov start test, each track's tables and sound description,
// the check of a moov box's structure, the index cut to the chunks a
// partial file holds, and the facts shown to the user.
#include "media/box.h"
#include "media/box_tree.h"
#include "media/movie_start.h"
#include "media/track.h"
#include "rebuild/mdat_lead.h"
#include "rebuild/playable_index.h"
#include "rebuild/sound_frames.h"
#include "recover/recording_facts.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // A copy of exactly `size` bytes, so that a read past them is caught.
    const std::vector<unsigned char> bytes(data, data + size);
    const unsigned char *p = bytes.data();

    if (size >= media::MOOV_START_BYTES)
        media::moov_start(p);
    media::FtypBrands brands;
    media::is_ftyp_box(p, size, &brands);

    // The file's top-level boxes; each moov box is read as the rebuild and
    // the window read it.
    std::uint64_t at = 0;
    media::each_box(p, media::EXTENT_UNKNOWN, size, [&](const media::Box &b) {
        if (b.at != p + at || b.held > size - at || (b.whole() && b.size > size - at))
            std::abort();
        if (b.is("ftyp") && b.whole())
            find_mdat_lead(p, size, b.size, size);
        if (b.is("moov")) {
            const media::Track video = media::Track::video_of(b.at, b.held);
            std::uint32_t first = 0, count = 0;
            for (std::uint32_t j = 0; j < video.chunks().entries && j < 4096; ++j) {
                chunk_offset(video.chunks(), j);
                if (video.chunk_samples(j, &first, &count))
                    video.chunk_bytes(j);
            }
            for (std::uint32_t i = 0; i < video.sample_count() && i < 65536; ++i)
                video.sample_size(i);
            media::each_child(b, [&](const media::Box &trak) {
                if (trak.is("trak") && trak.whole()) {
                    media::Track::parse_trak(trak).chunk_bytes(0);
                    SoundFrames sound(trak);
                }
                return false;
            });
            if (b.whole()) {
                // A file missing every third chunk of each track.
                const PlayableIndex cut = playable_index(
                        b.at, b.size, [](std::uint32_t, std::uint32_t j, std::uint64_t, std::uint64_t) { return j % 3 != 1; });
                if (!cut.moov.empty() && !media::whole_box(cut.moov.data(), cut.moov.size()))
                    std::abort();
            }
            recording_facts(b.at, b.held);
            if (b.whole()) {
                const media::TreeCheck check = media::check_movie_box(b.at, b.size);
                if (check.fails_at > b.size)
                    std::abort();
                for (std::uint64_t cut = 8; cut < b.size; cut += 4093) {
                    const std::uint64_t header = media::next_header_after(b.at, b.size, cut);
                    if (header != 0 && header > b.size)
                        std::abort();
                }
            }
        }
        at += b.size;
        return false;
    });
    return 0;
}
