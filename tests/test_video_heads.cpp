// Video thumbnails without a second read of the card: the reach a picture's
// decode needs, and the scan's pictures made from the reading pass's bytes
// (or from the plan where the head does not hold them), each the frame at
// one second of the recording itself.
#include "card_builder/card_writer.h"
#include "card_builder/photo_headers.h"
#include "drives/drive_table.h"
#include "recover/scan_thread.h"
#include "rebuild/video_plan.h"
#include "scan/byte_source.h"
#include "scan/thumbnail_reach.h"
#include "scan/video_thumbnails.h"
#include "scan/work_folder.h"
#include "scan/scan_tables.h"
#include "support/sample_compare.h"
#include "support/temp_image.h"
#include "support/test_jpeg.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

using namespace card;

namespace {

QByteArray marker(PhotoHeader header, int pattern)
{
    return with_photo_header(encode_test_jpeg(96, 64, QColor::fromHsv(pattern * 40 % 360, 200, 200)), header);
}

// The picture ffmpeg makes of `input`, null when it makes none.
QImage picture(const QString &input, const QString &png)
{
    QFile::remove(png);
    QProcess::execute(ffmpeg_program(), QStringList{"-v", "quiet"} + thumbnail_arguments(input, png));
    return QImage(png);
}

}  // namespace

