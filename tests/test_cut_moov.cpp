// A recording whose moov box the file system cut in two: the box's first
// part ends a piece of the file, its rest begins a later cluster, with
// other data between (the card's noise, or the proxy a camera writes at the
// same time). The recording comes back byte for byte, as ffmpeg wrote it.
#include "card_builder/card_writer.h"
#include "card_builder/media_encoder.h"
#include "card_builder/moov_placed.h"
#include "drives/drive_table.h"
#include "rebuild/moov_mend.h"
#include "rebuild/video_plan.h"
#include "recover/file_facts.h"
#include "scan/card_map.h"
#include "scan/kept_bytes.h"
#include "scan/reading_phase.h"
#include "scan/scan_tables.h"
#include "scan/step_grids.h"
#include "support/mp4_track.h"
#include "support/temp_image.h"
#include "support/work_fixture.h"

#include <QtTest>

using namespace card;

class TestCutMoov : public QObject
{
    Q_OBJECT
    WorkFixture m_work;

    QString clip(int pattern, int width, int kbps, const QString &brand, double seconds = 3)
    {
        ClipOptions o;
        o.seconds = seconds;
        o.width = width;
        o.height = width * 9 / 16;
        o.bitrate_kbps = kbps;
        o.pattern = pattern;
        o.brand = brand;
        o.keep_sei = true;
        o.delimiters = false;
        QString why;
        const QString path = encode_clip(o, m_work.cache(), &why);
        if (path.isEmpty())
            qWarning("%s", qPrintable(why));
        return path;
    }

    // A card of a recording whose moov box spans a cluster boundary of the
    // file, cut there with `gap` bytes between its two parts (-1: the
    // proxy's run); the recording starts at `*at`. With `cut_in_box` >= 0
    // the boundary falls that many bytes into the box (its size in 64 bits
    // with `long_size`), else wherever the clip puts the first one.
    void build_cut_card(const QString &brand, qint64 gap, qint64 cut_in_box, bool long_size, const QString &image,
                        std::uint64_t *at, QByteArray *original)
    {
        // A clip whose moov box spans a cluster boundary of the file, where
        // the file system can cut it: the first of a few lengths that does.
        QString path;
        std::uint64_t moov_at = 0, moov_size = 0, cut = 0;
        for (int tenths = 30; tenths < 90 && cut == 0; tenths += 3) {
            path = clip(1, 640, 2000, brand, tenths / 10.0);
            QVERIFY(!path.isEmpty());
            *original = read_file(path);
            if (cut_in_box >= 0) {
                *original = place_moov_cut(*original, std::uint64_t(cut_in_box), long_size);
                QVERIFY(!original->isEmpty());
            }
            QVERIFY(find_top_box(*original, "moov", &moov_at, &moov_size));
            const std::uint64_t boundary = (moov_at + moov_size - 1) / STEP * STEP;
            if (boundary > moov_at)
                cut = boundary;
        }
        QVERIFY2(cut != 0, "no clip length puts its moov box across a cluster boundary");
        if (cut_in_box >= 0)
            QCOMPARE(cut, moov_at + std::uint64_t(cut_in_box));
        const QString proxy = clip(2, 320, 400, brand);
        QVERIFY(!proxy.isEmpty());
        const std::uint64_t size = std::uint64_t(original->size());

        Layout layout;
        *at = 1 * MIB;
        const std::uint64_t rest_at = align_up(*at + cut) + (gap < 0 ? 2 * MIB : std::uint64_t(gap));
        layout.split(Content::bytes("GX010001.MP4", *original),
                     {Extent{*at, 0, cut}, Extent{rest_at, cut, size - cut}});
        if (gap < 0)
            layout.contiguous(Content::file(proxy, "GL010001.LRV"), align_up(*at + cut));
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));
    }

    // The cards of both tests; with `header_cuts`, boxes whose own header
    // is cut as well: they are whole once sized from their rest, with no
    // rest of theirs to look for.
    void cut_rows(bool header_cuts)
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<qint64>("gap");  // bytes between the two parts; -1: the proxy's run
        QTest::addColumn<qint64>("cut_in_box");  // -1: where the clip puts the boundary
        QTest::addColumn<bool>("long_size");
        QTest::newRow("isom, noise between") << "isom" << qint64(3 * MIB) << qint64(-1) << false;
        QTest::newRow("mp42, the next cluster but one") << "mp42" << qint64(STEP) << qint64(-1) << false;
        QTest::newRow("isom, the proxy's run between") << "isom" << qint64(-1) << qint64(-1) << false;
        // Cuts in the first child's header: the box's first part holds no
        // whole child header to be told by.
        QTest::newRow("cut right after the box's header") << "isom" << qint64(3 * MIB) << qint64(8) << false;
        QTest::newRow("cut in the first child's type") << "isom" << qint64(3 * MIB) << qint64(12) << false;
        QTest::newRow("64-bit size, cut in the first child's type") << "isom" << qint64(3 * MIB) << qint64(20) << true;
        if (!header_cuts)
            return;
        // Cuts in the box's own header: its first part cannot be told from
        // other bytes, its rest can.
        QTest::newRow("cut in the box's size") << "isom" << qint64(3 * MIB) << qint64(1) << false;
        QTest::newRow("cut right after the box's size") << "isom" << qint64(3 * MIB) << qint64(4) << false;
        QTest::newRow("cut in the box's type") << "isom" << qint64(3 * MIB) << qint64(7) << false;
    }

