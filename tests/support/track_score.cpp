/*
 * Scores a recovered MP4 against its original. Each file's first top-level moov box is read with
 * read_tracks, tracks are paired by handler, and sample k of one is compared byte for byte with
 * sample k of the other. score_file builds one TrackTally per original track, and
 * FileScore::samples and exact sum those tallies. decode_error_lines turns decode_errors' text
 * into a line count, giving -1 when that text is the message that ffmpeg could not start.
 */
#include "support/track_score.h"

#include "support/mp4_track.h"
#include "support/sample_compare.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

namespace {

bool same_sample(const QByteArray &a, const TrackSample &sa, const QByteArray &b, const TrackSample &sb)
{
    // The size is checked against the file size minus the offset, so offset plus size cannot
    // overflow. For example, with a 100-byte file, offset 90 and size 20: 20 > 10, so the sample
    // does not fit and is never the same.
    const auto fits = [](const QByteArray &f, const TrackSample &s) {
        return s.offset <= std::uint64_t(f.size()) && s.size <= std::uint64_t(f.size()) - s.offset;
    };
    return sa.size == sb.size && fits(a, sa) && fits(b, sb)
           && std::memcmp(a.constData() + sa.offset, b.constData() + sb.offset, sa.size) == 0;
}

}  // namespace

bool wholly_on_card(const FileRanges &ranges, std::uint64_t begin, std::uint64_t end)
{
    // Each range is tested on its own, so a sample that spans two adjacent ranges is not counted.
    for (const auto &r : ranges)
        if (begin >= r.first && end <= r.second)
            return true;
    return false;
}

int FileScore::samples() const
{
    int n = 0;
    for (const TrackTally &t : tracks)
        n += t.total;
    return n;
}

int FileScore::exact() const
{
    int n = 0;
    for (const TrackTally &t : tracks)
        n += t.exact;
    return n;
}

QByteArray top_moov(const QByteArray &file)
{
    std::uint64_t at = 0, size = 0;
    // When no moov box is found the result is empty, and read_tracks gets that empty array.
    return find_top_box(file, "moov", &at, &size) ? file.mid(int(at), int(size)) : QByteArray();
}

FileScore score_file(const QByteArray &original, const QByteArray &recovered, const FileRanges *counted)
{
    FileScore score;
    const std::vector<Mp4Track> theirs = read_tracks(top_moov(original));
    const std::vector<Mp4Track> ours = read_tracks(top_moov(recovered));
    // A recovered track pairs with at most one original track: the first untaken one with the same
    // four-byte handler. Two video tracks therefore pair in their order.
    std::vector<bool> taken(ours.size(), false);
    score.every_sample_exact = true;
    for (const Mp4Track &t : theirs) {
        TrackTally tally{QString::fromLatin1(t.handler), QString::fromLatin1(t.sample_entry), 0, 0};
        const Mp4Track *match = nullptr;
        for (std::size_t i = 0; i < ours.size() && !match; ++i)
            if (!taken[i] && std::memcmp(ours[i].handler, t.handler, 4) == 0) {
                taken[i] = true;
                match = &ours[i];
            }
        for (std::size_t k = 0; k < t.samples.size(); ++k) {
            const TrackSample &s = t.samples[k];
            // With no matching track, or a recovered track with fewer samples, the sample is not
            // exact.
            const bool exact = match && k < match->samples.size()
                               && same_sample(original, s, recovered, match->samples[k]);
            // This is updated before the counted filter, so samples outside the ranges still
            // decide every_sample_exact.
            score.every_sample_exact = score.every_sample_exact && exact;
            if (counted && !wholly_on_card(*counted, s.offset, s.offset + s.size))
                continue;
            ++tally.total;
            tally.exact += exact;
        }
        // A recovered track with samples the original lacks is no exact copy.
        if (match && match->samples.size() != t.samples.size())
            score.every_sample_exact = false;
        score.tracks.push_back(tally);
    }
    // An original with no tracks, such as one without a moov box, is never scored as exact.
    if (theirs.empty())
        score.every_sample_exact = false;
    return score;
}

int decode_error_lines(const QString &path)
{
    const QString text = decode_errors(path);
    // The -1 rests on matching decode_errors' exact text for an ffmpeg that does not start.
    if (text == QLatin1String("cannot run ffmpeg"))
        return -1;
    return int(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}
