/*
 * Counts the chunks of the original's first video track that hold exactly one delimiter-led frame,
 * and how many of those the rebuilt file holds byte for byte at the same offset.
 */
#include "support/chunk_compare.h"

#include "support/mp4_track.h"

ChunkMatch compare_chunks(const QByteArray &original, const QByteArray &rebuilt)
{
    ChunkMatch match;
    std::uint64_t moov = 0, moov_size = 0;
    if (!find_top_box(original, "moov", &moov, &moov_size))
        return match;
    const Mp4Track track = read_video_track(original.mid(int(moov), int(moov_size)));
    const QByteArray delimiter("\0\0\0\x02\x09", 5);
    // A chunk's length runs to the next chunk's offset, so the last chunk, whose end is not known,
    // is never counted.
    for (std::size_t j = 0; j + 1 < track.chunks.size(); ++j) {
        ++match.chunks;
        const int at = int(track.chunks[j]), length = int(track.chunks[j + 1]) - at;
        const QByteArray chunk = original.mid(at, length);
        if (!chunk.startsWith(delimiter) || chunk.indexOf(delimiter, 1) >= 0)
            continue;
        ++match.single_frame;
        match.exact += rebuilt.mid(at, length) == chunk;
    }
    return match;
}

