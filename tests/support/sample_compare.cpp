/*
 * Compares a rebuilt file with its original sample by sample, at the offsets the original's video
 * tables give, and counts the chunks of every track that start in or touch a byte range. It runs
 * ffmpeg to gather a file's decode errors or the hash of each decoded picture. earlier_rebuild
 * builds a file from the card image by matching delimiter-led frames found on the card to the
 * moov's stco chunks, by length and by the low 12 bits of the offset. moov_of supplies the moov
 * bytes that the track readers need.
 */
#include "support/sample_compare.h"

#include "card_builder/media_encoder.h"
#include "support/mp4_track.h"

#include <QProcess>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The video samples of the first video track, in table order; those of
// chunks 0 .. chunks - 1 when chunks is not negative.
std::vector<TrackSample> video_samples(const QByteArray &file, int chunks)
{
    std::vector<TrackSample> samples = read_video_track(moov_of(file)).samples;
    // Keeps only samples of chunks below `chunks`; a negative value keeps them all.
    if (chunks >= 0)
        samples.erase(std::remove_if(samples.begin(), samples.end(),
                                     [chunks](const TrackSample &s) { return s.chunk >= std::uint32_t(chunks); }),
                      samples.end());
    return samples;
}

bool same_at(const QByteArray &a, const QByteArray &b, const TrackSample &s)
{
    const std::uint64_t held = std::uint64_t(std::min(a.size(), b.size()));
    // Both files must hold the whole sample, and a sample past either file's end counts as
    // different; testing the offset first keeps the subtraction from wrapping.
    if (s.offset > held || s.size > held - s.offset)
        return false;
    return std::equal(a.constData() + s.offset, a.constData() + s.offset + s.size, b.constData() + s.offset);
}

