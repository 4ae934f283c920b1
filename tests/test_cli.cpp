// tessaro-cli end to end: a card built from the sample recordings, scanned
// and recovered through the real program; its exit statuses.
#include "card_builder/card_writer.h"
#include "cli/progress_printer.h"
#include "card_builder/photo_headers.h"
#include "support/chunk_compare.h"
#include "support/cli_run.h"
#include "support/sample_compare.h"
#include "support/temp_image.h"
#include "support/test_jpeg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace card;

namespace {

// Builds a 20-byte MP4 ftyp box: a big-endian size of 20, the type "ftyp", the 4-byte major brand,
// then 8 zero bytes for the minor version and one compatible brand. The scan sees such a box as a
// start even with nothing after it.
QByteArray ftyp_box(const char *brand)
{
    // The explicit length 8 is needed because the literal begins with zero bytes, which would
    // otherwise end the string at once.
    return QByteArray("\x00\x00\x00\x14" "ftyp", 8) + QByteArray(brand, 4) + QByteArray(8, '\0');
}

// The figures a run reports, by their JSON key, from the JSON object or from
// the lines of the text summary.
QMap<QString, qint64> figures(const QByteArray &out, bool json)
{
    // Keys that the run does not report never enter the map, so a caller can compare the set of
    // keys against the figures it expects.
    QMap<QString, qint64> found;
    if (json) {
        const QJsonObject report = QJsonDocument::fromJson(out).object();
        // Only these five keys are read. JSON numbers arrive as doubles and are cast back, which
        // is exact for byte counts below 2^53.
        for (const char *key : {"source_bytes_read", "scan_bytes_read", "recovery_bytes_read", "bytes_written",
                                "peak_memory_bytes"})
            if (report.contains(key))
                found[key] = qint64(report[key].toDouble());
        return found;
    }
    // Two keys have two patterns each, one per summary wording. The scan writes "source read:" and
    // "peak memory:" in aligned columns, while the recovery writes "Read N bytes" and "Peak memory
    // N bytes" on lines of their own. Whichever pattern matches is kept.
    const QList<QPair<QString, QString>> lines{
            {"source_bytes_read", R"(source read: +(\d+) bytes)"},
            {"peak_memory_bytes", R"(peak memory: +(\d+) bytes)"},
            {"source_bytes_read", R"(\nRead (\d+) bytes)"},
            {"scan_bytes_read", R"(: the scan (\d+),)"},
            {"recovery_bytes_read", R"(, the recovery (\d+)\n)"},
            {"bytes_written", R"(\nWrote (\d+) bytes\n)"},
            {"peak_memory_bytes", R"(\nPeak memory (\d+) bytes\n)"}};
    // A later match for the same key overwrites an earlier one. This is harmless here because one
    // run's output only holds one wording.
    for (const auto &line : lines) {
        // Only the first match is taken, and the captured group is always the number alone.
        const QRegularExpressionMatch m = QRegularExpression(line.second).match(QString::fromUtf8(out));
        if (m.hasMatch())
            found[line.first] = m.captured(1).toLongLong();
    }
    return found;
}

// Sums the sizes of the regular files directly inside `folder`, not in subfolders. This is
// compared against the recovery's bytes_written figure. A folder that does not exist sums to 0.
qint64 folder_bytes(const QString &folder)
{
    qint64 sum = 0;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files))
        sum += f.size();
    return sum;
}

// The /dev node of the block device holding `path`; empty when there is
// none (an overlay or a network file system).
QString block_device_holding(const QString &path)
{
    // st_dev names the device of the file system holding `path`, not a device of the path itself.
    struct stat st{};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    // On Linux, /sys/dev/block/MAJOR:MINOR/uevent lists the block device's attributes, among them
    // DEVNAME. For an overlay or network file system that entry is missing, and the open fails.
    QFile uevent(QStringLiteral("/sys/dev/block/%1:%2/uevent").arg(major(st.st_dev)).arg(minor(st.st_dev)));
    if (!uevent.open(QIODevice::ReadOnly))
        return QString();
    const QRegularExpressionMatch m = QRegularExpression("DEVNAME=(\\S+)").match(QString::fromLatin1(uevent.readAll()));
    // A DEVNAME alone is not enough: the node must also exist under /dev, or the program could not
    // be pointed at it.
    return m.hasMatch() && QFileInfo::exists("/dev/" + m.captured(1)) ? "/dev/" + m.captured(1) : QString();
}

// With `field` negative each element is read as a number. Otherwise each element is an array and
// the number at index `field` is taken. For example, start_list [[65536, 1], [98304, 2]] gives
// {65536, 98304} for field 0 and {1, 2} for field 1.
QList<qint64> numbers(const QJsonArray &a, int field = -1)
{
    QList<qint64> out;
    for (const QJsonValue &v : a)
        out << qint64(field < 0 ? v.toDouble() : v.toArray().at(field).toDouble());
    return out;
}

}  // namespace

// Every test shares one card image, built once in initTestCase, together with its manifest. The
// tests only read that image; the ones that damage it work on a copy.
class TestCli : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Path of the built card image inside the temporary folder; every command under test reads
    // from it.
    QString m_card;
    // Where build_card placed each file. Tests look positions up by name here rather than
    // hard-coding offsets.
    Manifest m_manifest;

