// How much of a recording the best of some recovered files gives back, track
// by track: each sample of every track of the original, read by the tests'
// box walker, compared with the same bytes at the same offset of the file
// (a recovery keeps each chunk at its offset; a carver's file starts where
// the recording did), and the file holding most of them.
//
//   bench_sample_compare ORIGINAL [FILE...]
//
// prints one line, "EXACT TOTAL FILE TRACK=EXACT/TOTAL...", TRACK being the
// handler and sample entry ("vide/avc1=90/90 soun/mp4a=141/141"), tracks of
// the same kind added up, in the original's order. With no FILE, or none
// holding a sample, FILE is the first one (or "-") and every EXACT 0.
#include "support/mp4_track.h"
#include "support/track_score.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QByteArray read_all(const char *path)
{
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool same_at_offset(const QByteArray &a, const QByteArray &b, const TrackSample &s)
{
    const std::uint64_t end = s.offset + s.size;
    return end <= std::uint64_t(a.size()) && end <= std::uint64_t(b.size())
           && std::memcmp(a.constData() + s.offset, b.constData() + s.offset, s.size) == 0;
}

// Per kind of track, in the original's order.
std::vector<TrackTally> tally(const std::vector<Mp4Track> &tracks, const QByteArray &original, const QByteArray &file)
{
    std::vector<TrackTally> kinds;
    for (const Mp4Track &t : tracks) {
        const QString handler = QString::fromLatin1(t.handler), entry = QString::fromLatin1(t.sample_entry);
        auto k = std::find_if(kinds.begin(), kinds.end(),
                              [&](const TrackTally &o) { return o.handler == handler && o.sample_entry == entry; });
        if (k == kinds.end())
            k = kinds.insert(kinds.end(), TrackTally{handler, entry, 0, 0});
        for (const TrackSample &s : t.samples) {
            ++k->total;
            k->exact += same_at_offset(original, file, s);
        }
    }
    return kinds;
}

int exact_of(const std::vector<TrackTally> &kinds)
{
    int n = 0;
    for (const TrackTally &k : kinds)
        n += k.exact;
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_sample_compare ORIGINAL [FILE...]\n");
        return 1;
    }
    const QByteArray original = read_all(argv[1]);
    const std::vector<Mp4Track> tracks = read_tracks(top_moov(original));
    if (tracks.empty()) {
        std::fprintf(stderr, "%s: no tracks\n", argv[1]);
        return 2;
    }
    std::vector<TrackTally> best = tally(tracks, original, QByteArray());
    const char *best_file = argc > 2 ? argv[2] : "-";
    for (int a = 2; a < argc; ++a) {
        std::vector<TrackTally> kinds = tally(tracks, original, read_all(argv[a]));
        if (exact_of(kinds) > exact_of(best)) {
            best = std::move(kinds);
            best_file = argv[a];
        }
    }
    int total = 0;
    for (const TrackTally &k : best)
        total += k.total;
    std::printf("%d %d %s", exact_of(best), total, best_file);
    for (const TrackTally &k : best)
        std::printf(" %s/%s=%d/%d", qPrintable(k.handler), qPrintable(k.sample_entry), k.exact, k.total);
    std::printf("\n");
    return 0;
}
