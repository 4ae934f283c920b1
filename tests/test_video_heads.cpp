// Video thumbnails without a second read of the card: the reach a picture's
// decode needs, and the scan's pictures made from the reading pass's bytes
// (or from the plan where the head does not hold them), each the frame at
// one second of the recording itself.
#include "card_builder/card_writer.h"
#include "card_builder/photo_headers.h"
#include "drives/drive_table.h"
#include "recover/scan_thread.h"
#include "scan/byte_source.h"
#include "scan/thumbnail_reach.h"
#include "scan/video_thumbnails.h"
#include "scan/work_folder.h"
#include "scan/scan_tables.h"
#include "support/sample_compare.h"
#include "support/temp_image.h"
#include "support/test_jpeg.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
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
        QTest::addColumn<bool>("pieces");
        QTest::newRow("contiguous: from the reading pass") << false;
        QTest::newRow("box before its start: from the plan") << true;
    }

    // Two recordings between marker photos, one too short for a picture.
    // Laid as they were written, the pictures cost no read of the card; laid
    // with the box ahead of the start, the plan's first seconds are read for
    // it. Either way the picture is the
    // recording's own frame at one second, and no input is left behind.
    void scan_pictures_are_the_recordings_own()
    {
        QFETCH(bool, pieces);
        const QString a = clip("plain", 4, {}), b = clip("short", 0.6, {});
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const std::uint64_t a_size = std::uint64_t(QFileInfo(a).size());
        Layout layout;
        layout.contiguous(Content::bytes("M1.JPG", marker(PhotoHeader::Jfif, 1)), 1 * MIB);
        if (pieces) {
            const std::uint64_t half = a_size / 2 / STEP * STEP;
            layout.split(Content::file(a, "A.MP4"),
                         {Extent{2 * MIB, half, a_size - half}, Extent{4 * MIB, 0, half}});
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
        // plans check (recordings without delimiters are walked on the card).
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
        QCOMPARE(video_total, 2u);
        if (!pieces)
            QCOMPARE(read, without);
        else
            QVERIFY(read > without);
        QVERIFY(QImage(temp_dir + "0.png") == picture(a, m_dir.filePath("a.png")));
        QVERIFY(!QFile::exists(temp_dir + "1.png"));
        const QStringList left = QDir(temp_dir).entryList({"head-*", "plan-*", "*.mp4"}, QDir::Files);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }
};

QTEST_GUILESS_MAIN(TestVideoHeads)
#include "test_video_heads.moc"
