// The box walker's rules, the moov start and the tracks of real recordings
// as ffmpeg's muxers write them.
#include "media/box.h"
#include "media/movie_start.h"
#include "media/sample_shape.h"
#include "media/track.h"
#include "media/video_syntax.h"
#include "support/mp4_track.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Writes v as four bytes, most significant first, the order box sizes and NAL lengths are stored
// in. For example, be32(20) gives 00 00 00 14 and be32(0x100000) gives 00 10 00 00.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    // Byte i takes bits 31-24 when i is 0, down to bits 7-0 when i is 3; char() keeps the low
    // eight bits of each shift.
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// The size counts the eight header bytes as well as the payload, so box("free", "abcd") is 12
// bytes long and box("skip", "") is a bare 8-byte header. The type must have at least four
// characters, since exactly four are copied.
QByteArray box(const char *type, const QByteArray &payload)
{
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// Views the array's storage as unsigned bytes for the media calls; the pointer holds only while
// that array lives unchanged.
const unsigned char *bytes(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

// The types the walk meets, joined by commas; "|" when it ended on a box it
// could not take.
QString walk(const QByteArray &data, quint64 extent, quint64 held)
{
    QStringList types;
    // The callback returns false for every box, and the expected strings list each box in turn, so
    // false lets the walk go on to the next box.
    const bool stopped = media::each_box(bytes(data), extent, held, [&](const media::Box &b) {
        // "~" marks a box whose bytes are not all in memory, "$" one whose size field said it runs
        // to the parent's end.
        types << QString::fromLatin1(reinterpret_cast<const char *>(b.type()), 4)
                         + (b.whole() ? "" : "~") + (b.to_end ? "$" : "");
        return false;
    });
    // Only the list of types is compared; whether the walk stopped early shows in which boxes are
    // missing from it.
    Q_UNUSED(stopped);
    // A walk that took no box at all gives the empty string.
    return types.join(',');
}

QString ffmpeg()
{
    // TESSARO_FFMPEG, when set, names the ffmpeg to run; otherwise the usual system path is tried,
    // and the tests that need it skip when nothing is there.
    const QString env = qEnvironmentVariable("TESSARO_FFMPEG");
    return env.isEmpty() ? QStringLiteral("/usr/bin/ffmpeg") : env;
}

}  // namespace

class TestMediaBoxes : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void walker_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("extent");  // -1: unknown
        QTest::addColumn<qint64>("held");    // -1: all of data
        QTest::addColumn<QString>("types");

        // a is 12 bytes and b is 8; the rows below build on these lengths.
        const QByteArray a = box("free", "abcd"), b = box("skip", "");
        QTest::newRow("two boxes") << a + b << qint64(-1) << qint64(-1) << "free,skip";
        // Size 1 means a 64-bit size follows the type. 0x14 is 20: 8 header bytes, 8 bytes of wide
        // size and "abcd", so the walk lands exactly on b.
        QTest::newRow("64-bit size") << be32(1) + "wide" + hex("0000000000000014") + "abcd" + b << qint64(-1)
                                     << qint64(-1) << "wide,skip";
        // The extent of 24 is a's 12 bytes, mdat's 8-byte header and the 4 bytes "xyz!"; size 0
        // gives mdat all of that rest.
        QTest::newRow("size 0 runs to the parent's end") << a + be32(0) + "mdat" + "xyz!" << qint64(a.size() + 12)
                                                         << qint64(-1) << "free,mdat$";
        // A size of 4 cannot even hold its own 8-byte header, so the walk ends there and b after
        // it is never listed.
        QTest::newRow("size below the header ends the walk") << a + be32(4) + "free" + b << qint64(-1) << qint64(-1)
                                                             << "free";
        // The second box is 16 bytes but the extent leaves it only 12, so it is dropped rather
        // than reported.
        QTest::newRow("size beyond the parent ends the walk") << a + box("free", "12345678") << qint64(a.size() + 12)
                                                              << qint64(-1) << "free";
        // A 64-bit size of 15 is below the 16-byte long header, so even the first box is refused
        // and nothing is listed.
        QTest::newRow("64-bit size below its header") << be32(1) + "wide" + hex("000000000000000f") + b << qint64(-1)
                                                      << qint64(-1) << "";
        // The size fits an unknown extent but memory holds only 10 of its bytes; the box is still
        // reported, marked as not whole.
        QTest::newRow("a box running past memory is reported, not whole")
                << a + be32(0x100000) + "mdat" + "xy" << qint64(-1) << qint64(-1) << "free,mdat~";
        // Only 6 bytes of the second header are in memory, too few to read a size and type, so it
        // is not listed.
        QTest::newRow("header cut by memory") << a + be32(20) + "md" << qint64(-1) << qint64(-1) << "free";
    }

    void walker()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, extent);
        QFETCH(qint64, held);
        QFETCH(QString, types);
        // -1 in the row stands for an extent the walk is told it does not know.
        const quint64 e = extent < 0 ? media::EXTENT_UNKNOWN : quint64(extent);
        QCOMPARE(walk(data, e, held < 0 ? quint64(data.size()) : quint64(held)), types);
    }

    // The one walk over a sample's NAL units: where it ends and why, for
    // either codec's headers.
    void nal_walk_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<QByteArray>("sample");
        QTest::addColumn<bool>("stop_at_key");
        QTest::addColumn<int>("end");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("types");
        // Each unit is a 4-byte length and its bytes: 6, 7 and 7 bytes in all. The low five bits
        // of each first byte give H.264 types 9, 5 and 6.
        const QByteArray aud = be32(2) + hex("0910"), idr = be32(3) + hex("658884"), sei = be32(3) + hex("060580");
        // 6 + 7 + 7 = 20, so a walk that took every unit ends at the sample's end.
        QTest::newRow("units fill the sample") << false << aud + sei + idr << false << int(NalWalk::Whole) << qint64(20)
                                               << "9,6,5";
        // The walk stops on the key picture, and at is that unit's start, offset 7, just past the
        // 7-byte SEI.
        QTest::newRow("stopped at the key picture") << false << sei + idr + be32(2) + hex("4188") << true
                                                    << int(NalWalk::Stopped) << qint64(7) << "6,5";
        // The second unit's length of 9 overruns the 4 bytes left after its length field; at is
        // its start, offset 6.
        QTest::newRow("a length past the sample") << false << aud + be32(9) + hex("6588") << false
                                                  << int(NalWalk::Broken) << qint64(6) << "9";
        // Two bytes left at offset 6 are fewer than a 4-byte length needs.
        QTest::newRow("too few bytes left for a unit") << false << aud + hex("0000") << false << int(NalWalk::Broken)
                                                       << qint64(6) << "9";
        // A set top bit in the header byte breaks the walk at the first unit, before any type is
        // reported.
        QTest::newRow("forbidden bit") << false << be32(2) + hex("8910") << false << int(NalWalk::Broken) << qint64(0)
                                       << "";
        QTest::newRow("H.264 type 0") << false << be32(2) + hex("0010") << false << int(NalWalk::Broken) << qint64(0)
                                      << "";
        // H.265 headers are two bytes, with the type in bits 6-1 of the first: 0x46 gives 35 and
        // 0x26 gives 19. The units are 7 + 8 = 15 bytes.
        QTest::newRow("H.265 units") << true << be32(3) + hex("460150") + be32(4) + hex("2601af00") << false
                                     << int(NalWalk::Whole) << qint64(15) << "35,19";
        // The second header byte's low three bits are zero, which the row counts as broken.
        QTest::newRow("H.265 temporal id 0") << true << be32(3) + hex("460050") << false << int(NalWalk::Broken)
                                             << qint64(0) << "";
        // A length of 1 cannot hold the two-byte H.265 header.
        QTest::newRow("H.265 length below its header") << true << be32(1) + hex("4601") << false
                                                       << int(NalWalk::Broken) << qint64(0) << "";
    }

    void nal_walk()
    {
        QFETCH(bool, h265);
        QFETCH(QByteArray, sample);
        QFETCH(bool, stop_at_key);
        QFETCH(int, end);
        QFETCH(qint64, at);
        QFETCH(QString, types);
        // The codec picks both the header layout and which types count as key pictures.
        const VideoSyntax &syntax = VideoSyntax::of(h265 ? VideoCodec::H265 : VideoCodec::H264);
        const NalSyntax nal = syntax.nal();
        QStringList seen;
        const NalWalk walk = nal.each_nal(bytes(sample), quint64(sample.size()), [&](const NalUnit &unit) {
            seen << QString::number(unit.type);
            // Returning false, once stop_at_key is set and a key type is seen, is what yields
            // NalWalk::Stopped.
            return !(stop_at_key && nal.is_key(unit.type));
        });
        QCOMPARE(int(walk.end), end);
        QCOMPARE(qint64(walk.at), at);
        QCOMPARE(seen.join(','), types);
        // key_frame must agree with whether the walk reached a key type: 5 for H.264, 19 for
        // H.265. Rows whose walk saw none, including the empty list, expect false.
        QCOMPARE(syntax.key_frame(bytes(sample), quint64(sample.size())), types.split(',').contains(h265 ? "19" : "5"));
    }

    void moov_start_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("found");
        QTest::addColumn<quint64>("size");

        // 108 and 120 are the sizes of a version-0 and a version-1 movie header box, whole.
        const QByteArray mvhd0 = be32(108) + "mvhd", mvhd1 = be32(120) + "mvhd";
        QTest::newRow("version-0 movie header") << be32(2000) + "moov" + mvhd0 << true << quint64(2000);
        QTest::newRow("version-1 movie header") << be32(2000) + "moov" + mvhd1 << true << quint64(2000);
        QTest::newRow("64-bit size") << be32(1) + "moov" + hex("0000000100000000") + mvhd0 << true
                                     << quint64(0x100000000);
        // Size 0, running to the file's end, is accepted and reported as 0.
        QTest::newRow("runs to the end") << be32(0) + "moov" + mvhd0 << true << quint64(0);
        QTest::newRow("a track first") << be32(5000) + "moov" + be32(4000) + "trak" << true << quint64(5000);
        QTest::newRow("user data first") << be32(5000) + "moov" + be32(40) + "udta" << true << quint64(5000);
        // A first child of 200 bytes cannot sit inside a 100-byte box.
        QTest::newRow("child larger than the box") << be32(100) + "moov" + be32(200) + "trak" << false << quint64(0);
        QTest::newRow("child type not letters") << be32(2000) + "moov" + be32(108) + hex("00ff1234") << false
                                                << quint64(0);
        QTest::newRow("child smaller than a header") << be32(2000) + "moov" + be32(4) + "mvhd" << false << quint64(0);
        // After its 8-byte header the box has 4 bytes left, too few for an 8-byte child.
        QTest::newRow("box smaller than a child") << be32(12) + "moov" + be32(8) + "free" << false << quint64(0);
        // The first four bytes, "the ", read as a size and "moov" as the type, yet what follows is
        // no child box, so nothing is found.
        QTest::newRow("the word in a text") << QByteArray("the moov box and more") + QByteArray(8, ' ') << false
                                            << quint64(0);
    }

    void moov_start()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, found);
        QFETCH(quint64, size);
        // Zeros pad each head so moov_start can read its fixed window of MOOV_START_BYTES past
        // these short heads.
        head.append(QByteArray(int(media::MOOV_START_BYTES), '\0'));
        const media::MoovStart start = media::moov_start(bytes(head));
        QCOMPARE(start.found, found);
        if (found)
            QCOMPARE(start.size, size);
    }

    // The tracks of files as ffmpeg writes them, each compared with the
    // tests' own reading of the same box: chunk offsets, and every chunk's
    // samples and sizes for tracks of many samples per chunk (PCM).
    void tracks_of_real_files_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("kinds");  // handler/format per track

        // One second of test pictures at 25 frames a second and one second of a 48 kHz tone.
        const QStringList av = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                "-i", "sine=sample_rate=48000:duration=1"};
        QTest::newRow("isom, ffmpeg's defaults") << (av + QStringList{"-c:v", "libx264", "-c:a", "aac"}) << "mp4"
                                                 << QStringList{"vide/avc1", "soun/mp4a"};
        // The timecode and the mov muxer add a third, tmcd track, expected last since the kinds
        // follow trak order.
        QTest::newRow("XAVC, PCM and timecode")
                << (av + QStringList{"-c:v", "libx264", "-c:a", "pcm_s16be", "-timecode", "01:00:00:00", "-f", "mov",
                                     "-brand", "XAVC"})
                << "mov" << QStringList{"vide/avc1", "soun/twos", "tmcd/tmcd"};
        QTest::newRow("MOV, little-endian PCM") << (av + QStringList{"-c:v", "libx264", "-c:a", "pcm_s16le"}) << "mov"
                                                << QStringList{"vide/avc1", "soun/sowt"};
        QTest::newRow("MOV, 24-bit PCM") << (av + QStringList{"-c:v", "libx264", "-c:a", "pcm_s24le"}) << "mov"
                                         << QStringList{"vide/avc1", "soun/in24"};
        QTest::newRow("H.265, hvc1") << (av + QStringList{"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
                                                          "log-level=error", "-c:a", "aac"})
                                     << "mp4" << QStringList{"vide/hvc1", "soun/mp4a"};
    }

    void tracks_of_real_files()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, suffix);
        QFETCH(QStringList, kinds);
        if (!QFileInfo::exists(ffmpeg()))
            QSKIP("ffmpeg is not installed");
        QVERIFY(m_dir.isValid());
        // Each row writes its own file, named from its tag with spaces replaced.
        const QString out = m_dir.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + "." + suffix);
        QProcess p;
        p.start(ffmpeg(), QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"} + args + QStringList{out});
        QVERIFY(p.waitForFinished(60000));
        // A nonzero exit, such as an encoder this ffmpeg lacks, skips the row rather than failing
        // it.
        if (p.exitCode() != 0)
            QSKIP(qPrintable("ffmpeg could not write the file: " + QString::fromLocal8Bit(p.readAllStandardError())));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        std::uint64_t at = 0, size = 0;
        QVERIFY(find_top_box(file, "moov", &at, &size));
        const QByteArray moov = file.mid(int(at), int(size));

        QStringList got;
        const media::Box root = media::whole_box(bytes(moov), quint64(moov.size()));
        std::vector<media::Box> traks;
        // Collects every trak child of moov; returning false goes on through all the children.
        media::each_child(root, [&](const media::Box &b) {
            if (b.is("trak"))
                traks.push_back(b);
            return false;
        });
        for (const media::Box &b : traks) {
            const media::Track t = media::Track::parse_trak(b);
            got << QString::fromLatin1(t.handler(), 4) + "/" + QString::fromLatin1(t.format(), 4);
            QVERIFY(t.chunks().entries > 0);
            QVERIFY(t.has_samples());
            std::uint32_t first = 0, count = 0, total = 0;
            for (std::uint32_t j = 0; j < t.chunks().entries; ++j) {
                // Chunks must cover the samples in order with no gap or overlap: each chunk's
                // first sample is the count of those before it, and the counts sum to
                // sample_count.
                QVERIFY(t.chunk_samples(j, &first, &count));
                QCOMPARE(first, total);
                total += count;
                QVERIFY(t.chunk_bytes(j) > 0);
            }
            QCOMPARE(total, t.sample_count());
        }
        QCOMPARE(got, kinds);

        // The video track agrees with the tests' own reading of it.
        const Mp4Track reference = read_video_track(moov);
        const media::Track video = media::Track::video_of(bytes(moov), quint64(moov.size()));
        QCOMPARE(video.kind(), media::TrackKind::Video);
        QCOMPARE(std::size_t(video.chunks().entries), reference.chunks.size());
        // Offsets are compared chunk by chunk, then sizes sample by sample, against the tests' own
        // reading.
        for (std::uint32_t j = 0; j < video.chunks().entries; ++j)
            QCOMPARE(chunk_offset(video.chunks(), j), reference.chunks[j]);
        QCOMPARE(std::size_t(video.sample_count()), reference.samples.size());
        for (std::uint32_t i = 0; i < video.sample_count(); ++i)
            QCOMPARE(video.sample_size(i), reference.samples[i].size);
    }

    // Uncompressed sound is told from other bytes by how little it changes
    // from one instant to the next; noise, silence and coded pictures are
    // not vouched for.
    void uncompressed_sound_runs_as_sound_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("format");
        // Bytes per instant across all channels: 2 for 16-bit mono, 3 for 24-bit, 4 for 16-bit
        // stereo.
        QTest::addColumn<int>("frame_bytes");
        QTest::addColumn<int>("shape");

        const auto sound = [](const QString &source, const QString &raw) {
            // 0.2 seconds at 48 kHz is 9600 instants: 19200 bytes in 16-bit mono and more in the
            // other formats, so the size check below passes.
            return QStringList{"-f", "lavfi", "-i", source + ":sample_rate=48000:duration=0.2", "-f", raw};
        };
        QTest::newRow("a tone, 16-bit big-endian") << sound("sine=frequency=1000", "s16be") << "twos" << 2
                                                    << int(media::Shape::Holds);
        // Pink noise is still expected to hold, its steps from one instant to the next being
        // small.
        QTest::newRow("pink noise, 24-bit") << sound("anoisesrc=color=pink:amplitude=0.2", "s24be") << "in24" << 3
                                            << int(media::Shape::Holds);
        QTest::newRow("a tone in stereo, little-endian")
                << (sound("sine=frequency=440", "s16le") + QStringList{"-ac", "2"}) << "sowt" << 4
                << int(media::Shape::Holds);
        QTest::newRow("white noise") << sound("anoisesrc=color=white:amplitude=0.9", "s16be") << "twos" << 2
                                     << int(media::Shape::Untold);
        QTest::newRow("silence") << sound("anullsrc=channel_layout=mono", "s16be") << "twos" << 2
                                 << int(media::Shape::Untold);
        // Coded pictures taken as 24-bit sound must not be vouched for.
        QTest::newRow("H.264 read as sound")
                << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                               "-f", "h264"}
                << "in24" << 3 << int(media::Shape::Untold);
    }

    void uncompressed_sound_runs_as_sound()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, format);
        QFETCH(int, frame_bytes);
        QFETCH(int, shape);
        if (!QFileInfo::exists(ffmpeg()))
            QSKIP("ffmpeg is not installed");
        QProcess p;
        // "-" sends the raw stream to standard output, which is read whole below.
        p.start(ffmpeg(), QStringList{"-hide_banner", "-nostdin", "-loglevel", "error"} + args + QStringList{"-"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // Past the encoder's first bytes (an H.264 stream opens with its
        // parameter sets and x264's SEI, which is text).
        const QByteArray all = p.readAllStandardOutput();
        QVERIFY(all.size() > 16384);
        // 6144 is a multiple of 2, 3 and 4, so the run holds whole instants for every row's frame
        // size.
        const QByteArray run = all.mid(all.size() / 2, 6144);
        QCOMPARE(int(media::pcm_run_shape(format.toLatin1().constData(), bytes(run), quint64(run.size()),
                                          std::uint32_t(frame_bytes))),
                 shape);
        // Each format code used here must also count as PCM.
        QVERIFY(media::is_pcm(format.toLatin1().constData()));
    }
};

// Runs without a GUI application, as the tests need none.
QTEST_GUILESS_MAIN(TestMediaBoxes)
#include "test_media_boxes.moc"
