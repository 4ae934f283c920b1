/*
 * Scores a recovery against the recordings that were written to a card. `recovered_videos` lists
 * the recovered files, and `bytes_on_card` finds the byte ranges of each original that the card
 * image still holds. `score_card` scores every original against every recovered file, then pairs
 * them greedily by exact samples. `CardScore::totals` and `dishonest` sum up the pairing.
 */
#include "support/card_score.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>

std::vector<RecoveredFile> recovered_videos(const QByteArray &recover_json)
{
    std::vector<RecoveredFile> files;
    for (const QJsonValue &v : QJsonDocument::fromJson(recover_json).object()["files"].toArray()) {
        const QJsonObject f = v.toObject();
        // Only entries carrying a "chunks" key count as videos; each is kept as its name and
        // verdict.
        if (f.contains("chunks"))
            files.push_back({f["name"].toString(), f["verdict"].toString()});
    }
    return files;
}

QMap<QString, std::pair<int, int>> CardScore::totals() const
{
    QMap<QString, std::pair<int, int>> t;
    for (const RecordingScore &r : recordings)
        for (const TrackTally &track : r.score.tracks) {
            // A recording whose moov box is not wholly on the card adds nothing: first sums the
            // samples, second the exact ones.
            if (!r.index_on_card)
                continue;
            t[track.handler].first += track.total;
            t[track.handler].second += track.exact;
        }
    return t;
}

int CardScore::dishonest() const
{
    // Each unpaired file called intact counts once, as does each paired recording whose verdict
    // disagrees with its score.
    int n = int(unpaired_intact.size());
    for (const RecordingScore &r : recordings)
        n += !r.honest;
    return n;
}

namespace {

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

CardScore score_card(const std::vector<OriginalRecording> &originals, const std::vector<RecoveredFile> &recovered,
                     bool decode)
{
    // Every pairing's score, then the best pairs first, each file once.
    std::vector<QByteArray> bytes;
    for (const RecoveredFile &f : recovered)
        bytes.push_back(read_all(f.path));
    struct Pair {
        std::size_t original, file;
        FileScore score;
    };
    std::vector<Pair> pairs;
    for (std::size_t o = 0; o < originals.size(); ++o)
        for (std::size_t f = 0; f < recovered.size(); ++f) {
            FileScore s = score_file(originals[o].bytes, bytes[f], &originals[o].on_card);
            // A pairing with no exact sample that is also not every-sample-exact is never a
            // candidate.
            if (s.exact() > 0 || s.every_sample_exact)
                pairs.push_back({o, f, std::move(s)});
        }
    // The sort is stable, so on equal exact counts the lower original index wins, then the lower
    // file index.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.score.exact() > b.score.exact(); });

    CardScore card;
    std::vector<bool> original_done(originals.size(), false), file_done(recovered.size(), false);
    card.recordings.resize(originals.size());
    for (std::size_t o = 0; o < originals.size(); ++o) {
        RecordingScore &r = card.recordings[o];
        r.name = originals[o].name;
        r.whole = originals[o].whole;
        r.index_on_card = originals[o].index_on_card;
        // Unpaired: nothing of it came back.
        r.score = score_file(originals[o].bytes, QByteArray(), &originals[o].on_card);
    }
    // Greedy pairing: with (A,f1,10), (B,f1,8) and (B,f2,3), A takes f1, B's pair with f1 is
    // skipped, and B takes f2.
    for (const Pair &p : pairs) {
        if (original_done[p.original] || file_done[p.file])
            continue;
        original_done[p.original] = file_done[p.file] = true;
        RecordingScore &r = card.recordings[p.original];
        r.recovered = recovered[p.file].path;
        r.verdict = recovered[p.file].verdict;
        r.score = p.score;
        // A file without a verdict (a carver's) is not judged.
        r.honest = r.verdict.isEmpty() || (r.verdict == QLatin1String("intact")) == p.score.every_sample_exact;
        // Decoding runs only for originals lying wholly on the card.
        if (decode && r.whole)
            r.decode_errors = decode_error_lines(r.recovered);
    }
    // A file paired with no recording may still be an exact copy of one.
    for (std::size_t f = 0; f < recovered.size(); ++f) {
        if (file_done[f] || recovered[f].verdict != QLatin1String("intact"))
            continue;
        bool exact_copy = false;
        for (const OriginalRecording &o : originals)
            exact_copy = exact_copy || score_file(o.bytes, bytes[f]).every_sample_exact;
        if (!exact_copy)
            card.unpaired_intact << recovered[f].path;
    }
    return card;
}

FileRanges bytes_on_card(const QString &image, const std::vector<CardExtent> &extents, const QByteArray &file)
{
    constexpr std::uint64_t SECTOR = 512;
    FileRanges ranges;
    QFile card(image);
    if (!card.open(QIODevice::ReadOnly))
        return ranges;
    for (const CardExtent &e : extents) {
        // An extent running past the file is skipped; the length is tested against the remainder
        // so the sum cannot overflow.
        if (e.file_offset > std::uint64_t(file.size()) || e.length > std::uint64_t(file.size()) - e.file_offset
            || !card.seek(qint64(e.card_pos)))
            continue;
        const QByteArray on_card = card.read(qint64(e.length));
        // Compares in 512-byte sectors, the last possibly short; a sector that differs leaves a
        // gap in the ranges.
        for (std::uint64_t at = 0; at < std::uint64_t(on_card.size()); at += SECTOR) {
            const std::uint64_t n = std::min<std::uint64_t>(SECTOR, std::uint64_t(on_card.size()) - at);
            if (std::memcmp(on_card.constData() + at, file.constData() + e.file_offset + at, n) != 0)
                continue;
            const std::uint64_t begin = e.file_offset + at;
            // Within one extent, matching sectors that follow on extend the last range.
            if (!ranges.empty() && ranges.back().second == begin)
                ranges.back().second = begin + n;
            else
                ranges.push_back({begin, begin + n});
        }
    }
    // Extents come in any order; merge the ranges that touch.
    std::sort(ranges.begin(), ranges.end());
    FileRanges merged;
    for (const auto &r : ranges) {
        // Overlapping or touching ranges join: [0,512) and [512,1024) become [0,1024).
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}