private slots:
    void initTestCase()
    {
        // Both sample recordings come from this folder; with the variable unset, the paths resolve
        // under the root and the checks below skip the whole test case.
        const QString samples = qEnvironmentVariable("TESSARO_SAMPLES");
        const QString karma = samples + "/gopro-karma.mp4", max = samples + "/gopro-max-heromode.mp4";
        if (!QFile::exists(karma) || !QFile::exists(max))
            QSKIP("the sample recordings are not there (set TESSARO_SAMPLES)");

        // As a camera fills its card: a marker photo before and after each
        // recording, loose photos after them; then starts of the other brands.
        Layout layout;
        // Each call to contiguous returns the layout, so the files are placed one after another in
        // this order. That order fixes what the scan finds: three marker photos around the two
        // recordings, two loose photos, then three bare ftyp starts of other brands and the start
        // that is moved below.
        layout.contiguous(Content::bytes("M1.JPG", with_photo_header(encode_test_jpeg(160, 120, Qt::red), PhotoHeader::Jfif)), 1 * MIB)
                .contiguous(Content::file(karma, "KARMA.MP4"))
                .contiguous(Content::bytes("M2.JPG", with_photo_header(encode_test_jpeg(160, 120, Qt::green), PhotoHeader::Exif2044)))
                .contiguous(Content::file(max, "MAX.MP4"), NEXT_FREE, 64 * KIB)
                .contiguous(Content::bytes("M3.JPG", with_photo_header(encode_test_jpeg(160, 120, Qt::blue), PhotoHeader::Exif14831)))
                .contiguous(Content::bytes("P1.JPG", with_photo_header(encode_test_jpeg(320, 240, Qt::gray), PhotoHeader::Plain)), NEXT_FREE, 32 * KIB)
                .contiguous(Content::bytes("P2.JPG", with_photo_header(encode_test_jpeg(320, 240, Qt::cyan), PhotoHeader::Plain)))
                .contiguous(Content::bytes("AV.MP4", ftyp_box("avc1")), NEXT_FREE, MIB)
                .contiguous(Content::bytes("MS.MP4", ftyp_box("MSNV")))
                .contiguous(Content::bytes("QT.MOV", ftyp_box("qt  ")))
                .contiguous(Content::bytes("OFFGRID", ftyp_box("mp42")), NEXT_FREE, MIB);
        // The image lives in the temporary folder, so it is removed when the test object is
        // destroyed.
        m_card = m_dir.filePath("card.img");
        const CardResult built = build_card(layout, m_card);
        QVERIFY2(built.ok, qPrintable(built.error));
        // Kept so later tests can ask where each named file starts on the card.
        m_manifest = built.manifest;

        // Move the last start 4,096 bytes off the grid.
        const std::uint64_t at = m_manifest.find("OFFGRID")->start();
        QFile f(m_card);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(qint64(at));
        const QByteArray box = f.read(20);
        f.seek(qint64(at));
        // The box's old place is filled with 0x80 bytes, so no ftyp type is left at the original
        // position for the scan to find.
        f.write(QByteArray(20, '\x80'));
        f.seek(qint64(at + 4096));
        // The box now sits 4,096 bytes past a position the card grid allows. The scan test expects
        // it in no list at all.
        f.write(box);
    }

    void scan_lists_every_start_at_its_position()
    {
        // Status 0 with --json means stdout holds only the JSON report, which is why a parse error
        // here prints the raw output too.
        const CliRun run = tessaro_cli({"scan", m_card, "--json"});
        QCOMPARE(run.status, 0);
        QJsonParseError parse;
        const QJsonObject report = QJsonDocument::fromJson(run.out, &parse).object();
        QVERIFY2(parse.error == QJsonParseError::NoError, qPrintable(parse.errorString() + run.out));

        auto at = [&](const char *name) { return qint64(m_manifest.find(name)->start()); };
        // start_list holds [position, kind] pairs. OFFGRID is absent because it was moved off the
        // grid; QT.MOV is absent because it is reported in qt_list instead; the loose photos are
        // absent because they appear only in photo_list.
        QCOMPARE(numbers(report["start_list"].toArray(), 0),
                 (QList<qint64>{at("M1.JPG"), at("KARMA.MP4"), at("M2.JPG"), at("MAX.MP4"), at("M3.JPG"),
                                at("AV.MP4"), at("MS.MP4")}));
        // Kind 1 goes with each marker photo and kind 2 with each MP4 start, recording or not.
        QCOMPARE(numbers(report["start_list"].toArray(), 1), (QList<qint64>{1, 2, 1, 2, 1, 2, 2}));
        QCOMPARE(numbers(report["qt_list"].toArray()), QList<qint64>{at("QT.MOV")});
        QCOMPARE(numbers(report["photo_list"].toArray(), 0),
                 (QList<qint64>{at("M1.JPG"), at("M2.JPG"), at("M3.JPG"), at("P1.JPG"), at("P2.JPG")}));
        // The reported size is the image's length in bytes, so the scan looked at the whole file.
        QCOMPARE(qint64(report["size"].toDouble()), qint64(QFileInfo(m_card).size()));
        QCOMPARE(report["source"].toString(), m_card);
        // Marker, recording, marker twice over: two groups of kind 1, each
        // with the moov box of its recording; then a group of its own for
        // each start after the last marker and for the QuickTime start.
        const QJsonArray groups = report["groups"].toArray();
        // Five groups: two marker-recording-marker groups, then one each for AV.MP4, MS.MP4 and
        // QT.MOV.
        QCOMPARE(groups.size(), 5);
        // In group 2 the kind is the string "single", while group 0 below gives kind as the number
        // 1; each is compared in its own type.
        QCOMPARE(groups[2].toObject()["kind"].toString(), QStringLiteral("single"));
        QCOMPARE(qint64(groups[4].toObject()["pieces"].toArray()[0].toDouble()), at("QT.MOV"));
        QCOMPARE(groups[0].toObject()["kind"].toInt(), 1);
        QCOMPARE(qint64(groups[1].toObject()["pieces"].toArray()[0].toDouble()), at("MAX.MP4"));
        QCOMPARE(groups[0].toObject()["moov"].toArray().size(), 1);
        // Five videos: the two recordings, AV.MP4, MS.MP4 and QT.MOV.
        QCOMPARE(report["video_total"].toInt(), 5);
    }

    // Every video and photo that holds something; the starts without a
    // recording behind them (2 to 4) are left out, and said so.
    void recover_writes_every_video_and_photo()
    {
        // The folder is not made beforehand; the recovery creates it and KorvoRecoverFile inside
        // it.
        const QString folder = m_dir.filePath("out");
        const CliRun run = tessaro_cli({"recover", m_card, folder});
        QCOMPARE(run.status, 0);
        const QDir dir(folder + "/KorvoRecoverFile");
        // Sorted by name: video 0 is the first recording on the card and video 1 the second. The
        // five photos come out as 0.jpg to 4.jpg.
        QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
                 (QStringList{"0.jpg", "0.mp4", "1.jpg", "1.mp4", "2.jpg", "3.jpg", "4.jpg"}));
        // Videos 2 to 4 are the ftyp-only starts. No file is written for them, and each gets a
        // line of its own in the summary.
        for (const char *name : {"2.mp4", "3.mp4", "4.mp4"})
            QVERIFY2(run.out.contains(QByteArray("left out ") + name + " (empty: nothing of it was found on the card)\n"),
                     run.out.constData());
        // The camera recordings, laid contiguously, come back with at least
        // 99 % of their video chunks byte-identical.
        const QString samples = qEnvironmentVariable("TESSARO_SAMPLES");
        const QStringList originals{samples + "/gopro-karma.mp4", samples + "/gopro-max-heromode.mp4"};
        // Output number n is the n-th recording on the card, so originals[n] is the file it must
        // match.
        for (int n = 0; n < 2; ++n) {
            const ChunkMatch m = compare_chunks(read_file(originals[n]), read_file(dir.filePath(QString("%1.mp4").arg(n))));
            // More than 250 single-frame chunks must be counted, so the 99 % share below rests on
            // a real number of chunks.
            QVERIFY(m.single_frame > 250);
            QVERIFY2(m.exact_share() >= 0.99, qPrintable(QString("%1: %2 of %3").arg(originals[n]).arg(m.exact).arg(m.single_frame)));
        }
    }

    // The card with one 32 KiB cluster in the middle of the first recording
    // overwritten by noise from the card's end: every file is judged, and
    // the summary counts the verdicts.
    void recover_judges_every_file_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("JSON") << true;
        QTest::newRow("text") << false;
    }

    void recover_judges_every_file()
    {
        QFETCH(bool, json);
        const QString samples = qEnvironmentVariable("TESSARO_SAMPLES");
        const QByteArray karma = read_file(samples + "/gopro-karma.mp4"), max = read_file(samples + "/gopro-max-heromode.mp4");
        // The damaged cluster begins 60 clusters into the first recording, well inside its media
        // data.
        const std::uint64_t lost = 60 * STEP;
        const QString damaged = m_dir.filePath("damaged.img");
        // The damaged copy is made once and reused by the second data row, so both rows judge the
        // same damage.
        if (!QFile::exists(damaged)) {
            QVERIFY(QFile::copy(m_card, damaged));
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The noise is the card's last cluster; it is written over one cluster of the first
            // recording.
            QVERIFY(f.seek(f.size() - qint64(STEP)));
            const QByteArray noise = f.read(qint64(STEP));
            QVERIFY(f.seek(qint64(m_manifest.find("KARMA.MP4")->start() + lost)));
            QCOMPARE(f.write(noise), qint64(STEP));
        }
        // Counts the first recording's chunks, and how many of them touch or start inside the
        // overwritten byte range.
        const ChunksAt at = chunks_at(karma, lost, lost + STEP);
        // At least one chunk must start in the damaged cluster, so the partial verdict below is
        // certain to come.
        QVERIFY(at.starting > 0);
        // An empty range touches no chunk, so this is just the chunk count of the second
        // recording.
        const int whole = chunks_at(max, 0, 0).chunks;
        // The located count must lie between "every chunk not touching the damage" and "every
        // chunk not starting in it". For example, with 400 chunks, 3 touching and 2 starting, any
        // count from 397 to 398 passes.
        const auto located_fits = [&](int located) {
            return located >= at.chunks - at.touching && located <= at.chunks - at.starting;
        };

        // Each data row writes into its own folder, so the two runs cannot see each other's files.
        const QString folder = m_dir.filePath(QStringLiteral("judged-%1").arg(json));
        const CliRun run = tessaro_cli(json ? QStringList{"recover", damaged, folder, "--json"}
                                         : QStringList{"recover", damaged, folder});
        QCOMPARE(run.status, 0);
        const QString dir = folder + "/KorvoRecoverFile/";
        if (json) {
            const QJsonObject report = QJsonDocument::fromJson(run.out).object();
            QStringList verdicts;
            for (const QJsonValue &v : report["files"].toArray()) {
                const QJsonObject f = v.toObject();
                // Builds one line per file, such as "1.mp4 intact 315/315"; only videos carry
                // chunk counts.
                QString line = QFileInfo(f["name"].toString()).fileName() + " " + f["verdict"].toString();
                if (f.contains("chunks"))
                    line += QString(" %1/%2").arg(f["located"].toInt()).arg(f["chunks"].toInt());
                // Every file in the report, partial ones included, is marked complete.
                QVERIFY(f["complete"].toBool());
                verdicts << line;
            }
            // The damaged first recording must be judged partial, with its full chunk count and a
            // located count inside the bounds above.
            const QRegularExpressionMatch m = QRegularExpression(R"(^0\.mp4 partial (\d+)/(\d+)$)").match(verdicts.value(0));
            QVERIFY2(m.hasMatch() && located_fits(m.captured(1).toInt()) && m.captured(2).toInt() == at.chunks,
                     qPrintable(verdicts.join(", ")));
            QCOMPARE(verdicts.mid(1), (QStringList{QString("1.mp4 intact %1/%1").arg(whole), "0.jpg intact",
                                                   "1.jpg intact", "2.jpg intact", "3.jpg intact", "4.jpg intact"}));
            QCOMPARE(report["left_out"].toArray().toVariantList(), (QVariantList{"2.mp4", "3.mp4", "4.mp4"}));
            // Six intact files are the second recording and the five photos; the three empty
            // videos are the ones left out.
            QCOMPARE(report["intact"].toInt(), 6);
            QCOMPARE(report["partial"].toInt(), 1);
            QCOMPARE(report["empty"].toInt(), 3);
        } else {
            const QString out = QString::fromUtf8(run.out);
            // The text summary puts two spaces after "wrote". The folder path is escaped because
            // it may hold characters that regular expressions treat as special.
            const QRegularExpressionMatch m =
                    QRegularExpression("\\n?wrote  " + QRegularExpression::escape(dir + "0.mp4")
                                       + R"( \(partial, (\d+) of (\d+) chunks found\)\n)")
                            .match(out);
            QVERIFY2(m.hasMatch() && located_fits(m.captured(1).toInt()) && m.captured(2).toInt() == at.chunks,
                     qPrintable(out));
            // The left-out video 2.mp4 must never appear as a path in the folder, only in its
            // "left out" line.
            QVERIFY2(out.contains("wrote  " + dir + "1.mp4 (intact)\n") && out.contains("left out 2.mp4 (empty")
                             && !out.contains(dir + "2.mp4") && out.contains("wrote  " + dir + "4.jpg (intact)\n"),
                     qPrintable(out));
            // The count line sums the same verdicts as the JSON report's intact, partial and empty
            // fields.
            QVERIFY2(out.contains("\n6 intact, 1 partial, 3 empty (left out)\n"), qPrintable(out));
        }
    }

    // Both commands report what they read from the card and their peak
    // memory; the recovery also what it wrote, and its reading apart from
    // the scan's.
    void reading_and_writing_figures_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QStringList>("keys");

        // A scan reports only what it read and its peak memory.
        const QStringList scan{"source_bytes_read", "peak_memory_bytes"};
        // A recovery adds its written bytes and splits its reading into the scan's part and the
        // recovery's part.
        const QStringList recover = scan + QStringList{"scan_bytes_read", "recovery_bytes_read", "bytes_written"};
        QTest::newRow("scan, JSON") << "scan" << true << scan;
        QTest::newRow("scan, text") << "scan" << false << scan;
        QTest::newRow("recover, JSON") << "recover" << true << recover;
        QTest::newRow("recover, text") << "recover" << false << recover;
    }

    void reading_and_writing_figures()
    {
        QFETCH(QString, command);
        QFETCH(bool, json);
        QFETCH(QStringList, keys);
        // Each command and format gets a folder of its own; the work folder sits beside it.
        const QString folder = m_dir.filePath(QStringLiteral("figures-%1-%2").arg(command).arg(json));
        QStringList args{command, m_card};
        const QString work = folder + "-work";
        // The work folder is named explicitly so the test can check afterwards that it stayed
        // empty.
        if (command == "recover")
            args << folder << "--work" << work;
        if (json)
            args << "--json";
        const CliRun run = tessaro_cli(args);
        QCOMPARE(run.status, 0);

        const QMap<QString, qint64> f = figures(run.out, json);
        // Both key lists are sorted before comparing, so the report must hold exactly the expected
        // figures, no more and no fewer.
        QStringList got = f.keys(), want = keys;
        got.sort();
        want.sort();
        QVERIFY2(got == want, qPrintable(got.join(' ') + "\n" + run.out));
        // The scan reads every byte of the card at least once.
        const qint64 card_size = QFileInfo(m_card).size();
        QVERIFY2(f["source_bytes_read"] >= card_size, qPrintable(QString::number(f["source_bytes_read"])));
        // In bytes, not the kernel's KiB: any Qt process holds several MiB.
        QVERIFY2(f["peak_memory_bytes"] >= 4 * 1024 * 1024, qPrintable(QString::number(f["peak_memory_bytes"])));
        if (command == "recover") {
            // The bytes written must equal the total size of the files left in the output folder.
            QCOMPARE(f["bytes_written"], folder_bytes(folder + "/KorvoRecoverFile"));
            QVERIFY(f["scan_bytes_read"] >= card_size);
            // Together, the two parts of the reading must equal the total reading, with nothing
            // counted twice or left out.
            QCOMPARE(f["scan_bytes_read"] + f["recovery_bytes_read"], f["source_bytes_read"]);
            // A run that only recovers reads the card once, what planning
            // the videos takes, and then what it copies: no work copy and
            // no thumbnail on the way.
            const CliRun scan = tessaro_cli({"scan", m_card, "--json"});
            // A plain scan is run here to compare its reading against the recovery's scan part.
            const qint64 scan_read = figures(scan.out, true)["source_bytes_read"];
            QVERIFY2(f["scan_bytes_read"] < scan_read,
                     qPrintable(QStringLiteral("%1 of %2").arg(f["scan_bytes_read"]).arg(scan_read)));
            // The recovery pass reads no more than it writes: it only copies and does not read
            // anything twice.
            QVERIFY2(f["recovery_bytes_read"] <= f["bytes_written"],
                     qPrintable(QString::number(f["recovery_bytes_read"])));
            QVERIFY2(QDir(work).entryList(QDir::Files).isEmpty(), qPrintable(QDir(work).entryList(QDir::Files).join(' ')));
        }
    }

    // The terminal's line during the reading pass.
    void reading_line_data()
    {
        // Each row gives a point in the reading pass over a 4 GiB card, and the exact line
        // expected for it.
        QTest::addColumn<quint64>("done");
        QTest::addColumn<qint64>("elapsed_ms");
        QTest::addColumn<uint>("videos");
        QTest::addColumn<uint>("photos");
        QTest::addColumn<QString>("line");
        // The card size in the rows; reading_line sets the same 4 GiB as the state's size.
        const quint64 card = 4ull << 30;
        QTest::newRow("nothing read yet")
                << quint64(0) << qint64(0) << 0u << 0u << "reading   0%  0 KB of 4.00 GB  0 videos, 0 photos";
        // Under a second the rate is shown but no time left: the first
        // chunk says more about the cache than about the card.
        QTest::newRow("rate settling") << quint64(64u << 20) << qint64(500) << 1u << 1u
                                       << "reading   1%  64.0 MB of 4.00 GB  128.0 MB/s  1 video, 1 photo";
        // 1 GiB in 10.24 s gives 100 MiB/s. The remaining 3 GiB then take 30.72 s, shown as 0:31.
        QTest::newRow("a quarter at 100 MiB/s") << card / 4 << qint64(10240) << 3u << 250u
                                                << "reading  25%  1.00 GB of 4.00 GB  100.0 MB/s  3 videos, 250 photos  "
                                                   "0:31 left";
        // 4 MiB in 4 s gives 1 MiB/s. The remaining 4,092 MiB take 4,092 s, which is 1:08:12 in
        // hours, minutes and seconds.
        QTest::newRow("hours left") << quint64(4u << 20) << qint64(4000) << 0u << 2u
                                    << "reading   0%  4.0 MB of 4.00 GB  1.0 MB/s  0 videos, 2 photos  1:08:12 left";
        QTest::newRow("done") << card << qint64(40960) << 12u << 0u
                              << "reading 100%  4.00 GB of 4.00 GB  100.0 MB/s  12 videos, 0 photos  0:00 left";
        Q_UNUSED(card);
    }

    void reading_line()
    {
        QFETCH(quint64, done);
        QFETCH(qint64, elapsed_ms);
        QFETCH(uint, videos);
        QFETCH(uint, photos);
        QFETCH(QString, line);
        ReadingState state;
        state.done = done;
        // Fixed at 4 GiB to match the card size the rows were worked out for.
        state.size = 4ull << 30;
        state.elapsed_ms = elapsed_ms;
        state.videos = videos;
        state.photos = photos;
        QCOMPARE(::reading_line(state), line);
    }

    // On a terminal one line is rewritten in place through every phase and
    // ends with the counts found; no plain percent lines are mixed in.
    void progress_on_a_terminal()
    {
        // script runs the program on a pseudo-terminal, so the program takes its terminal path for
        // progress.
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("script (util-linux) is not installed to give the program a terminal");
        QProcess p;
        // The program's stdout goes to /dev/null inside the terminal. What script passes on is
        // then the progress stream alone.
        const QString command = QStringLiteral("'%1' scan '%2' >/dev/null").arg(TESSARO_CLI, m_card);
        // -q drops script's own banner, -e passes the child's exit status on, -f flushes as output
        // comes, and -c runs the command. The typescript file is discarded to /dev/null.
        p.start("script", {"-qefc", command, "/dev/null"});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The leading \r shows the line is rewritten in place rather than printed as a new line.
        QVERIFY2(out.contains(QRegularExpression(R"(\rreading 100%  \S+ \S+ of \S+ \S+ .*\d+ videos?, \d+ photos?)")),
                 qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression(R"(\rphoto thumbnails 100%  \d+ videos?, [1-9]\d* photos)")),
                 qPrintable(out));
        // No line that ends in a percent may be followed by a newline and further text, which
        // would be a plain percent line.
        QVERIFY2(!out.contains(QRegularExpression(R"(\d%\r?\n.)")), qPrintable(out));
    }

    void exit_statuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // Status 1 is a usage error, and its message is followed by the usage text.
        QTest::newRow("no command") << QStringList{} << 1 << "tessaro-cli: no command given\nusage:";
        QTest::newRow("unknown command") << QStringList{"rescue"} << 1 << "tessaro-cli: unknown command rescue\nusage:";
        QTest::newRow("scan without source") << QStringList{"scan"} << 1 << "tessaro-cli: scan needs a SOURCE\nusage:";
        QTest::newRow("unknown option") << QStringList{"scan", "x.img", "--fast"} << 1
                                        << "tessaro-cli: unknown option --fast\nusage:";
        QTest::newRow("unknown option of recover") << QStringList{"recover", "x.img", "/tmp", "--all"} << 1
                                                   << "tessaro-cli: unknown option --all\nusage:";
        QTest::newRow("not a number") << QStringList{"recover", "x.img", "/tmp", "--only", "0,x"} << 1
                                      << "tessaro-cli: --only takes numbers from 0, separated by commas: \"x\" is not one";
        QTest::newRow("no number") << QStringList{"recover", "x.img", "/tmp", "--photos"} << 1
                                   << "tessaro-cli: --photos needs a value";
        // Status 2 is a source that cannot be opened or read; the operating system's reason is
        // included in the message.
        QTest::newRow("missing source") << QStringList{"scan", "/nonexistent/card.img"} << 2 << "No such file or directory";
        QTest::newRow("folder as source") << QStringList{"scan", "/"} << 2 << "Is a directory";
        QTest::newRow("recover from a missing source")
                << QStringList{"recover", "/nonexistent/card.img", "/tmp"} << 2 << "No such file or directory";
        QTest::newRow("image of a missing device")
                << QStringList{"image", "/nonexistent/dev", "/tmp/x.img"} << 2 << "No such file or directory";
    }

    void exit_statuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const CliRun run = tessaro_cli(args);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        // Only a usage error may print to stdout; a failing source leaves stdout empty.
        QVERIFY(run.out.isEmpty() || status == 1);
    }

    // --only and --photos name the files to write, which keep their own
    // numbers; a number the scan did not find is a usage error.
    void recover_writes_only_the_chosen_files_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("written");
        // Chosen files keep the numbers the scan gave them; they are not renumbered from 0.
        QTest::newRow("one video") << QStringList{"--only", "1"} << 0 << QStringList{"1.mp4"};
        // Order and repeats in the lists do not matter: "3,1,3" writes 1.jpg and 3.jpg once each.
        QTest::newRow("videos and photos") << QStringList{"--only", "1,0", "--photos", "3,1,3"} << 0
                                           << QStringList{"0.mp4", "1.jpg", "1.mp4", "3.jpg"};
        QTest::newRow("photos only") << QStringList{"--photos", "2"} << 0 << QStringList{"2.jpg"};
        // An empty video named with --only is skipped without failing the run.
        QTest::newRow("an empty video left out") << QStringList{"--only", "2,1"} << 0 << QStringList{"1.mp4"};
        QTest::newRow("only an empty video") << QStringList{"--only", "2"} << 0 << QStringList{};
        // Video 5 does not exist, since the scan numbers its five videos 0 to 4, so the run fails
        // as a usage error.
        QTest::newRow("a video not found") << QStringList{"--only", "1,5"} << 1 << QStringList{};
        QTest::newRow("not a number") << QStringList{"--only", "one"} << 1 << QStringList{};
    }

    void recover_writes_only_the_chosen_files()
    {
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QStringList, written);
        // The folder is named after the data row, with spaces turned into dashes, so each row
        // writes into a folder of its own.
        const QString folder = m_dir.filePath("chosen-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        const CliRun run = tessaro_cli(QStringList{"recover", m_card, folder} + options);
        QCOMPARE(run.status, status);
        // entryList of a folder that does not exist is empty, which is the expected result for the
        // failing rows.
        QCOMPARE(QDir(folder + "/KorvoRecoverFile").entryList(QDir::Files, QDir::Name), written);
        if (status == 1) {
            // A syntax error prints usage; an out-of-range number prints what the scan found
            // instead.
            QVERIFY2(run.err.contains("usage") || run.err.contains("there is no video 5: the scan found 5, numbered 0 to 4"),
                     run.err.constData());
        }
        // Refused before or after the scan, or with nothing to write, it
        // leaves nothing behind.
        if (written.isEmpty())
            QVERIFY2(!QFileInfo::exists(folder), run.out.constData());
    }

    // A card where nothing is found: nothing to recover, no folder made.
    void nothing_found_writes_nothing()
    {
        // An image of all zero bytes, on which the scan finds no start and no photo.
        const QString blank = m_dir.filePath("blank.img");
        QFile f(blank);
        // resize grows the new file to 4 MiB; the added bytes read as zeros.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(4 << 20));
        f.close();
        const QString folder = m_dir.filePath("from-blank");
        const CliRun run = tessaro_cli({"recover", blank, folder});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.startsWith("Nothing to recover: the scan found no video and no photo\n"), run.out.constData());
        // With nothing to recover, the output folder is never created.
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A folder holding an earlier recovery is kept, as the window keeps it:
    // the next recovery goes beside it and says so; --overwrite writes over.
    void an_earlier_recovery_is_kept()
    {
        const QString folder = m_dir.filePath("twice");
        // This first recovery writes video 0 into KorvoRecoverFile.
        QCOMPARE(tessaro_cli({"recover", m_card, folder, "--only", "0"}).status, 0);
        QFile mine(folder + "/KorvoRecoverFile/0.mp4");
        // Overwriting 0.mp4 with 4 bytes marks the earlier recovery, so any later write over it
        // would show as a change in size.
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
        mine.close();

        const CliRun beside = tessaro_cli({"recover", m_card, folder, "--only", "1"});
        QCOMPARE(beside.status, 0);
        // The new folder gets the suffix -2, and the summary names the folder that was kept.
        QVERIFY2(beside.out.contains(("\nRecovered 1 of 5 videos and 0 of 5 photos into " + folder
                                        + "/KorvoRecoverFile-2\n(" + folder
                                        + "/KorvoRecoverFile holds an earlier recovery, kept as it was)\n")
                                               .toUtf8()),
                 beside.out.constData());
        QCOMPARE(QDir(folder + "/KorvoRecoverFile-2").entryList(QDir::Files), QStringList{"1.mp4"});
        // Still 4 bytes long: the earlier recovery was left untouched.
        QCOMPARE(QFileInfo(folder + "/KorvoRecoverFile/0.mp4").size(), 4);

        const CliRun json = tessaro_cli({"recover", m_card, folder, "--only", "1", "--json"});
        const QJsonObject report = QJsonDocument::fromJson(json.out).object();
        // With -2 already taken, the next recovery goes to -3; the JSON report names both folders.
        QCOMPARE(report["folder"].toString(), folder + "/KorvoRecoverFile-3");
        QCOMPARE(report["earlier_recovery"].toString(), folder + "/KorvoRecoverFile");

        const CliRun over = tessaro_cli({"recover", m_card, folder, "--only", "0", "--overwrite"});
        QCOMPARE(over.status, 0);
        // --overwrite writes into KorvoRecoverFile itself, replacing the 4-byte file with the
        // recovered video.
        QVERIFY(QFileInfo(folder + "/KorvoRecoverFile/0.mp4").size() > 4);
        // Writing over the old folder makes no new numbered folder.
        QVERIFY(!QFileInfo::exists(folder + "/KorvoRecoverFile-4"));
    }

    // --help is an answer, not an error; the scan's summary says what its
    // figures count.
    void help_and_the_words_of_the_summary()
    {
        const CliRun help = tessaro_cli({"--help"});
        QCOMPARE(help.status, 0);
        // Help goes to stdout and opens with the usage line, with nothing on stderr.
        QVERIFY(help.out.startsWith("usage: tessaro-cli drives\n"));
        QVERIFY(help.out.contains("--overwrite"));
        QCOMPARE(help.err, QByteArray());

        const QString out = QString::fromUtf8(tessaro_cli({"scan", m_card}).out);
        // Phrases the text summary must contain: how the step grid was chosen, the QuickTime start
        // count, and what the peak memory figure means.
        for (const char *said : {"step grids:       no partition table: the disk's grid\n                    (files start on 32 KiB",
                                 "QuickTime starts: 1 (MOV headers found)", "peak memory:      ",
                                 " bytes (the most memory this run held at once)"})
            QVERIFY2(out.contains(said), qPrintable(out));
    }

    // Both summaries list each video with its duration, picture size,
    // codec, frame rate, size and verdict, as the moov box and the plan
    // give them; the figures are those of the sample recordings.
    void summaries_list_each_video()
    {
        const CliRun json = tessaro_cli({"scan", m_card, "--json"});
        QCOMPARE(json.status, 0);
        const QJsonArray list = QJsonDocument::fromJson(json.out).object()["video_list"].toArray();
        QCOMPARE(list.size(), 5);
        // Picture sizes and durations of the two sample recordings, in card order.
        const struct { int width, height; double seconds; } samples[] = {{854, 480, 12.079}, {848, 480, 10.517}};
        for (int n = 0; n < 2; ++n) {
            const QJsonObject v = list[n].toObject();
            QCOMPARE(v["number"].toInt(), n);
            QCOMPARE(v["width"].toInt(), samples[n].width);
            QCOMPARE(v["height"].toInt(), samples[n].height);
            QCOMPARE(v["codec"].toString(), QStringLiteral("H.264"));
            // The frame rate is compared within 0.01 of 29.97 rather than exactly, since it
            // arrives as a double.
            QVERIFY2(qAbs(v["frame_rate"].toDouble() - 29.97) < 0.01, qPrintable(QString::number(v["frame_rate"].toDouble())));
            QVERIFY2(qAbs(v["duration_ms"].toDouble() / 1000 - samples[n].seconds) < 0.05,
                     qPrintable(QString::number(v["duration_ms"].toDouble())));
            QCOMPARE(v["verdict"].toString(), QStringLiteral("intact"));
            QVERIFY(v["size"].toDouble() > 1e6);
        }
        // Starts without a moov box: nothing of a recording is known.
        QCOMPARE(list[2].toObject()["verdict"].toString(), QStringLiteral("empty"));
        QCOMPARE(list[2].toObject()["codec"].toString(), QString());

        const CliRun text = tessaro_cli({"scan", m_card});
        QCOMPARE(text.status, 0);
        const QString out = QString::fromUtf8(text.out);
        // One aligned row per video: number, duration in minutes and seconds, picture size, codec,
        // frame rate, size in MB and verdict.
        QVERIFY2(QRegularExpression(R"(\n +0 +0:12 +854×480 +H\.264 +29\.97 fps +[0-9.]+ MB +intact\n)").match(out).hasMatch(),
                 qPrintable(out));
        // Each field the moov box would give is shown as "?"; only the size, in KB, and the
        // verdict are known.
        QVERIFY2(QRegularExpression(R"(\n +2 +\? +\? +\? +\? +[0-9]+ KB +empty\n)").match(out).hasMatch(), qPrintable(out));

        const QString folder = m_dir.filePath("listed");
        const CliRun recovered = tessaro_cli({"recover", m_card, folder, "--only", "1"});
        QCOMPARE(recovered.status, 0);
        const QString summary = QString::fromUtf8(recovered.out);
        const qint64 size = QFileInfo(folder + "/KorvoRecoverFile/1.mp4").size();
        QVERIFY2(summary.contains("Recovered 1 of 5 videos and 0 of 5 photos into "), qPrintable(summary));
        // The recovered row's size is the written file's bytes divided by 1,048,576 with one
        // decimal. The dot is escaped for the regular expression.
        QVERIFY2(QRegularExpression(QString(R"(\n +1 +0:11 +848×480 +H\.264 +29\.97 fps +%1 MB +intact\n)")
                                            .arg(QString::number(size / 1048576.0, 'f', 1).replace(".", "\\.")))
                         .match(summary)
                         .hasMatch(),
                 qPrintable(summary));
        const CliRun recovered_json = tessaro_cli({"recover", m_card, folder + "-json", "--only", "0", "--json"});
        const QJsonObject file = QJsonDocument::fromJson(recovered_json.out).object()["files"].toArray()[0].toObject();
        QCOMPARE(file["width"].toInt(), 854);
        QCOMPARE(file["codec"].toString(), QStringLiteral("H.264"));
    }

    // The engine's diagnostic lines reach stderr only when asked for.
    void diagnostics_only_with_verbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("plain") << false;
        QTest::newRow("--verbose") << true;
    }

    void diagnostics_only_with_verbose()
    {
        QFETCH(bool, verbose);
        // Each data row writes into its own folder, named by the row's flag.
        QStringList args{"recover", m_card, m_dir.filePath(QString("verbose-%1").arg(verbose)), "--only", "0"};
        // --verbose is placed before the command; the run must still parse it.
        if (verbose)
            args.prepend("--verbose");
        const CliRun run = tessaro_cli(args);
        QCOMPARE(run.status, 0);
        // These diagnostic lines reach stderr only with --verbose.
        for (const char *line : {"filename_save ==", "ftyp_ftyp_ftyp_loop_new"})
            QVERIFY2(run.err.contains(line) == verbose, run.err.constData());
        // Diagnostics never go to stdout, whatever the flag.
        QVERIFY(!run.out.contains("filename_save"));
        // Progress goes to stderr in both rows, even though stderr is not a terminal here.
        QVERIFY(run.err.contains("reading 100%"));
    }

    void version()
    {
        const CliRun run = tessaro_cli({"--version"});
        QCOMPARE(run.status, 0);
        // The window's and the package's version.
        QCOMPARE(run.out, QByteArray("tessaro-cli 3.2.0.2\n"));
    }

    // Recovering a drive into a folder on that very drive would overwrite
    // what is being rescued: refused with the reason, status 3, nothing
    // read or written.
    void a_folder_on_the_source_is_refused()
    {
        // Uses the device holding the temporary folder, so the output folder lies on the very
        // device being recovered.
        const QString device = block_device_holding(m_dir.path());
        if (device.isEmpty())
            QSKIP("the test folder lies on no block device with a node in /dev");
        const QString folder = m_dir.filePath("on-the-source");
        const CliRun run = tessaro_cli({"recover", device, folder});
        // Status 2 means the device could not be opened or its size read, for example for lack of
        // permission, so the check cannot be made here.
        if (run.status == 2)
            QSKIP(qPrintable("the size of " + device + " cannot be told here: " + run.err));
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains((folder + " lies on " + device + ", the drive being recovered").toUtf8()), run.err.constData());
        // No reading progress is printed: the refusal comes before the card is read.
        QVERIFY(!run.err.contains("reading"));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void recover_into_a_folder_that_cannot_be_made()
    {
        // A folder beneath a regular file can never be created.
        const CliRun run = tessaro_cli({"recover", m_card, m_card + "/sub"});
        // Status 3 is shared with the refusal above: the output folder cannot be used.
        QCOMPARE(run.status, 3);
        QVERIFY(run.err.contains("cannot create"));
    }

    void image_copies_every_byte()
    {
        const QString copy = m_dir.filePath("copy.img");
        const CliRun run = tessaro_cli({"image", m_card, copy});
        QCOMPARE(run.status, 0);
        QFile a(m_card), b(copy);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // The copy must be identical byte for byte, and so of the same length.
        QVERIFY(a.readAll() == b.readAll());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
