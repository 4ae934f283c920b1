// What a found file is before it is written: a recording's facts from its
// moov box, a photo's pixel size from its frame header, a video's verdict
// from its plan; and that none of them reads past what the card gave.
#include "recover/file_facts.h"
#include "support/mp4_track.h"
#include "support/test_jpeg.h"

#include <QtTest>

namespace {

// The top-level box `type` of an MP4 file, whole; empty when there is none.
QByteArray top_box(const QByteArray &file, const char *type)
{
    // find_top_box reports the box's offset and whole size, header included; the int casts hold
    // because test files stay far below 2 GiB.
    std::uint64_t at = 0, size = 0;
    return find_top_box(file, type, &at, &size) ? file.mid(int(at), int(size)) : QByteArray();
}

RecordingFacts facts_of(const QByteArray &moov)
{
    // Only the bytes of `moov` are passed, with its exact length, so any read past them lands
    // outside the array and the sanitizer build sees it.
    return recording_facts(reinterpret_cast<const unsigned char *>(moov.constData()), quint64(moov.size()));
}

QByteArray box(const char *type, const QByteArray &payload)
{
    // The size field counts the 4 size bytes and the 4 type bytes, so a 20-byte payload gives a
    // box of size 28.
    QByteArray b(4, '\0');
    put_be32(reinterpret_cast<unsigned char *>(b.data()), quint32(8 + payload.size()));
    return b + QByteArray(type, 4) + payload;
}

QByteArray be(quint32 v)
{
    // Big-endian, as MP4 and JPEG lengths are: 7500 becomes 00 00 1D 4C.
    QByteArray b(4, '\0');
    put_be32(reinterpret_cast<unsigned char *>(b.data()), v);
    return b;
}

// A plan of `chunks` table chunks and the last, the chunks `lost` filler.
VideoPlan plan_of(std::uint32_t chunks, std::vector<std::uint32_t> lost)
{
    VideoPlan plan;
    plan.table_chunks = chunks;
    // One entry more than `chunks`, the last standing for the tail; plan_of(9, {3, 4}) gives 10
    // entries of which 8 stay located.
    plan.chunks.resize(chunks + 1);
    for (PlannedChunk &c : plan.chunks)
        c.located = ChunkSource::Frame;
    for (std::uint32_t j : lost)
        plan.chunks[j].located = ChunkSource::None;
    plan.tail = true;
    return plan;
}

}  // namespace

class TestFileFacts : public QObject
{
    Q_OBJECT

private slots:
    // The camera recordings: what ffprobe says of them.
    void camera_recordings_data()
    {
        // Expected values come from ffprobe on the sample files.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("seconds");
        QTest::newRow("Karma") << "gopro-karma.mp4" << 854 << 480 << 362 << 12.079;
        QTest::newRow("MAX") << "gopro-max-heromode.mp4" << 848 << 480 << 315 << 10.517;
    }

    void camera_recordings()
    {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, frames);
        QFETCH(double, seconds);
        // The samples are optional; without TESSARO_SAMPLES the path is relative and the test
        // skips.
        QFile f(qEnvironmentVariable("TESSARO_SAMPLES") + "/" + file);
        if (!f.open(QIODevice::ReadOnly))
            QSKIP("the sample recordings are not there (set TESSARO_SAMPLES)");
        const QByteArray moov = top_box(f.readAll(), "moov");
        QVERIFY(!moov.isEmpty());
        const RecordingFacts r = facts_of(moov);
        QCOMPARE(int(r.width), width);
        QCOMPARE(int(r.height), height);
        QCOMPARE(int(r.frames), frames);
        QCOMPARE(r.codec, VideoCodec::H264);
        // Both samples are NTSC rate, 30000/1001, so 29.97 is checked with a 0.01 tolerance rather
        // than exactly.
        QVERIFY2(qAbs(r.frame_rate - 29.97) < 0.01, qPrintable(QString::number(r.frame_rate)));
        QVERIFY2(qAbs(r.duration_ms / 1000.0 - seconds) < 0.05, qPrintable(QString::number(r.duration_ms)));

