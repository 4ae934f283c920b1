// Recordings as other cameras write them, each alone on a card, contiguous
// and in out-of-order pieces, without marker photos and between two:
// ffmpeg's own MP4 (brand "isom", x264's SEI first, no delimiters), XAVC
// (QuickTime inside, 24-bit PCM, a timecode track), brand "mp42", a
// QuickTime file with 16-bit PCM, 3GP, H.265 in "isom", and a time-lapse
// long enough for a 64-bit movie header. Recovered through tessaro-cli and
// scored track by track against the original by the tests' own box walker.
#include "card_builder/card_writer.h"
#include "card_builder/media_encoder.h"
#include "support/card_score.h"
#include "support/cli_run.h"
#include "support/mp4_track.h"

#include <QProcess>
#include <QtTest>

using namespace card;
Q_DECLARE_METATYPE(card::ClipOptions)

namespace {

// What today's engine does not yet give back, by check; the checks listed
// are expected to fail until the engine mends them.
enum Known { NONE = 0, NOT_FOUND = 1, NOT_EXACT = 2, DECODE = 4, NOT_INTACT = 8 };

struct Camera {
    const char *name;
    ClipOptions clip;
    const char *file;
    // Today's engine on the three pieces: the checks it fails, why, and the
    // video samples it gives back exact (what a change must keep).
    int known = NONE;
    const char *why = "";
    int pieces_video_today = 0;
    // Alone on the card, when it fares otherwise: the video samples it
    // gives back exact, none of the checks failing; -1 as between markers.
    int pieces_alone_video_today = -1;
};

const char *const TIMELAPSE_PIECES =
    "in pieces between marker photos, none of the samples of a recording without sound (its frames in large chunks) "
    "comes back today; alone, its first piece's samples are walked";

ClipOptions encoder_defaults()
{
    ClipOptions o;
    o.brand.clear();  // ffmpeg's own: "isom"
    o.keep_sei = true;
    o.delimiters = false;
    o.noise_audio = true;
    o.seconds = 2;
    o.bitrate_kbps = 1500;
    o.average_bitrate = true;
    return o;
}

std::vector<Camera> cameras()
{
    std::vector<Camera> c;
    c.push_back({"isom", encoder_defaults(), "DJI_0001.MP4", NONE, "", 60});
    ClipOptions xavc = encoder_defaults();
    xavc.quicktime = true;
    xavc.quicktime_brand = QStringLiteral("XAVC");
    xavc.audio_codec = ClipAudio::PcmS24be;
    xavc.timecode = true;
    c.push_back({"XAVC", xavc, "C0001.MP4", NONE, "", 60});
    ClipOptions mp42 = encoder_defaults();
    mp42.brand = QStringLiteral("mp42");
    c.push_back({"mp42", mp42, "VID_0001.MP4", NONE, "", 60});
    ClipOptions mov = encoder_defaults();
    mov.quicktime = true;
    mov.audio_codec = ClipAudio::PcmS16le;
    c.push_back({"MOV PCM", mov, "IMG_0001.MOV", NONE, "", 60});
    ClipOptions three_gp = encoder_defaults();
    three_gp.muxer = QStringLiteral("3gp");
    c.push_back({"3GP", three_gp, "VID_0001.3GP", NONE, "", 60});
    ClipOptions hevc = encoder_defaults();
    hevc.codec = ClipCodec::H265;
    c.push_back({"H.265 isom", hevc, "DJI_0002.MP4", NONE, "", 60});
    ClipOptions timelapse = encoder_defaults();
    timelapse.timelapse_seconds_per_frame = 80000;  // 60 frames over 55 days
    c.push_back({"version-1 mvhd", timelapse, "TL_0001.MP4", NOT_FOUND, TIMELAPSE_PIECES, 0, 18});
    return c;
}

// The movie header's version: 1 for 64-bit times and duration.
int mvhd_version(const QByteArray &file)
{
    const QByteArray moov = top_moov(file);
    const int at = moov.indexOf("mvhd");
    return at > 0 && at + 4 < moov.size() ? int(std::uint8_t(moov[at + 4])) : -1;
}

// The file cut at 32 KiB boundaries into three pieces, laid last, first,
// middle, with noise between them.
std::vector<Extent> three_pieces(std::uint64_t size, std::uint64_t at)
{
    const std::uint64_t a = size / 3 / STEP * STEP, b = 2 * size / 3 / STEP * STEP;
    std::vector<Extent> e;
    e.push_back({at, b, size - b});
    at = align_up(at + size - b) + STEP;
    e.push_back({at, 0, a});
    at = align_up(at + a) + STEP;
    e.push_back({at, a, b - a});
    return e;
}

}  // namespace

