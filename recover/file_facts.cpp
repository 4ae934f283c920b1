/*
 * Derives each found file's facts before anything is written and turns them into the words both
 * front ends show. video_facts works from the plan alone: the recording facts in its moov, the
 * playable index built over all chunks, the chunks placed whole with the frames the video track's
 * index gives them, and a verdict judged the way the writer will. photo_facts reads the photo's
 * head in whole units, and jpeg_pixel_size walks its segments to the frame header. The other
 * functions format counts, durations, rates and sizes, giving "?" when a value is unknown.
 */
#include "recover/file_facts.h"

#include "rebuild/playable_plan.h"
#include "rebuild/video_track.h"
#include "recover/plan_writer.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr std::uint64_t PHOTO_HEAD = 256 * 1024;

}  // namespace

VideoFacts video_facts(const VideoPlan &plan)
{
    VideoFacts facts;
    facts.position = plan.piece;
    // A plan with an error keeps only its position and the default Empty verdict.
    if (!plan.error.isEmpty())
        return facts;
    facts.recording = recording_facts(plan.moov.data(), plan.moov.size());
    facts.tracks_left_out = plan.tracks_left_out;
    const PlayableIndex playable = playable_index_of(plan, ALL_CHUNKS);
    facts.playable_index = !playable.moov.empty();
    if (facts.playable_index) {
        facts.playable_ms = playable.playable_ms;
        facts.gaps = playable.gaps;
        facts.dropped_frames = playable.dropped_frames;
        facts.picture_kept = playable.picture_kept;
    }
    // The file size is the moov's offset, plus the moov's size when it does not go in the head.
    // The playable index's moov replaces the plan's when there is one.
    const std::uint64_t moov_size = facts.playable_index ? playable.moov.size() : plan.moov.size();
    facts.file_size = plan.moov_at(ALL_CHUNKS) + (plan.moov_in_head ? 0 : moov_size);

    // N table entries: N - 1 chunks and the last, found only as the tail.
    const std::uint32_t entries = plan.table_chunks + 1;
    std::uint32_t located_chunks = 0;
    const VideoTrack track = VideoTrack::video_of(plan.moov.data(), plan.moov.size());
    // Frames are counted only when the track's index has samples and the recording lists frames;
    // otherwise chunks are counted.
    facts.by_chunks = !track.has_samples() || facts.recording.frames == 0;
    std::uint64_t frames = 0;
    for (std::size_t j = 0; j < plan.chunks.size(); ++j) {
        const PlannedChunk &c = plan.chunks[j];
        if (!placed_whole(c))
            continue;
        ++located_chunks;
        std::uint32_t first = 0, count = 0;
        // plan.chunks[j] is taken as the video track's chunk j, and that chunk's sample count adds
        // to the frames.
        if (!facts.by_chunks && track.chunk_samples(std::uint32_t(j), &first, &count))
            frames += count;
    }
    if (facts.by_chunks) {
        facts.found = located_chunks;
        // Counted by chunks, the listed figure is the table's entries, or 0 when the table has no
        // chunks.
        facts.listed = plan.table_chunks == 0 ? 0 : entries;
    } else {
        // With 240 listed frames and located chunks holding 212, found is 212, shown as "partial:
        // 212 of 240 frames"; the clamp keeps found from passing listed.
        facts.listed = facts.recording.frames;
        facts.found = std::uint32_t(std::min<std::uint64_t>(frames, facts.listed));
    }
    // The other tracks' chunks the file will hold, by the rule the writer
    // counts them by.
    const auto other = HeldChunks(plan, ALL_CHUNKS, video_chunks_held(plan, ALL_CHUNKS)).other_tracks();
    // Intact needs every entry located. A table of 9 chunks makes 10 entries, and all 10 must be
    // placed whole. Every other-track chunk must also be held, the table neither cut nor spoiled,
    // and nothing unreadable.
    const std::uint32_t other_chunks = other.first, other_held = other.second;
    // As the writer will judge it (RebuildResult::verdict), less the
    // sample checks it makes as it writes.
    if (plan.index == IndexOrigin::None)
        facts.verdict = Verdict::NoIndex;
    else if (located_chunks == 0 && other_held == 0)
        facts.verdict = Verdict::Empty;
    else if (plan.index == IndexOrigin::Rebuilt)
        facts.verdict = Verdict::RebuiltIndex;
    else if (located_chunks == entries && other_held == other_chunks && !plan.table_cut && !plan.index_spoiled
             && plan.unreadable == 0)
        facts.verdict = Verdict::Intact;
    else
        facts.verdict = Verdict::Partial;
    return facts;
}

bool jpeg_pixel_size(const unsigned char *p, std::uint64_t n, std::uint32_t *width, std::uint32_t *height)
{
    // The data must open with the start-of-image marker FF D8; segments are walked from offset 2.
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    std::uint64_t at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xFF)
            return false;
        const unsigned char marker = p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Start of image, TEM and the restart markers have no length field and take two bytes
        // only.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // End of image or start of scan before any frame header means no size, and the scan's
        // entropy data has no segment lengths to walk.
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        const std::uint64_t length = (std::uint64_t(p[at + 2]) << 8) | p[at + 3];
        // The length counts its own two bytes and must fit within what remains after the marker.
        if (length < 2 || length > n - at - 2)
            return false;
        // Start-of-frame markers span C0 to CF, except C4, C8 and CC, which mark other segments.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After the length come precision (1 byte), height (2) and width (2), so a length of
            // at least 7 keeps both sizes inside the segment and within n.
            if (length < 7)
                return false;
            *height = (std::uint32_t(p[at + 5]) << 8) | p[at + 6];
            *width = (std::uint32_t(p[at + 7]) << 8) | p[at + 8];
            // A zero height or width counts as not found, though the values are already stored.
            return *width != 0 && *height != 0;
        }
        // An APP0 segment at offset 2 with length 16 puts the next marker at 20.
        at += 2 + length;
    }
    return false;
}