std::uint32_t be32(const QByteArray &b, qint64 at)
{
    // A big-endian 32-bit read at `at`; the callers below check that the four bytes are there.
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

QByteArray moov_of(const QByteArray &file)
{
    // The first moov box among the top-level ones, past an mdat box with a
    // 64-bit size too.
    std::uint64_t at = 0, size = 0;
    // With no moov box this gives an empty array, which read_tracks turns into no tracks.
    return find_top_box(file, "moov", &at, &size) ? file.mid(int(at), int(size)) : QByteArray();
}

ChunksAt chunks_at(const QByteArray &original, std::uint64_t from, std::uint64_t to)
{
    ChunksAt at;
    const QByteArray moov = moov_of(original);
    const qint64 moov_at = original.lastIndexOf(moov);
    for (const Mp4Track &t : read_tracks(moov)) {
        const bool video = std::memcmp(t.handler, "vide", 4) == 0;
        // A video chunk reaches on to the next one (the bytes between are
        // taken with it); another track's is its samples' bytes.
        std::vector<std::uint64_t> ends(t.chunks.size(), 0);
        for (const TrackSample &s : t.samples)
            if (s.chunk < ends.size())
                ends[s.chunk] = std::max<std::uint64_t>(ends[s.chunk], s.offset + s.size);
        const std::size_t n = t.chunks.size();
        at.chunks += int(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t begin = t.chunks[j];
            const std::uint64_t end = !video ? ends[j] : j + 1 < n ? t.chunks[j + 1] : std::uint64_t(moov_at);
            // `starting` counts chunks that begin in [from, to), and `touching` counts those that
            // overlap it at all. Example: a chunk over [100, 300) with from 200 and to 400 touches
            // the range but does not start in it.
            at.starting += begin >= from && begin < to;
            at.touching += begin < to && end > from;
        }
    }
    return at;
}

SampleMatch compare_samples(const QByteArray &original, const QByteArray &rebuilt, int chunks)
{
    SampleMatch m;
    // Only video samples are counted, and a sample that lies past the end of either file counts as
    // inexact.
    for (const TrackSample &s : video_samples(original, chunks)) {
        ++m.samples;
        m.exact += same_at(original, rebuilt, s);
    }
    return m;
}

QString samples_lost(const QByteArray &original, const QByteArray &a, const QByteArray &b)
{
    QStringList lost;
    int i = 0;
    // Lists, by table index over every video sample, those that `a` holds exactly and `b` does
    // not, separated by spaces, such as "3 7".
    for (const TrackSample &s : video_samples(original, -1)) {
        if (same_at(original, a, s) && !same_at(original, b, s))
            lost << QString::number(i);
        ++i;
    }
    return lost.join(QLatin1Char(' '));
}

QString decode_errors(const QString &path, const QStringList &output_options)
{
    QProcess ffmpeg;
    // With the channels merged and the log level at error, the output holds only ffmpeg's error
    // lines, and empty means it printed none. A failure to start, or to finish within two minutes,
    // gives a fixed non-empty message instead.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-v", "error", "-i", path} + output_options + QStringList{"-f", "null", "-"});
    if (!ffmpeg.waitForStarted() || !ffmpeg.waitForFinished(120000))
        return QStringLiteral("cannot run ffmpeg");
    return QString::fromLocal8Bit(ffmpeg.readAll()).trimmed();
}

QStringList decoded_pictures(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(card::ffmpeg_program(), {"-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    ffmpeg.waitForFinished(120000);
    QStringList hashes;
    // framemd5 lines carry the hash as their last comma-separated field, and comment lines start
    // with '#'. Only stdout is read, so error text does not mix with the hashes, and a run that
    // times out gives whatever it printed, possibly nothing.
    for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n'))
        if (!line.startsWith('#') && line.contains(','))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    return hashes;
}

QByteArray earlier_rebuild(const QByteArray &card, std::uint64_t P, std::uint64_t L, std::uint64_t Q,
                           const QByteArray &moov)
{
    const QByteArray delimiter("\0\0\0\x02\x09", 5);
    // The stretch as it was read: 16 MiB chunks, the last rounded up to
    // whole 32 KiB units and one more; a start may stand anywhere but in
    // the last 12 bytes read.
    const std::uint64_t chunk = 16u << 20, unit = 32768;
    // L is cut to what the card holds past P.
    L = std::min<std::uint64_t>(L, std::uint64_t(card.size()) - std::min<std::uint64_t>(P, card.size()));
    // Example: an L of 40 MiB reads 2 whole chunks plus 8 MiB, which is 256 units rounded up to
    // 257, so 33554432 + 8421376 = 41975808 bytes.
    const std::uint64_t read = L / chunk * chunk + (L % chunk ? (L % chunk / unit + 1) * unit : 0);
    const std::uint64_t last_start = P + read - 12;
    // Frames are keyed by the low 12 bits of their start and their length, which is the distance
    // to the next delimiter; each key keeps its starts in card order.
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<std::uint64_t>> frames;  // (bucket, length)
    qint64 previous = -1;
    // Each delimiter found before last_start closes the frame that began at the previous one, so
    // the last one found begins no recorded frame.
    for (qint64 at = card.indexOf(delimiter, qint64(P)); at >= 0 && std::uint64_t(at) < last_start;
         at = card.indexOf(delimiter, at + 1)) {
        if (previous >= 0)
            frames[{std::uint32_t(previous & 0xFFF), std::uint64_t(at - previous)}].push_back(std::uint64_t(previous));
        previous = at;
    }

    // The earlier rules knew 32-bit chunk offsets ("stco") only.
    const QByteArray stco_tag("stco");
    // This is the position of stco's size field, 4 bytes before its type; it is -5 when moov has
    // no stco.
    const int stco = moov.indexOf(stco_tag) - 4;
    // The piece at Q must hold at least its 4-byte size field.
    if (Q + 4 > std::uint64_t(card.size()))
        return {};
    const std::uint32_t S = be32(card, qint64(Q));
    // The output starts with the S bytes at Q, whose first four bytes are S itself, followed by an
    // mdat header whose size is filled in at the end.
    QByteArray out = card.mid(int(Q), int(S)) + QByteArray(4, '\0') + "mdat";
    // Without a usable stco, the output is the piece, an mdat header with a zero size, and the
    // moov.
    if (stco < 0 || stco + 16 > moov.size())
        return out + moov;
    // As many entries as the count says and both the box and the copy hold.
    const std::uint32_t n = std::uint32_t(std::max<qint64>(
        0, std::min<qint64>({qint64(be32(moov, stco + 12)), (qint64(be32(moov, stco)) - 16) / 4,
                             (moov.size() - stco - 16) / 4})));
    QByteArray last;
    std::uint32_t moov_at = S + 8;
    // Each chunk takes its length from the next offset, so n offsets place n - 1 chunks.
    for (std::uint32_t j = 0; j + 1 < n; ++j) {
        const std::uint32_t o = be32(moov, stco + 16 + 4 * j), next = be32(moov, stco + 20 + 4 * j);
        // out is padded with zeros or cut so that the chunk lands at its stco offset o, a position
        // in the output file.
        if (out.size() < int(o))
            out += QByteArray(int(o) - out.size(), '\0');
        out.truncate(int(o));
        const std::uint32_t len = next - o;
        // Takes the earliest card frame of the same length whose start shares o's low 12 bits, and
        // uses it only once. Example: o = 0x12345 with a length of 9000 takes the first 9000-byte
        // frame that starts at an address ending in 0x345.
        auto &found = frames[{o & 0xFFF, len}];
        if (!found.empty()) {
            last = card.mid(int(found.front()), int(len));
            found.erase(found.begin());
            out += last;
        } else {
            // With no match, the chunk repeats the last frame taken, padded with zeros or cut to
            // len, and it is all zeros before any match.
            out += (last + QByteArray(int(len), '\0')).left(int(len));
        }
        moov_at = next;
    }
    // The mdat size runs from its header at S to the end of the last chunk; with fewer than two
    // offsets it is 8, the header alone.
    const std::uint32_t mdat = moov_at - S;
    out[int(S)] = char(mdat >> 24), out[int(S) + 1] = char(mdat >> 16), out[int(S) + 2] = char(mdat >> 8),
             out[int(S) + 3] = char(mdat);
    return out + moov;
}