private slots:
    void initTestCase()
    {
        SET_UP_WORK(m_work, WorkFixture::Encoder::H264);
    }

    void the_box_is_put_back_together_data() { cut_rows(true); }

    void the_box_is_put_back_together()
    {
        QFETCH(QString, brand);
        QFETCH(qint64, gap);
        QFETCH(qint64, cut_in_box);
        QFETCH(bool, long_size);
        const QString image = m_work.path("card.img");
        std::uint64_t at = 0;
        QByteArray original;
        build_cut_card(brand, gap, cut_in_box, long_size, image, &at, &original);
        if (QTest::currentTestFailed())
            return;

        scan_image(image);
        const QString out = m_work.path("out");
        QDir(out).removeRecursively();
        recover_into(out);
        bool found = false;
        for (std::size_t n = 0; n < video_plans.size(); ++n) {
            if (video_plans[n].piece != at)
                continue;
            found = true;
            const QByteArray rebuilt = read_file(QStringLiteral("%1/%2.mp4").arg(out).arg(n));
            QCOMPARE(rebuilt.size(), original.size());
            int diff = 0;
            while (diff < rebuilt.size() && rebuilt[diff] == original[diff])
                ++diff;
            QVERIFY2(rebuilt == original, qPrintable(QString("the recording does not come back byte for byte: from %1 on").arg(diff)));
            QCOMPARE(video_facts(video_plans[n]).verdict, Verdict::Intact);
        }
        QVERIFY(found);
        QFile::remove(image);
    }

    void the_reading_pass_finds_the_rest_data() { cut_rows(false); }

    // The reading pass looks for the rest in the clusters as they go by:
    // the plans then mend the box from its answer, reading nothing, and the
    // box is the one reading the card for its rest gives.
    void the_reading_pass_finds_the_rest()
    {
        QFETCH(QString, brand);
        QFETCH(qint64, gap);
        QFETCH(qint64, cut_in_box);
        QFETCH(bool, long_size);
        const QString image = m_work.path("card.img");
        std::uint64_t at = 0;
        QByteArray original;
        build_cut_card(brand, gap, cut_in_box, long_size, image, &at, &original);
        if (QTest::currentTestFailed())
            return;
        select_image_source(image);
        QString why;
        std::unique_ptr<FileSource> source = FileSource::open(image, &why);
        QVERIFY2(source, qPrintable(why));
        const std::uint64_t end = source_size();

        MoovMends mends[2];
        std::vector<std::vector<unsigned char>> boxes[2];
        for (const bool in_pass : {false, true}) {
            scan_reset();
            RecordingProgress progress;
            KeptBytes kept;
            reading_phase(*source, end, progress, nullptr, nullptr, nullptr, nullptr, in_pass ? &kept : nullptr);
            mends[in_pass] = mend_cut_moovs(card_map, *source, end, scan_grids, in_pass ? &kept.rests() : nullptr);
            for (const MapMoov &m : card_map.moovs())
                if (const unsigned char *copy = card_map.moov_copy(m))
                    boxes[in_pass].emplace_back(copy, copy + m.size);
        }
        QVERIFY(mends[0].mended >= 1);
        QVERIFY(mends[0].read > 0);
        QCOMPARE(mends[1].mended, mends[0].mended);
        QCOMPARE(mends[1].read, std::uint64_t(0));
        QVERIFY(boxes[1] == boxes[0]);
        QFile::remove(image);
    }
};

QTEST_GUILESS_MAIN(TestCutMoov)
#include "test_cut_moov.moc"