class TestEveryCamera : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QMap<QString, QString> m_clips;  // camera name -> encoded file

private slots:
    void initTestCase()
    {
        QString why;
        if (!hevc_available(&why))
            QSKIP(qPrintable(why));
        QVERIFY(m_dir.isValid());
        for (const Camera &c : cameras()) {
            const QString path = encode_clip(c.clip, m_dir.path(), &why);
            QVERIFY2(!path.isEmpty(), qPrintable(why));
            m_clips[c.name] = path;
        }
    }

    // The clips are what their cameras write, by tools other than the builder.
    void clips_are_as_the_cameras_write_them_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QByteArray>("major_brand");
        QTest::addColumn<QStringList>("tracks");  // handler/sample entry, in order
        QTest::addColumn<int>("mvhd");
        QTest::newRow("isom") << "isom" << QByteArray("isom") << QStringList{"vide/avc1", "soun/mp4a"} << 0;
        QTest::newRow("XAVC") << "XAVC" << QByteArray("XAVC") << QStringList{"vide/avc1", "soun/in24", "tmcd/tmcd"} << 0;
        QTest::newRow("mp42") << "mp42" << QByteArray("mp42") << QStringList{"vide/avc1", "soun/mp4a"} << 0;
        QTest::newRow("MOV PCM") << "MOV PCM" << QByteArray("qt  ") << QStringList{"vide/avc1", "soun/sowt"} << 0;
        QTest::newRow("3GP") << "3GP" << QByteArray("3gp6") << QStringList{"vide/avc1", "soun/mp4a"} << 0;
        QTest::newRow("H.265 isom") << "H.265 isom" << QByteArray("isom") << QStringList{"vide/hvc1", "soun/mp4a"} << 0;
        QTest::newRow("version-1 mvhd") << "version-1 mvhd" << QByteArray("isom") << QStringList{"vide/avc1"} << 1;
    }
    void clips_are_as_the_cameras_write_them()
    {
        QFETCH(QString, camera);
        QFETCH(QByteArray, major_brand);
        QFETCH(QStringList, tracks);
        QFETCH(int, mvhd);
        QFile f(m_clips[camera]);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        QCOMPARE(file.mid(4, 4), QByteArray("ftyp"));
        QCOMPARE(file.mid(8, 4), major_brand);
        QStringList found;
        for (const Mp4Track &t : read_tracks(top_moov(file)))
            found << QString::fromLatin1(t.handler) + "/" + QString::fromLatin1(t.sample_entry);
        QCOMPARE(found, tracks);
        QCOMPARE(mvhd_version(file), mvhd);
        // x264's version SEI leads the first H.264 sample, as the encoder writes it.
        const Mp4Track video = read_video_track(top_moov(file));
        QVERIFY(!video.samples.empty());
        if (tracks[0] == "vide/avc1")
            QCOMPARE(int(file[int(video.samples[0].offset) + 4]) & 0x1F, 6);
        QCOMPARE(decode_error_lines(f.fileName()), 0);
    }

    void every_track_comes_back_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("pieces");
        QTest::addColumn<bool>("markers");
        QTest::addColumn<int>("known");        // checks today's engine fails (Known)
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("video_today");  // pieces: video samples exact today
        for (const Camera &c : cameras())
            for (const bool pieces : {false, true})
                for (const bool markers : {false, true}) {
                    const bool as_between = markers || c.pieces_alone_video_today < 0;
                    QTest::addRow("%s, %s, %s", c.name, pieces ? "3 pieces" : "contiguous",
                                  markers ? "between marker photos" : "alone")
                        << QString(c.name) << pieces << markers << (pieces && as_between ? c.known : NONE)
                        << QString(c.why) << (as_between ? c.pieces_video_today : c.pieces_alone_video_today);
                }
    }
    void every_track_comes_back()
    {
        QFETCH(QString, camera);
        QFETCH(bool, pieces);
        QFETCH(bool, markers);
        QFETCH(int, known);
        QFETCH(QString, why);
        QFETCH(int, video_today);
        const QString clip = m_clips[camera];
        QString name;
        for (const Camera &c : cameras())
            if (camera == c.name)
                name = c.file;
        Layout layout;
        std::uint64_t at = 1 * MIB;
        if (markers) {
            PhotoOptions p;
            QString why;
            const QByteArray jpeg = encode_photo(p, m_dir.path(), &why);
            QVERIFY2(!jpeg.isEmpty(), qPrintable(why));
            layout.contiguous(Content::bytes("MARK0001.JPG", jpeg), at);
            at = align_up(at + std::uint64_t(jpeg.size())) + STEP;
        }
        const std::uint64_t size = std::uint64_t(QFileInfo(clip).size());
        if (pieces)
            layout.split(Content::file(clip, name), three_pieces(size, at));
        else
            layout.contiguous(Content::file(clip, name), at);
        if (markers) {
            PhotoOptions p;
            p.pattern = 1;
            QString why;
            layout.contiguous(Content::bytes("MARK0002.JPG", encode_photo(p, m_dir.path(), &why)), NEXT_FREE, 2 * STEP);
        }
        const QString image = m_dir.filePath("card.img"), out = m_dir.filePath("out");
        QDir(out).removeRecursively();
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        const CliRun run = tessaro_cli({"recover", image, out, "--json"});
        QCOMPARE(run.status, 0);
        QFile f(clip);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const std::vector<OriginalRecording> originals{{name, bytes, {{0, std::uint64_t(bytes.size())}}, true}};
        const CardScore score = score_card(originals, recovered_videos(run.out), true);
        const RecordingScore &r = score.recordings[0];
        const auto video = r.score.tracks.empty() ? TrackTally{} : r.score.tracks[0];
        const QString tally = QStringLiteral("%1 of %2 samples exact (%3 of %4 video), verdict \"%5\"")
                                  .arg(r.score.exact()).arg(r.score.samples()).arg(video.exact).arg(video.total)
                                  .arg(r.verdict);
        qInfo("%s", qPrintable(tally));

        if (known & NOT_FOUND)
            QEXPECT_FAIL("", qPrintable(why), Continue);
        QVERIFY2(!r.recovered.isEmpty(), "no recovered file holds a sample of the recording");
        QVERIFY2(r.honest, qPrintable(tally));
        if (pieces) {
            QVERIFY2(video.exact >= video_today, qPrintable(tally));
            return;
        }
        if (known & NOT_EXACT)
            QEXPECT_FAIL("", qPrintable(why), Continue);
        QVERIFY2(r.score.every_sample_exact, qPrintable(tally));
        if (known & DECODE)
            QEXPECT_FAIL("", qPrintable(why), Continue);
        QCOMPARE(r.decode_errors, 0);
        if (known & NOT_INTACT)
            QEXPECT_FAIL("", qPrintable(why), Continue);
        QCOMPARE(r.verdict, QString("intact"));
    }
};

QTEST_GUILESS_MAIN(TestEveryCamera)
#include "test_every_camera.moc"