        // Cut short anywhere, its size field kept: nothing is read past the
        // cut (the sanitizer build watches), and what is told stays true.
        for (int cut = 0; cut < moov.size(); cut += 1 + cut / 64) {
            const QByteArray shorter(moov.constData(), cut);  // its own allocation, exactly `cut` bytes
            const RecordingFacts s = facts_of(shorter);
            // A prefix may report nothing, but never a different value; the cut step widens by
            // cut/64, so early bytes are tried one by one and later ones more sparsely.
            QVERIFY(s.width == 0 || int(s.width) == width);
            QVERIFY(s.duration_ms == 0 || s.duration_ms == r.duration_ms);
        }
    }

    // Boxes that claim more than they hold, version 1 headers, a zero
    // timescale and no video track.
    void hostile_boxes_data()
    {
        QTest::addColumn<QByteArray>("moov");
        QTest::addColumn<qulonglong>("duration_ms");
        QTest::addColumn<int>("width");
        // Version 0 mvhd: 4 bytes of version and flags, two 32-bit times, then timescale 1000 and
        // duration 7500, which is 7500 ms.
        const QByteArray mvhd0 = box("mvhd", QByteArray(4, '\0') + QByteArray(8, '\0') + be(1000) + be(7500));
        QTest::newRow("mvhd alone") << box("moov", mvhd0) << 7500ull << 0;
        // With a timescale of 0 no duration can be derived, so 0 is expected rather than a
        // division.
        QTest::newRow("zero timescale") << box("moov", box("mvhd", QByteArray(12, '\0') + be(0) + be(7500))) << 0ull << 0;
        // Version 1 widens the times and duration to 64 bits: 16 bytes of times, timescale 600,
        // then duration high word 0 and low word 54000, which is 90 s or 90000 ms.
        QByteArray mvhd1 = QByteArray(1, '\1') + QByteArray(3, '\0') + QByteArray(16, '\0') + be(600) + be(0) + be(600 * 90);
        QTest::newRow("mvhd version 1") << box("moov", box("mvhd", mvhd1)) << 90000ull << 0;
        QByteArray huge = mvhd0;
        // The mvhd's size field is overwritten to claim far more than its moov holds, so nothing
        // is taken from it.
        put_be32(reinterpret_cast<unsigned char *>(huge.data()), 0xFFFFFFF0u);
        QTest::newRow("mvhd past its parent") << box("moov", huge) << 0ull << 0;
        // 0xFFFFFFFF seconds at timescale 1 is expected to be refused and read as duration 0.
        QTest::newRow("a year and more") << box("moov", box("mvhd", QByteArray(12, '\0') + be(1) + be(0xFFFFFFFFu))) << 0ull << 0;
        // The handler type "vide" sits after 8 bytes of version, flags and pre-defined field,
        // followed by 12 reserved bytes.
        const QByteArray hdlr = box("hdlr", QByteArray(8, '\0') + "vide" + QByteArray(12, '\0'));
        // A 40-byte tkhd ends before its width field, so the width stays 0 while mvhd's duration
        // still counts.
        const QByteArray tkhd_short = box("tkhd", QByteArray(40, '\0'));
        QTest::newRow("tkhd too short for its size")
                << box("moov", mvhd0 + box("trak", tkhd_short + box("mdia", hdlr))) << 7500ull << 0;
        // Version 0 tkhd payload of 84 bytes: width at offset 76 and height at 80, both 16.16
        // fixed point, so 1920 << 16 reads as 1920.
        QByteArray tkhd(4 + 20 + 16 + 36 + 8, '\0');
        put_be32(reinterpret_cast<unsigned char *>(tkhd.data()) + 76, 1920u << 16);
        put_be32(reinterpret_cast<unsigned char *>(tkhd.data()) + 80, 1080u << 16);
        QTest::newRow("video track") << box("moov", mvhd0 + box("trak", box("tkhd", tkhd) + box("mdia", hdlr))) << 7500ull
                                     << 1920;
        // The same tkhd under a "soun" handler is not a video track, so no width is taken.
        const QByteArray sound = box("hdlr", QByteArray(8, '\0') + "soun" + QByteArray(12, '\0'));
        QTest::newRow("sound only") << box("moov", mvhd0 + box("trak", box("tkhd", tkhd) + box("mdia", sound))) << 7500ull
                                    << 0;
        // The same bytes under a "free" box are not a moov and yield nothing.
        QTest::newRow("not a moov") << box("free", mvhd0) << 0ull << 0;
    }

    void hostile_boxes()
    {
        QFETCH(QByteArray, moov);
        QFETCH(qulonglong, duration_ms);
        QFETCH(int, width);
        const RecordingFacts r = facts_of(moov);
        QCOMPARE(qulonglong(r.duration_ms), duration_ms);
        QCOMPARE(int(r.width), width);
    }

    // The frame header found past other segments, and not past the bytes.
    void jpeg_pixel_size_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        const QByteArray qt = encode_test_jpeg(321, 123, Qt::red);
        QTest::newRow("Qt's JPEG") << qt << 321 << 123;
        // APP1 marker with a two-byte length of 60002 (the low half of be), counting itself plus
        // 60000 payload bytes, inserted right after the SOI.
        const QByteArray app1 = QByteArray("\xFF\xE1", 2) + be(2 + 60000).mid(2) + QByteArray(60000, 'x');
        QTest::newRow("after a long APP1") << qt.left(2) + app1 + qt.mid(2) << 321 << 123;
        // Two 0xFF fill bytes before the next marker must be skipped, not read as a segment.
        QTest::newRow("fill bytes") << qt.left(2) + QByteArray("\xFF\xFF", 2) + qt.mid(2) << 321 << 123;
        // 30 bytes hold the start of the file but end before the frame header.
        QTest::newRow("cut before its frame") << qt.left(30) << 0 << 0;
        // SOI, then an APP0 whose length bytes claim 0xFFF0 bytes that the buffer does not have.
        QTest::newRow("a segment past the end") << QByteArray("\xFF\xD8\xFF\xE0\xFF\xF0", 6) << 0 << 0;
        // An MP4 ftyp start, which has no SOI.
        QTest::newRow("no JPEG") << QByteArray("\x00\x00\x00\x14" "ftypmp42", 12) << 0 << 0;
    }

    void jpeg_pixel_size()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(int, width);
        QFETCH(int, height);
        std::uint32_t w = 0, h = 0;
        const bool found = ::jpeg_pixel_size(reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                             quint64(jpeg.size()), &w, &h);
        // The return value must say found exactly when a size is expected.
        QCOMPARE(found, width != 0);
        QCOMPARE(int(w), width);
        QCOMPARE(int(h), height);
        // Each prefix gives no size or the true one; the step grows by cut/32 as cut grows.
        for (int cut = 0; cut < jpeg.size(); cut += 1 + cut / 32) {
            const QByteArray shorter(jpeg.constData(), cut);
            w = h = 0;
            ::jpeg_pixel_size(reinterpret_cast<const unsigned char *>(shorter.constData()), quint64(cut), &w, &h);
            QVERIFY(w == 0 || int(w) == width);
        }
    }

    // A photo's facts read from the card: its size from the scan, its
    // pixel size from its first bytes, its verdict from its walk.
    void photo_on_a_card()
    {
        const QByteArray jpeg = encode_test_jpeg(640, 480, Qt::blue);
        // Four units of zeros with the photo written at unit 1, read through a MemorySource over
        // the buffer.
        QByteArray card(int(4 * UNIT), '\0');
        card.replace(int(UNIT), jpeg.size(), jpeg);
        MemorySource source(reinterpret_cast<const unsigned char *>(card.constData()), quint64(card.size()));
        PhotoInfo photo{UNIT, quint64(jpeg.size()), true};
        PhotoFacts f = photo_facts(source, quint64(card.size()), photo);
        QCOMPARE(int(f.width), 640);
        QCOMPARE(f.verdict, Verdict::Intact);
        QCOMPARE(verdict_text(f), QStringLiteral("intact"));
        // Without a walk the end is not known, which the text reports as a guess.
        photo.walked = false;
        QCOMPARE(verdict_text(photo_facts(source, quint64(card.size()), photo)), QStringLiteral("partial: its end is a guess"));
        photo.length = 0;
        // A length of 0 leaves nothing to judge, so the verdict is Empty.
        QCOMPARE(photo_facts(source, quint64(card.size()), photo).verdict, Verdict::Empty);
        // At the card's end: only what the card holds is read.
        PhotoInfo last{3 * UNIT, 10 * UNIT, true};
        // Unit 3 holds only zeros and the claimed 10 units run past the 4 the card has, so no
        // width is found.
        QCOMPARE(photo_facts(source, quint64(card.size()), last).width, 0u);
    }

    // The verdict before anything is written, from the plan alone.
    void video_verdicts()
    {
        // Nine table chunks plus the tail make 10; losing chunks 3 and 4 leaves 8, and losing 9
        // still counts against the total.
        QCOMPARE(verdict_text(video_facts(plan_of(9, {}))), QStringLiteral("intact"));
        QCOMPARE(verdict_text(video_facts(plan_of(9, {3, 4}))), QStringLiteral("partial: 8 of 10 chunks"));
        QCOMPARE(verdict_text(video_facts(plan_of(9, {9}))), QStringLiteral("partial: 9 of 10 chunks"));
        VideoPlan cut = plan_of(9, {});
        cut.table_cut = true;
        QCOMPARE(video_facts(cut).verdict, Verdict::Partial);
        VideoPlan unread = plan_of(9, {});
        // Unreadable bytes make a plan Partial even with every chunk located.
        unread.unreadable = 32768;
        QCOMPARE(video_facts(unread).verdict, Verdict::Partial);
        // All three chunks lost gives Empty, not "0 of 3".
        QCOMPARE(verdict_text(video_facts(plan_of(2, {0, 1, 2}))), QStringLiteral("empty"));
        VideoPlan none;
        none.error = QStringLiteral("no moov box");
        // A default plan carrying an error has no chunks and reads as Empty.
        QCOMPARE(video_facts(none).verdict, Verdict::Empty);
        // A recording whose index was never written, as the writer says it.
        VideoPlan rebuilt = plan_of(9, {2});
        rebuilt.index = IndexOrigin::Rebuilt;
        // A rebuilt index is named by itself even though chunk 2 is lost.
        QCOMPARE(verdict_text(video_facts(rebuilt)), QStringLiteral("rebuilt index"));
        VideoPlan raw = plan_of(9, {});
        raw.index = IndexOrigin::None;
        QCOMPARE(verdict_text(video_facts(raw)), QStringLiteral("no index"));
    }

    void words_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        // Milliseconds are truncated to whole seconds: 7400 gives 0:07, and 3723000 is 1 h 2 min 3
        // s.
        QTest::newRow("seconds") << duration_text(7400) << "0:07";
        QTest::newRow("minutes") << duration_text(65000) << "1:05";
        QTest::newRow("hours") << duration_text(3723000) << "1:02:03";
        QTest::newRow("unknown length") << duration_text(0) << "?";
        QTest::newRow("resolution") << resolution_text(1920, 1080) << "1920×1080";
        QTest::newRow("unknown resolution") << resolution_text(0, 1080) << "?";
        QTest::newRow("whole frame rate") << frame_rate_text(30.0) << "30 fps";
        QTest::newRow("NTSC frame rate") << frame_rate_text(30000.0 / 1001) << "29.97 fps";
        QTest::newRow("no frame rate") << frame_rate_text(0) << "?";
        // Sizes use 1024 steps: 342977 / 1024 is 334.9, shown as 335 KB; 41300000 / 1048576 is
        // 39.39, shown as 39.4 MB.
        QTest::newRow("kilobytes") << size_text(342977) << "335 KB";
        QTest::newRow("megabytes") << size_text(41300000) << "39.4 MB";
        // A 4 GiB card reads as the drive list shows it.
        QTest::newRow("gigabytes") << size_text(4294967296ull) << "4.00 GB";
    }

    void words()
    {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }
};

// The tests need no GUI, so the main function creates no GUI application.
QTEST_GUILESS_MAIN(TestFileFacts)
#include "test_file_facts.moc"
