#include "scan/reading_phase.h"

#include "scan/card_map.h"
#include "scan/chunk_ahead.h"
#include "scan/chunk_rule.h"
#include "scan/found_names.h"
#include "scan/found_names_reader.h"
#include "scan/kept_bytes.h"
#include "scan/lost_directories.h"
#include "scan/photo_work.h"
#include "scan/scan_tables.h"
#include "scan/signatures.h"
#include "scan/step_grids.h"
#include "scan/video_heads.h"

#include <algorithm>
#include <cstring>

void test_chunk_steps(std::uint64_t chunk_start, bool first_only, std::uint32_t &starts,
                      std::uint32_t &qts, std::uint32_t &photos, std::vector<std::uint64_t> *finds,
                      const StepGrids &grids)
{
    // All steps of the buffer, whatever the chunk size: past the bytes read
    // the buffer is zero and matches nothing.
    grids.visit(chunk_start, chunk_start + READ_BUF_SIZE, [&](std::uint64_t position) {
        const unsigned char *b = read_buf + (position - chunk_start);
        bool found = true;
        switch (movie_start(b, READ_BUF_SIZE - (position - chunk_start))) {
        case MovieStart::QuickTime:
            append_qt(qts, position);
            break;
        case MovieStart::Video:
            append_start(starts, position, KIND_VIDEO);
            break;
        case MovieStart::None:
            found = false;
            break;
        }
        if (is_photo_start(b)) {
            if (is_marker_photo(b))
                append_start(starts, position, KIND_MARKER_PHOTO);
            append_photo(photos, position);
            found = true;
        }
        if (found && finds)
            finds->push_back(position);
        return !first_only;
    });
}

void reading_phase(ByteSource &source, std::uint64_t size, ScanProgress &progress, PhotoWork *photos,
                   VideoHeads *heads)
{
    reading_phase(source, size, progress, photos, nullptr, nullptr, heads);
}

ReadingEnd reading_phase(ByteSource &source, std::uint64_t size, ScanProgress &progress, PhotoWork *photos,
                         const ReadingState *resume, ReadingCheckpoints *checkpoints, VideoHeads *heads,
                         KeptBytes *kept)
{
    ReadingEnd end = ReadingEnd::Whole;
    std::memset(read_buf, 0, sizeof read_buf);
    scan_flag = 1;
    const std::uint64_t first = resume ? std::min(resume->offset, size) : 0;
    scan_grids = resume ? StepGrids(resume->table) : StepGrids();

    // The same bytes go through the stream search that maps the card's
    // frames and moov boxes.
    CardMapBuilder map = resume ? CardMapBuilder(card_map, resume->map) : CardMapBuilder(card_map, 0);
    map.set_grids(&scan_grids);
    std::uint64_t offset = first;
    std::uint64_t remaining = size - first;
    // Folders the file systems no longer reach are told in the same bytes.
    LostDirectories lost = resume ? resume->lost : LostDirectories();
    PartitionTable table = resume ? resume->table : PartitionTable();
    BootCopies boots = resume ? resume->boots : BootCopies();
    // A bad area costs a few failed reads, not one for each of its units.
    // Each chunk is read while the one before it is tested.
    ChunkAhead reader(source, size, scan_unreadable);
    if (remaining != 0)
        reader.start(offset, chunk_size_for(remaining));
    std::vector<std::uint64_t> finds;  // of one chunk: 512 at most
    finds.reserve(READ_BUF_SIZE / UNIT);
    while (remaining != 0) {
        const std::uint64_t chunk = chunk_size_for(remaining);
        const bool last = remaining < CHUNK_SIZE;
        const std::uint64_t chunk_start = offset;

        // read_source zero-fills whatever of the chunk the source did not
        // deliver; with the tail past a short last chunk cleared as well, the
        // buffer is what clearing it whole after every chunk would give.
        const ChunkAhead::Taken taken = reader.take(read_buf);
        const ReadOutcome got = taken.got;
        if (taken.gone) {
            // Not a bad area: the card went away. What this chunk seemed to
            // lose is not kept, and the pass ends where the last chunk did.
            scan_unreadable.remove_from(chunk_start);
            if (checkpoints)
                checkpoints->chunk_done(chunk_start, map, lost, table, boots, true);
            end = ReadingEnd::SourceGone;
            break;
        }
        // A chunk read after a cancel is the pass's last: nothing more is read.
        if (!last && !taken.cancelled)
            reader.start(offset + chunk, chunk_size_for(remaining - chunk));
        if (chunk < READ_BUF_SIZE)
            std::memset(read_buf + chunk, 0, READ_BUF_SIZE - chunk);
        unreadable_bytes += got.unreadable;
        offset += chunk;
        // A partition table lies in the first chunk; it is read from there,
        // before the map, which looks for cut boxes on its grids.
        if (chunk_start == 0) {
            table = read_partition_table(read_buf, chunk, size);
            scan_grids = StepGrids(table);
        }
        map.feed(read_buf, chunk);
        lost.feed(read_buf, chunk_start, chunk);
        keep_boot_regions(read_buf, chunk_start, chunk, table, &boots);

        // A cancel that came before the chunk's read ended; one that comes
        // later stops the pass after this chunk, whose next one is then
        // read for nothing.
        const bool cancelled = taken.cancelled;
        std::uint32_t starts = start_num, qts = qt_num, photo_count = photo_num;
        finds.clear();
        test_chunk_steps(chunk_start, cancelled, starts, qts, photo_count, &finds, scan_grids);
        start_num = starts;
        qt_num = qts;
        photo_num = photo_count;
        if (photos)
            photos->take_chunk(read_buf, chunk_start, chunk, finds);
        if (heads)
            heads->take_chunk(read_buf, chunk_start, chunk, finds);
        if (kept)
            kept->take_chunk(read_buf, chunk_start, chunk, size);

        if (last) {
            remaining = 0;
            break;
        }
        remaining -= chunk;
        progress.bytes_read(offset);
        progress.code(static_cast<int>(offset * 50 / size));
        // A chunk whose steps were cut short by a cancel is no place to go on from.
        const bool stopping = scan_flag != 1;
        if (checkpoints && !cancelled)
            checkpoints->chunk_done(offset, map, lost, table, boots, stopping);
        if (stopping) {
            end = ReadingEnd::Cancelled;
            break;
        }
    }
    if (photos)
        photos->end_of_reading();
    if (end == ReadingEnd::Whole && remaining != 0)
        end = ReadingEnd::Cancelled;
    map.finish(remaining == 0);
    if (heads)
        heads->end_of_reading();
    lost.finish();
    if (remaining == 0)
        read_found_names(source, size, table, lost, boots);
    else
        card_names.clear();
    progress.code(CODE_READING_DONE);
    return end;
}