PhotoFacts photo_facts(ByteSource &source, std::uint64_t end, const PhotoInfo &photo)
{
    PhotoFacts facts;
    facts.position = photo.position;
    facts.file_size = photo.length;
    // A zero length leaves the verdict Empty, and nothing is read.
    if (photo.length == 0)
        return facts;
    facts.verdict = photo.walked ? Verdict::Intact : Verdict::Partial;
    // A photo starting at or past the end is not read, so width and height stay 0.
    if (photo.position >= end)
        return facts;
    // Whole 32 KiB units, as every read of the card.
    const std::uint64_t want = std::min({photo.length, PHOTO_HEAD, end - photo.position});
    // The read is rounded up to whole UNITs, but the parse sees only want bytes; with 32 KiB
    // units, a want of 100000 reads 131072 bytes.
    const std::uint64_t units = (want + UNIT - 1) / UNIT * UNIT;
    std::vector<unsigned char> head(units);
    read_source(source, photo.position, head.data(), units, end);
    // The result is not checked: width and height stay 0 when no frame header lies within the
    // bytes read.
    jpeg_pixel_size(head.data(), want, &facts.width, &facts.height);
    return facts;
}

QString verdict_text(const VideoFacts &facts)
{
    if (facts.verdict != Verdict::Partial)
        return verdict_name(facts.verdict);
    return QStringLiteral("partial: %1 of %2 %3")
            .arg(facts.found)
            .arg(facts.listed)
            .arg(facts.by_chunks ? QStringLiteral("chunks") : QStringLiteral("frames"));
}

QString playable_text(const VideoFacts &facts)
{
    if (!facts.playable_index)
        return QString();
    if (!facts.picture_kept)
        return QStringLiteral("its sound alone: none of its pictures is on the card");
    QStringList gaps;
    for (const auto &gap : facts.gaps)
        gaps << duration_text(gap.first) + QStringLiteral("–") + duration_text(gap.second);
    // Seconds are truncated, so 41999 ms shows as 41.
    return QStringLiteral("%1 s of %2 s play; skipped: %3")
            .arg(facts.playable_ms / 1000)
            .arg(facts.recording.duration_ms / 1000)
            .arg(gaps.join(QStringLiteral(", ")));
}

QString left_out_text(const VideoFacts &facts)
{
    if (facts.tracks_left_out.isEmpty())
        return QString();
    return QStringLiteral("without its tracks %1: their samples cannot be told apart")
            .arg(facts.tracks_left_out.join(QStringLiteral(", ")));
}

QString verdict_text(const PhotoFacts &facts)
{
    if (facts.verdict != Verdict::Partial)
        return verdict_name(facts.verdict);
    return QStringLiteral("partial: its end is a guess");
}

QString duration_text(std::uint64_t ms)
{
    if (ms == 0)
        return QStringLiteral("?");
    // Rounded to the nearest second: 7499 ms gives "0:07" and 3725000 ms gives "1:02:05". Anything
    // from 1 to 499 ms shows "0:00"; only 0 gives "?".
    const std::uint64_t s = (ms + 500) / 1000;
    const QString seconds = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(seconds);
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds);
}

QString resolution_text(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0)
        return QStringLiteral("?");
    return QStringLiteral("%1×%2").arg(width).arg(height);
}

QString codec_text(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264: return QStringLiteral("H.264");
    case VideoCodec::H265: return QStringLiteral("H.265");
    case VideoCodec::None: break;
    }
    // Values outside the listed enumerators also reach this line.
    return QStringLiteral("?");
}

QString frame_rate_text(double fps)
{
    // !(fps > 0) rejects NaN as well as zero and negative rates.
    if (!(fps > 0) || fps > 10000)
        return QStringLiteral("?");
    const double whole = double(std::llround(fps));
    // Within 0.005 of a whole number the rate shows without decimals: 29.999 gives "30 fps", 29.97
    // gives "29.97 fps".
    if (std::abs(fps - whole) < 0.005)
        return QStringLiteral("%1 fps").arg(std::llround(fps));
    return QStringLiteral("%1 fps").arg(fps, 0, 'f', 2);
}

QString size_text(std::uint64_t bytes)
{
    // The drive list's units: a GB of 2^30 bytes, an MB of 2^20, a KB of 2^10.
    constexpr double KB = 1024.0, MB = KB * 1024, GB = MB * 1024;
    // Below 1 MiB the size is in KB, rounded up: 1 byte shows "1 KB" and 1025 bytes shows "2 KB".
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
    // 43306598 bytes divided by 2^20 shows as "41.3 MB".
    if (bytes < 1024ull * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / MB, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / GB, 0, 'f', 2);
}
