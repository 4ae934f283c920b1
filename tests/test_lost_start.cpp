// A recording whose start a later recording wrote over, as a camera does
// when it records into the clusters a deleted clip freed: the later one
// comes back whole under its own number, and the earlier one, found by its
// moov box alone, comes back as a file numbered after it with every sample
// the card still holds, its verdict partial, even when that is no more than
// the sound behind its last pictures.
#include "card_builder/card_writer.h"
#include "card_builder/media_encoder.h"
#include "rebuild/video_plan.h"
#include "recover/file_facts.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"
#include "support/mp4_track.h"
#include "support/sample_compare.h"
#include "support/temp_image.h"
#include "support/work_fixture.h"

#include <QtTest>

using namespace card;

class TestLostStart : public QObject
{
    Q_OBJECT
    WorkFixture m_work;

private slots:
    void initTestCase()
    {
        SET_UP_WORK(m_work, WorkFixture::Encoder::H264);
    }

    void the_rest_comes_back_data()
    {
        QTest::addColumn<bool>("delimiters");
        QTest::addColumn<bool>("last_cluster_only");
        QTest::newRow("ffmpeg's defaults") << false << false;
        QTest::newRow("delimiters, as some cameras write") << true << false;
        QTest::newRow("only the cluster where its data ends") << false << true;
    }

    void the_rest_comes_back()
    {
        QFETCH(bool, delimiters);
        QFETCH(bool, last_cluster_only);
        ClipOptions older, later;
        older.seconds = 4;
        later.seconds = 1.5;
        older.bitrate_kbps = later.bitrate_kbps = 2000;
        older.pattern = 1;
        later.pattern = 2;
        older.brand = later.brand = QStringLiteral("isom");
        older.keep_sei = later.keep_sei = !delimiters;
        older.delimiters = later.delimiters = delimiters;
        QString why;
        const QString older_path = encode_clip(older, m_work.cache(), &why);
        const QString later_path = encode_clip(later, m_work.cache(), &why);
        QVERIFY2(!older_path.isEmpty() && !later_path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(older_path), overwriting = read_file(later_path);
        QVERIFY(overwriting.size() < original.size() / 2);

        // The later recording took the first clusters of the older: of that
        // one only the rest is left, or (other files having taken the
        // clusters between) only the cluster its data ends in and its box.
        std::uint64_t moov_at = 0, moov_size = 0;
        QVERIFY(find_top_box(original, "moov", &moov_at, &moov_size));
        const std::uint64_t survives_from = last_cluster_only ? (moov_at - 1) / STEP * STEP
                                                              : align_up(std::uint64_t(overwriting.size()));
        const std::uint64_t size = std::uint64_t(original.size());
        Layout layout;
        layout.split(Content::file(older_path, "GX010001.MP4"),
                     {Extent{1 * MIB + survives_from, survives_from, size - survives_from}});
        layout.contiguous(Content::file(later_path, "GX010002.MP4"), 1 * MIB);
        const QString image = m_work.path("card.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        scan_image(image);
        QCOMPARE(int(video_total), 2);
        QCOMPARE(group_kind(group_count() - 1), GROUP_ORPHAN);
        const QString out = m_work.path(QStringLiteral("out-%1").arg(delimiters));
        recover_into(out);
        QVERIFY(read_file(out + "/0.mp4") == overwriting);

        // Every sample of every track that lies past the lost clusters is back.
        const QByteArray rebuilt = read_file(out + "/1.mp4");
        int held = 0, exact = 0;
        for (const Mp4Track &track : read_tracks(moov_of(original)))
            for (const TrackSample &t : track.samples) {
                if (t.offset < survives_from)
                    continue;
                ++held;
                exact += rebuilt.mid(int(t.offset), int(t.size)) == original.mid(int(t.offset), int(t.size));
            }
        QVERIFY(held >= (last_cluster_only ? 1 : 30));
        QCOMPARE(exact, held);
        QCOMPARE(video_facts(video_plans[1]).verdict, Verdict::Partial);
        QFile::remove(image);
    }
};

QTEST_GUILESS_MAIN(TestLostStart)
#include "test_lost_start.moc"