class TestVideoHeads : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // A clip as ffmpeg writes it with its defaults, plus `options`.
    QString clip(const QString &name, double seconds, const QStringList &options)
    {
        const QString path = m_dir.filePath(name + ".mp4");
        if (QFile::exists(path))
            return path;
        const int rc = QProcess::execute(
                "ffmpeg", QStringList{"-v", "error", "-f", "lavfi", "-i",
                                      QString("testsrc2=size=160x120:rate=25:duration=%1").arg(seconds), "-f",
                                      "lavfi", "-i", QString("sine=duration=%1").arg(seconds)}
                                  + options + QStringList{"-c:v", "libx264", "-c:a", "aac", "-y", path});
        return rc == 0 ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("ffmpeg is not installed");
        const QString problem = use_work_folder_in(m_dir);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void reach_holds_what_the_picture_decodes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("x264 defaults: B-frames, one key frame") << "plain" << 4.0 << QStringList{};
        QTest::newRow("60 frames/s") << "fps60" << 4.0 << QStringList{"-r", "60"};
        QTest::newRow("a key frame every 12") << "gop12" << 4.0 << QStringList{"-g", "12"};
        QTest::newRow("no B-frames") << "nob" << 4.0 << QStringList{"-bf", "0"};
        QTest::newRow("shorter than a second: no picture") << "short" << 0.6 << QStringList{};
    }

    // The file with every byte between the reach and its moov box zeroed
    // gives the same picture as the whole file.
    void reach_holds_what_the_picture_decodes()
    {
        QFETCH(QString, name);
        QFETCH(double, seconds);
        QFETCH(QStringList, options);
        const QString path = clip(name, seconds, options);
        QVERIFY(!path.isEmpty());
        QByteArray file = read_file(path);
        const QByteArray moov = moov_of(file);
        const int moov_at = file.indexOf(moov);
        QVERIFY(!moov.isEmpty() && moov_at > 0);
        const std::uint64_t reach =
                thumbnail_reach(reinterpret_cast<const unsigned char *>(moov.constData()), std::uint64_t(moov.size()),
                                std::uint64_t(file.size()));
        QVERIFY(reach > 0);
        if (seconds > 2)
            QVERIFY2(reach < std::uint64_t(moov_at) * 3 / 4, qPrintable(QString::number(reach)));
        for (int i = int(std::min<std::uint64_t>(reach, std::uint64_t(moov_at))); i < moov_at; ++i)
            file[i] = 0;
        const QString cut = write_image(m_dir, name + "-cut.mp4", file);
        const QImage whole = picture(path, m_dir.filePath(name + ".png"));
        QCOMPARE(whole.isNull(), seconds < 1);
        QVERIFY(picture(cut, m_dir.filePath(name + "-cut.png")) == whole);
    }

    void a_box_without_video_or_times_has_no_reach()
    {
        const QByteArray moov = moov_of(read_file(clip("plain", 4, {})));
        QCOMPARE(thumbnail_reach(reinterpret_cast<const unsigned char *>(moov.constData()), 16, 1 << 30), 0u);
        // Past what may be read: unknown.
        QCOMPARE(thumbnail_reach(reinterpret_cast<const unsigned char *>(moov.constData()),
                                 std::uint64_t(moov.size()), 4096),
                 0u);
    }

    void scan_pictures_are_the_recordings_own_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("from_pass");
        QTest::newRow("contiguous: from the reading pass") << "contiguous" << true;
        QTest::newRow("box before its start: from the plan") << "pieces" << false;
        QTest::newRow("in turns with its proxy: from the reading pass") << "proxy" << true;
        QTest::newRow("in turns, the proxy's box cut by a run of the other: from the reading pass") << "proxy-cut"
                                                                                                  << true;
    }

    // Recordings between marker photos, one too short for a picture. Laid
    // as they were written, alone or in turns with a proxy recorded at the
    // same time (the proxy's moov box cut in its tables by a run of the
    // other file, when its last run is shorter than the box), the pictures cost
    // no read of the card; laid with the box
    // ahead of the start, the plan's first seconds are read for it. Either
    // way each picture is the recording's own frame at one second, and no
    // input is left behind.
    void scan_pictures_are_the_recordings_own()
    {
        QFETCH(QString, kind);
        QFETCH(bool, from_pass);
        QString a = clip("plain", 4, {});
        const QString b = clip("short", 0.6, {});
        if (kind == "proxy-cut") {
            // The proxy's box cut in two by the other file's run inside its
            // tables: its last run on the grid shorter than the box. The
            // clip a frame longer at a time until its size puts the cut
            // there (a tenth of the lengths do).
            a.clear();
            for (int frames = 100; frames < 160 && a.isEmpty(); ++frames) {
                const QString c = clip(QString("frames%1").arg(frames), frames / 25.0, {});
                QVERIFY(!c.isEmpty());
                const std::uint64_t run = std::uint64_t(QFileInfo(c).size()) % STEP;
                if (run >= 256 && run + 256 <= std::uint64_t(moov_of(read_file(c)).size()))
                    a = c;
            }
            QVERIFY(!a.isEmpty());
        }
        const bool proxy = kind.startsWith("proxy");
        const QString main = proxy ? clip("main", 4, {"-s", "640x360"}) : a;
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !main.isEmpty());
        const std::uint64_t a_size = std::uint64_t(QFileInfo(a).size());
        Layout layout;
        layout.contiguous(Content::bytes("M1.JPG", marker(PhotoHeader::Jfif, 1)), 1 * MIB);
        if (kind == "pieces") {
            const std::uint64_t half = a_size / 2 / STEP * STEP;
            layout.split(Content::file(a, "A.MP4"),
                         {Extent{2 * MIB, half, a_size - half}, Extent{4 * MIB, 0, half}});
        } else if (proxy) {
            // With runs alike the proxy, the smaller file, ends first: its
            // last runs lie between the recording's.
            layout.interleaved(Content::file(main, "A.MP4"), Content::file(a, "A.LRV"),
                               kind == "proxy-cut" ? 32 * KIB : 128 * KIB, NEXT_FREE, 32 * KIB);
        } else {
            layout.contiguous(Content::file(a, "A.MP4"), NEXT_FREE);
        }
        layout.contiguous(Content::bytes("M2.JPG", marker(PhotoHeader::Exif2044, 2)), NEXT_FREE, 64 * KIB)
                .contiguous(Content::file(b, "B.MP4"), NEXT_FREE)
                .contiguous(Content::bytes("M3.JPG", marker(PhotoHeader::Exif2044, 3)), NEXT_FREE, 64 * KIB);
        const QString image = m_dir.filePath("card.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        // What the scan reads without any picture: the pass, and what the
        // plans check.
        std::uint64_t before = source_bytes_read();
        select_image_source(image);
        {
            creatimage_aa plans_only;
            plans_only.setMakePreviews(false);
            plans_only.start();
            plans_only.wait();
        }
        const std::uint64_t without = source_bytes_read() - before;
        before = source_bytes_read();
        scan_image(image);
        const std::uint64_t read = source_bytes_read() - before;
        QCOMPARE(read == without, from_pass);

        // Each recording's picture, found by where its file starts.
        const QMap<QString, QString> originals{{"A.MP4", main}, {"A.LRV", a}, {"B.MP4", b}};
        QCOMPARE(video_total, std::uint32_t(proxy ? 3 : 2));
        for (std::uint32_t n = 0; n < video_total; ++n) {
            QString name;
            for (const PlacedFile &f : built.manifest.files) {
                if (f.start() == video_plans[n].piece)
                    name = f.name;
            }
            QVERIFY2(originals.contains(name), qPrintable(QString::number(n)));
            const QImage own = picture(originals[name], m_dir.filePath(name + ".png"));
            QVERIFY2(QImage(temp_dir + QString::number(n) + ".png") == own, qPrintable(name));
        }
        const QStringList left = QDir(temp_dir).entryList({"head-*", "plan-*", "*.mp4"}, QDir::Files);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    // While the card is still being read, the scan tells each recording
    // whose start and box have passed by the picture the pass made of it:
    // the same picture its video's n.png becomes, the video whose file
    // starts and whose box ends where the signal says. A recording too
    // short for a picture is not told. The pass is held after each chunk
    // until ffmpeg has had time to write the picture, as a card reader's
    // pace holds it; the card runs on for a few chunks after the boxes.
    void pictures_are_told_while_the_card_is_read()
    {
        const QString a = clip("plain", 4, {}), b = clip("short", 0.6, {});
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        Layout layout;
        layout.contiguous(Content::bytes("M1.JPG", marker(PhotoHeader::Jfif, 1)), 1 * MIB)
                .contiguous(Content::file(a, "A.MP4"), NEXT_FREE)
                .contiguous(Content::bytes("M2.JPG", marker(PhotoHeader::Exif2044, 2)), NEXT_FREE, 64 * KIB)
                .contiguous(Content::file(b, "B.MP4"), NEXT_FREE)
                .contiguous(Content::bytes("M3.JPG", marker(PhotoHeader::Exif2044, 3)), 80 * MIB);
        const QString image = m_dir.filePath("told.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        struct Seen {
            qulonglong start, box_end;
            QImage picture;
            qulonglong read;  // how far the pass had read
        };
        std::vector<Seen> seen;
        qulonglong read = 0;
        select_image_source(image);
        {
            creatimage_aa scan;
            QObject::connect(&scan, &creatimage_aa::UpdateSignal_num, &scan,
                             [&](int code) {
                                 if (code == CODE_READING_DONE)
                                     read = ~0ull;
                             },
                             Qt::DirectConnection);
            QObject::connect(&scan, &creatimage_aa::videoSeen, &scan,
                             [&](qulonglong start, qulonglong box_end, const QString &picture) {
                                 seen.push_back(Seen{start, box_end, QImage(picture), read});
                             },
                             Qt::DirectConnection);
            QObject::connect(&scan, &creatimage_aa::UpdateSignal, &scan,
                             [&](qulonglong bytes) {
                                 read = bytes;
                                 if (!seen.empty())
                                     return;
                                 QElapsedTimer waited;
                                 waited.start();
                                 while (QDir(temp_dir).entryList({"head-*.png"}, QDir::Files).isEmpty()
                                        && !QDir(temp_dir).entryList({"head-*.mp4"}, QDir::Files).isEmpty()
                                        && waited.elapsed() < 20000)
                                     QThread::msleep(20);
                                 QThread::msleep(100);
                             },
                             Qt::DirectConnection);
            scan.start();
            scan.wait();
        }

        // Told with chunks of the card still to read, not at the pass's end.
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY2(seen[0].read + READ_BUF_SIZE < qulonglong(QFileInfo(image).size()),
                 qPrintable(QString::number(seen[0].read)));
        QVERIFY(!seen[0].picture.isNull());
        std::uint64_t a_start = 0;
        for (const PlacedFile &f : built.manifest.files) {
            if (f.name == "A.MP4")
                a_start = f.start();
        }
        QCOMPARE(seen[0].start, qulonglong(a_start));
        const QByteArray file = read_file(a);
        QCOMPARE(seen[0].box_end, qulonglong(a_start + std::uint64_t(file.size())));
        std::uint32_t n = video_total;
        for (std::uint32_t v = 0; v < video_total; ++v) {
            if (video_plans[v].piece == a_start)
                n = v;
        }
        QVERIFY(n < video_total);
        QCOMPARE(QImage(temp_dir + QString::number(n) + ".png"), seen[0].picture);
    }

    // The last recording's box passes in the card's last chunk: ffmpeg ends
    // its picture after the pass. It is told all the same, before its video
    // is planned, not only by its plan at the scan's end. The scan is held
    // at the pass's end until the picture is written, as a slow ffmpeg run
    // against a short planning would leave it.
    void a_picture_ended_after_the_pass_is_told_before_its_plan()
    {
        const QString a = clip("plain", 4, {});
        QVERIFY(!a.isEmpty());
        Layout layout;
        layout.contiguous(Content::bytes("M1.JPG", marker(PhotoHeader::Jfif, 1)), 1 * MIB)
                .contiguous(Content::file(a, "A.MP4"), NEXT_FREE);
        const QString image = m_dir.filePath("late.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        bool reading_done = false, seen_after_pass = false, planned_before_seen = false;
        select_image_source(image);
        {
            creatimage_aa scan;
            QObject::connect(&scan, &creatimage_aa::UpdateSignal_num, &scan,
                             [&](int code) {
                                 if (code != CODE_READING_DONE)
                                     return;
                                 reading_done = true;
                                 QElapsedTimer waited;
                                 waited.start();
                                 while (QDir(temp_dir).entryList({"head-*.png"}, QDir::Files).isEmpty()
                                        && waited.elapsed() < 20000)
                                     QThread::msleep(20);
                                 // For ffmpeg to end once it has written.
                                 QThread::msleep(500);
                             },
                             Qt::DirectConnection);
            QObject::connect(&scan, &creatimage_aa::videoSeen, &scan,
                             [&](qulonglong, qulonglong, const QString &) { seen_after_pass = reading_done; },
                             Qt::DirectConnection);
            QObject::connect(&scan, &creatimage_aa::videoFound, &scan,
                             [&](uint, const FoundVideo &) { planned_before_seen |= !seen_after_pass; },
                             Qt::DirectConnection);
            scan.start();
            scan.wait();
        }
        QVERIFY(seen_after_pass);
        QVERIFY(!planned_before_seen);
    }
};

QTEST_GUILESS_MAIN(TestVideoHeads)
#include "test_video_heads.moc"
