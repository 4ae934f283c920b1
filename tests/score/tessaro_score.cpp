// tessaro-score: how much of every recording of a built card a recovery
// gave back, track by track.
//   tessaro-score CARD.img MANIFEST.json ORIGINALS_DIR RECOVER.json [--no-decode]
// RECOVER.json is what `tessaro-cli recover CARD.img DIR --json` printed.
// Prints one line per recording, then one JSON object with the card's
// figures for bench/card-world to add up. Samples count when they lie
// wholly on the card and so does their recording's moov box. A manifest file's "scored_as"
// names the file whose tables to score it by (a recording cut off before
// its index was written is scored by the recording as it would have been).
#include "support/card_score.h"
#include "support/mp4_track.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int fail(const QString &why)
{
    std::fprintf(stderr, "tessaro-score: %s\n", qPrintable(why));
    return 1;
}

std::vector<CardExtent> extents_of(const QJsonObject &file)
{
    std::vector<CardExtent> extents;
    for (const QJsonValue &e : file["extents"].toArray()) {
        const QJsonArray a = e.toArray();
        extents.push_back({std::uint64_t(a[0].toDouble()), std::uint64_t(a[1].toDouble()), std::uint64_t(a[2].toDouble())});
    }
    return extents;
}

bool covers(const FileRanges &ranges, std::uint64_t size)
{
    return ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second >= size;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool decode = !args.removeAll(QStringLiteral("--no-decode"));
    if (args.size() != 4) {
        std::fputs("usage: tessaro-score CARD.img MANIFEST.json ORIGINALS_DIR RECOVER.json [--no-decode]\n", stderr);
        return 2;
    }
    const QJsonObject manifest = QJsonDocument::fromJson(read_all(args[1])).object();
    if (manifest.isEmpty())
        return fail(QStringLiteral("cannot read the manifest %1").arg(args[1]));
    const QDir originals(args[2]);
    std::vector<OriginalRecording> recordings;
    QJsonObject fates;
    for (const QJsonValue &v : manifest["files"].toArray()) {
        const QJsonObject f = v.toObject();
        const QString name = f["name"].toString();
        const QByteArray written = read_all(originals.filePath(name));
        const QString scored_as = f["scored_as"].toString();
        const QByteArray tables = scored_as.isEmpty() ? written : read_all(originals.filePath(scored_as));
        if (top_moov(tables).isEmpty())
            continue;  // a photo, or a file with nothing to score it by
        OriginalRecording r{name, tables, bytes_on_card(args[0], extents_of(f), written), false};
        r.whole = covers(r.on_card, std::uint64_t(written.size()));
        std::uint64_t moov_at = 0, moov_size = 0;
        r.index_on_card = find_top_box(written, "moov", &moov_at, &moov_size)
                          && wholly_on_card(r.on_card, moov_at, moov_at + moov_size);
        recordings.push_back(r);
        fates[name] = f["fate"].toString();
    }
    const CardScore score = score_card(recordings, recovered_videos(read_all(args[3])), decode);

    QJsonArray per_recording;
    for (const RecordingScore &r : score.recordings) {
        QJsonObject tracks;
        QString line;
        for (const TrackTally &t : r.score.tracks) {
            tracks[t.handler + QLatin1Char('/') + t.sample_entry] = QJsonArray{t.exact, t.total};
            line += QStringLiteral(" %1/%2 %3/%4").arg(t.handler, t.sample_entry).arg(t.exact).arg(t.total);
        }
        std::printf("%-16s %-10s %-14s%s%s%s%s\n", qPrintable(r.name), qPrintable(fates[r.name].toString()),
                    qPrintable(r.recovered.isEmpty() ? QStringLiteral("(not found)")
                                                      : r.verdict.isEmpty() ? QStringLiteral("(no verdict)") : r.verdict), qPrintable(line),
                    r.decode_errors > 0 ? qPrintable(QStringLiteral(" decode errors %1").arg(r.decode_errors)) : "",
                    r.honest ? "" : " DISHONEST VERDICT", r.index_on_card ? "" : " (index not on the card: not counted)");
        per_recording.append(QJsonObject{{"name", r.name},
                                         {"fate", fates[r.name]},
                                         {"whole", r.whole},
                                         {"index_on_card", r.index_on_card},
                                         {"recovered", r.recovered},
                                         {"verdict", r.verdict},
                                         {"honest", r.honest},
                                         {"every_sample_exact", r.score.every_sample_exact},
                                         {"decode_errors", r.decode_errors},
                                         {"tracks", tracks}});
    }
    for (const QString &f : score.unpaired_intact)
        std::printf("%s: called intact, but no recording's samples\n", qPrintable(f));
    QJsonObject totals;
    const auto t = score.totals();
    for (auto it = t.begin(); it != t.end(); ++it)
        totals[it.key()] = QJsonArray{it.value().second, it.value().first};
    const QJsonObject out{{"recordings", per_recording},
                          {"totals", totals},
                          {"dishonest", score.dishonest()},
                          {"unpaired_intact", QJsonArray::fromStringList(score.unpaired_intact)}};
    std::printf("SCORE %s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
