// The reading phase: which steps are recorded where, the progress codes of
// the whole scan thread, cancelling, table capacities and unreadable reads.
#include "drives/drive_table.h"
#include "recover/scan_thread.h"
#include "scan/reading_phase.h"
#include "scan/scan_tables.h"
#include "support/temp_image.h"
#include "support/cancelling_source.h"
#include "support/work_fixture.h"

#include <QtTest>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Lets the list of [from, to) byte pairs be a QTest data column, which the bad-area rows below
// need.
Q_DECLARE_METATYPE(ByteRanges)

namespace {

// One chunk of the reading pass: byte progress is reported at multiples of this size, and several
// tests plant finds at or just after chunk boundaries.
constexpr int MIB16 = 16 * 1024 * 1024;

// There is no bounds check, so at + bytes.size() must stay inside the image.
void put(QByteArray &image, int at, const QByteArray &bytes)
{
    std::memcpy(image.data() + at, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The explicit length of 8 keeps the leading zero bytes. The header claims a 24-byte box, but only
// the 4-byte brand follows, so the rest of the box is whatever filler surrounds it. The "cut
// short" row relies on this.
QByteArray ftyp(const char *brand)
{
    QByteArray box("\x00\x00\x00\x18" "ftyp", 8);
    box += QByteArray(brand, 4);
    return box;
}

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// A whole ftyp box as muxers write it: major brand, minor version 0x200,
// compatible brands, then the header of the box that follows it.
QByteArray ftyp_box(const char *major, const QByteArray &compatible, const QByteArray &next)
{
    QByteArray box;
    // The 16 covers the size, the type, the major brand and the minor version, 4 bytes each.
    const int size = 16 + compatible.size();
    // A big-endian 32-bit size with the top two bytes zero, so it only holds sizes below 65536.
    // For the ffmpeg row the size is 16 + 16 = 32, written as 00 00 00 20.
    box += char(0) + QByteArray(1, char(0)) + char(size >> 8) + char(size & 0xFF);
    box += "ftyp";
    box += QByteArray(major, 4) + hex("00000200") + compatible;
    // The following box header is appended so the scanner can judge what comes after ftyp, as the
    // "no box after it" row expects.
    return box + next;
}

// What one run of the scan thread emitted, in order: byte offsets, progress codes, and the failure
// text if the source failed.
struct ThreadRun {
    std::vector<qulonglong> bytes;
    std::vector<int> codes;
    QString failure;
};

// on_code is called for each progress code on the scan thread itself, so a test can react mid-run,
// as the cancelling test does.
ThreadRun run_scan_thread(std::function<void(int)> on_code = nullptr)
{
    ThreadRun run;
    creatimage_aa thread;
    // Direct connections run each lambda in the emitting thread, so the vectors are filled before
    // wait() returns. Queued events would need an event loop, and none runs here.
    QObject::connect(&thread, &creatimage_aa::UpdateSignal, &thread,
                     [&](qulonglong b) { run.bytes.push_back(b); }, Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::UpdateSignal_num, &thread,
                     [&](int c) { run.codes.push_back(c); if (on_code) on_code(c); }, Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::sourceFailed, &thread,
                     [&](const QString &why) { run.failure = why; }, Qt::DirectConnection);
    thread.start();
    thread.wait();
    return run;
}

// Tells whether the chosen chunk was asked for.
class WatchedSource : public MemorySource
{
public:
    // Marks asked only when a read starts exactly at the watched offset; reads that merely cover
    // it do not count.
    WatchedSource(const QByteArray &d, std::uint64_t watched)
        : MemorySource(reinterpret_cast<const unsigned char *>(d.constData()), d.size()), m_watched(watched) {}
    std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override
    {
        if (pos == m_watched)
            asked = true;
        return MemorySource::read_once(pos, buf, len);
    }
    // Atomic because it is set from the reading side and checked from the progress callback, which
    // may be on another thread.
    std::atomic<bool> asked{false};

private:
    std::uint64_t m_watched;
};

}  // namespace

class TestReadingPhase : public QObject
{
    Q_OBJECT
    WorkFixture m_work;

private slots:
    void initTestCase()
    {
        SET_UP_WORK(m_work, WorkFixture::Encoder::None);
    }

    // Most rows plant their bytes on the 32 KiB grid (32768, 65536, 98304). The 4096 row sits off
    // that grid and expects nothing.
    void steps_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");  // start kinds, then q per QuickTime start, p per photo

        // The mp42, avc1 and MSNV brands are accepted from the short 12-byte box; the "qt  " brand
        // yields a QuickTime entry instead of a start.
        QTest::newRow("mp brand") << 32768 << ftyp("mp42") << "2";
        QTest::newRow("av brand") << 32768 << ftyp("avc1") << "2";
        QTest::newRow("MS brand") << 32768 << ftyp("MSNV") << "2";
        QTest::newRow("qt brand") << 32768 << ftyp("qt  ") << "q";
        // The same short box with isom is rejected, so isom needs the full box checked.
        QTest::newRow("isom brand, ftyp box cut short") << 32768 << ftyp("isom") << "";
        QTest::newRow("isom brand as ffmpeg writes it")
                << 32768 << ftyp_box("isom", "isomiso2avc1mp41", hex("00000008") + "free") << "2";
        QTest::newRow("XAVC brand, a QuickTime file inside")
                << 32768 << ftyp_box("XAVC", "XAVC", hex("00000008") + "wide") << "2";
        QTest::newRow("3gp brand, mdat next") << 32768 << ftyp_box("3gp4", "3gp4isom", hex("0001a000") + "mdat") << "2";
        QTest::newRow("iso5 brand, moov first") << 32768 << ftyp_box("iso5", "iso5iso6mp41", hex("00001000") + "moov")
                                                << "2";
        QTest::newRow("only QuickTime compatible") << 32768 << ftyp_box("XAVC", "qt  ", hex("00000008") + "wide")
                                                   << "q";
        // These isom rows fail on one check each: the next box type is unknown, a compatible brand
        // holds a non-text byte, or the brand list is not whole 4-byte brands ("isomiso" makes the
        // size 23).
        QTest::newRow("isom brand, no box after it")
                << 32768 << ftyp_box("isom", "isomiso2avc1mp41", hex("00000008") + "JUNK") << "";
        QTest::newRow("isom brand, brand not text")
                << 32768 << ftyp_box("isom", "iso" + hex("01") + "avc1", hex("00000008") + "free") << "";
        QTest::newRow("isom brand, size not whole brands")
                << 32768 << ftyp_box("isom", "isomiso", hex("00000008") + "free") << "";
        QTest::newRow("ftyp off the grid") << 4096 << ftyp("mp42") << "";
        // A full JFIF or Exif header of the two listed lengths gives both a kind-1 start and a
        // photo. Another Exif length gives only the photo.
        QTest::newRow("JFIF marker") << 65536 << hex("ffd8ffe000104a4649") << "1p";
        QTest::newRow("Exif 2044 marker") << 65536 << hex("ffd8ffe107fc457869") << "1p";
        QTest::newRow("Exif 14831 marker") << 65536 << hex("ffd8ffe139ef457869") << "1p";
        QTest::newRow("other Exif length") << 65536 << hex("ffd8ffe1123445786966") << "p";
        // Here "ftyp" follows the 4-byte JPEG marker, so the marker doubles as the box's size
        // field. The same offset gives a kind-2 start and a photo, but no kind-1 start, since the
        // JFIF bytes are absent.
        QTest::newRow("photo and video start at once")
                << 98304 << hex("ffd8ffe0") + QByteArray("ftypmp42") << "2p";
        // The last 32 KiB unit of the 16 MiB image, so finds at the very end of a chunk are still
        // tested.
        QTest::newRow("photo in the last unit") << MIB16 - 32768 << hex("ffd8ffdb") << "p";
    }

    void steps()
    {
        QFETCH(int, at);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QByteArray image(MIB16, '\x11');
        put(image, at, bytes);

        // The scan tables are global, so they are cleared before each row.
        scan_reset();
        MemorySource source(reinterpret_cast<const unsigned char *>(image.constData()), image.size());
        RecordingProgress progress;
        reading_phase(source, image.size(), progress);

        QString got;
        for (std::uint32_t i = 0; i < start_num; ++i) {
            got += QString::number(start_list[i].kind);
            // Every recorded start must sit at the planted offset, which also proves the 0x11
            // filler produced none.
            QCOMPARE(start_list[i].position, std::uint64_t(at));
        }
        got += QString(int(qt_num), QLatin1Char('q')) + QString(int(photo_num), QLatin1Char('p'));
        QCOMPARE(got, expected);
        if (photo_num)
            QCOMPARE(photo_list[0].position, std::uint64_t(at));
        if (qt_num)
            QCOMPARE(qt_list[0], std::uint64_t(at));
    }

    // In these rows each reading code is 50 × bytes done / size, rounded down: 50·16/48 = 16,
    // 50·32/48 = 33, and 50·16777216/16778216 = 49. A byte signal comes only at each 16 MiB
    // reached, so 32 KiB gives none.
    void progress_codes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QVector<qulonglong>>("bytes");
        QTest::addColumn<QVector<int>>("codes");

        QTest::newRow("32 KiB") << qint64(32768) << QVector<qulonglong>{} << QVector<int>{50, 20002, 20001};
        QTest::newRow("3 x 16 MiB") << qint64(3) * MIB16
                                   << QVector<qulonglong>{16777216, 33554432, 50331648}
                                   << QVector<int>{16, 33, 50, 50, 20002, 30000, 20001};
        // The photo at 16 MiB is read by the short last chunk.
        QTest::newRow("16 MiB + 1000") << qint64(MIB16) + 1000 << QVector<qulonglong>{16777216}
                                      << QVector<int>{49, 50, 20002, 30000, 20001};
    }

    void progress_codes()
    {
        QFETCH(qint64, size);
        QFETCH(QVector<qulonglong>, bytes);
        QFETCH(QVector<int>, codes);
        QByteArray image(int(size), '\x11');
        // A photo exactly on the 16 MiB boundary checks that the chunk seam loses no bytes.
        if (size > MIB16)
            put(image, MIB16, hex("ffd8ffdb0043"));
        // The thread reads from a file chosen through the global image source, not from memory.
        select_image_source(write_image(m_work.dir(), QStringLiteral("card.img"), image));

        const ThreadRun run = run_scan_thread();
        QVERIFY(run.failure.isEmpty());
        QCOMPARE(QVector<qulonglong>(run.bytes.begin(), run.bytes.end()), bytes);
        QCOMPARE(QVector<int>(run.codes.begin(), run.codes.end()), codes);
        if (size > MIB16) {
            QCOMPARE(photo_num, 1u);
            QCOMPARE(photo_list[0].position, std::uint64_t(MIB16));
        }
    }

    void cancel_during_reading()
    {
        // Four chunks with a photo in every chunk; cancelling after the first
        // chunk's progress stops the reading, and the later steps still run.
        QByteArray image(4 * MIB16, '\x11');
        for (int c = 0; c < 4; ++c)
            put(image, c * MIB16 + 32768, hex("ffd8ffdb"));
        select_image_source(write_image(m_work.dir(), QStringLiteral("card.img"), image));

        // The first reading code is 12 (50·1/4), so clearing scan_flag there stops the reading
        // after one chunk. The later codes 50, 20002, 30000 and 20001 still follow.
        const ThreadRun run = run_scan_thread([](int code) { if (code < 50) scan_flag = 0; });
        QCOMPARE(QVector<int>(run.codes.begin(), run.codes.end()), (QVector<int>{12, 50, 20002, 30000, 20001}));
        // Only the first chunk's photo is kept.
        QCOMPARE(photo_num, 1u);
    }

    void cancel_seen_after_a_read_tests_only_the_first_step()
    {
        QByteArray image(3 * MIB16, '\x11');
        // The expected codes still run 16, 33, 50, yet only the first 32 KiB step of the chunk at
        // 16 MiB is tested.
        put(image, MIB16, hex("ffd8ffdb"));          // first step of chunk 2: kept
        put(image, MIB16 + 32768, hex("ffd8ffdb"));  // second step: not tested
        scan_reset();
        CancellingSource source(image, MIB16);
        RecordingProgress progress;
        reading_phase(source, image.size(), progress, nullptr, nullptr, &source);
        QCOMPARE(photo_num, 1u);
        QCOMPARE(photo_list[0].position, std::uint64_t(MIB16));
        QCOMPARE(QVector<int>(progress.codes.begin(), progress.codes.end()), (QVector<int>{16, 33, 50}));
    }

    // The next chunk is read while one is tested: the read of the second
    // begins before the first's progress is told, and every chunk is still
    // tested whole, in order.
    void the_next_chunk_is_read_while_one_is_tested()
    {
        QByteArray image(3 * MIB16, '\x11');
        for (int c = 0; c < 3; ++c)
            put(image, c * MIB16 + 32768, hex("ffd8ffdb"));
        scan_reset();
        WatchedSource source(image, MIB16);
        struct Progress : RecordingProgress {
            WatchedSource *source = nullptr;
            bool ahead = false;
            // Holds back the first chunk's progress until the read at 16 MiB has started or
            // wait_for gives up; ahead keeps what wait_for returned.
            void bytes_read(std::uint64_t offset) override
            {
                if (offset == MIB16)
                    ahead = wait_for(source->asked);
                RecordingProgress::bytes_read(offset);
            }
        } progress;
        progress.source = &source;
        reading_phase(source, image.size(), progress);
        QVERIFY(progress.ahead);
        // Read-ahead must not reorder or drop finds: the three photos arrive in chunk order.
        QCOMPARE(photo_num, 3u);
        for (int c = 0; c < 3; ++c)
            QCOMPARE(photo_list[c].position, std::uint64_t(c) * MIB16 + 32768);
    }

    void source_that_cannot_be_opened()
    {
        // The globals are set directly to point at a file that does not exist.
        image_path = m_work.path(QStringLiteral("missing.img"));
        image_size = 32768;
        select_disk = disk_num;
        const ThreadRun run = run_scan_thread();
        // The failure text is the system's message for a missing file, and no progress code is
        // emitted at all.
        QCOMPARE(run.failure, QStringLiteral("No such file or directory"));
        QVERIFY(run.codes.empty());
    }

    void finds_grow_with_the_card()
    {
        // 2,500 video starts and 1,500 photos, more than the first version's
        // fixed tables held: all kept, in position order.
        const int units = 2500;
        QByteArray image(units * 32768, '\x11');
        for (int i = 0; i < units; ++i)
            put(image, i * 32768, i < 1500 ? hex("ffd8ffdb") + ftyp("mp42").mid(4) : ftyp("mp42"));
        scan_reset();
        MemorySource source(reinterpret_cast<const unsigned char *>(image.constData()), image.size());
        RecordingProgress progress;
        reading_phase(source, image.size(), progress);
        QCOMPARE(start_num, std::uint32_t(units));
        QCOMPARE(photo_num, 1500u);
        QCOMPARE(dropped_finds.starts, std::uint64_t(0));
        QCOMPARE(dropped_finds.photos, std::uint64_t(0));
        QCOMPARE(start_list[start_num - 1].position, std::uint64_t(units - 1) * 32768);
        // Asking past the end, even beyond MAX_KIND, returns kind 0.
        QCOMPARE(start_kind_at(start_num), 0u);
        QCOMPARE(start_kind_at(start_num + MAX_KIND + 1), 0u);
    }

    void unreadable_ranges_cost_only_their_units()
    {
        // A bad stretch of 100 bytes inside the second unit: the photo in the
        // third unit is still found, and only the rest of the bad unit, from
        // where its read failed, counts as lost.
        QByteArray image(MIB16, '\x11');
        put(image, 2 * 32768, hex("ffd8ffdb"));
        FailingSource source(image, {{32768 + 500, 32768 + 600}});
        scan_reset();
        RecordingProgress progress;
        reading_phase(source, image.size(), progress);
        QCOMPARE(photo_num, 1u);
        // The read fails at 32768 + 500, so the loss runs from there to the unit's end at 65536:
        // 32768 − 500 = 32268 bytes.
        QCOMPARE(unreadable_bytes, std::uint64_t(32768 - 500));
    }

    void bad_areas_cost_a_few_failed_reads_data()
    {
        using Ranges = ByteRanges;
        QTest::addColumn<Ranges>("bad");
        // For example, M+100 to 9M+100 grows to 9M+U, because 9M+100 lies in the unit starting at
        // 9M. Ranges already on unit bounds are lost exactly as given; 48M is the end of the 3 ×
        // 16 MiB card.
        QTest::addColumn<Ranges>("lost");  // [from, to): from the first byte that fails to its unit's end
        const std::uint64_t M = 1u << 20, U = 32768;
        QTest::newRow("8 MiB inside a chunk") << Ranges{{M + 100, 9 * M + 100}} << Ranges{{M + 100, 9 * M + U}};
        QTest::newRow("across two chunks") << Ranges{{15 * M, 18 * M}} << Ranges{{15 * M, 18 * M}};
        QTest::newRow("to the card's end") << Ranges{{40 * M, 48 * M}} << Ranges{{40 * M, 48 * M}};
        QTest::newRow("a few bytes") << Ranges{{M + 500, M + 600}} << Ranges{{M + 500, M + U}};
        QTest::newRow("two in one chunk") << Ranges{{2 * M, 3 * M}, {5 * M, 5 * M + 10}}
                                          << Ranges{{2 * M, 3 * M}, {5 * M, 5 * M + U}};
    }
    void bad_areas_cost_a_few_failed_reads()
    {
        // Read as the reading pass reads, chunk after chunk: every byte
        // outside the bad areas comes back, the areas are zeros and listed
        // where they lie, and each costs a handful of failed reads where
        // trying each of its units would cost one per 32 KiB.
        using Ranges = ByteRanges;
        QFETCH(Ranges, bad);
        QFETCH(Ranges, lost);
        // A byte pattern that varies with the offset, so a byte copied from the wrong place fails
        // the compare.
        QByteArray card(3 * MIB16, Qt::Uninitialized);
        for (int i = 0; i < card.size(); ++i)
            card[i] = char((unsigned(i) * 131u + unsigned(i) / 4099u) & 0xFFu);
        class CountedFailures : public FailingSource
        {
        public:
            using FailingSource::FailingSource;
            std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override
            {
                const std::int64_t n = FailingSource::read_once(pos, buf, len);
                failed += n < 0;
                return n;
            }
            int failed = 0;
        } source(card, bad);

        UnreadableMap map;
        SkippingReader reader(map);
        // Prefilled with 0x55, so any byte the reader never writes also fails the compare.
        QByteArray out(card.size(), '\x55');
        std::uint64_t unreadable = 0;
        // Reads 16 MiB at a time, as the reading pass does, passing the card size so the reader
        // knows where the card ends.
        for (std::uint64_t at = 0; at < std::uint64_t(card.size()); at += MIB16)
            unreadable += reader.read(source, at, reinterpret_cast<unsigned char *>(out.data()) + at, MIB16,
                                      std::uint64_t(card.size())).unreadable;

        QByteArray expected = card;
        std::uint64_t lost_bytes = 0;
        std::vector<CardArea> areas;
        for (const auto &r : lost) {
            expected.replace(int(r.first), int(r.second - r.first), QByteArray(int(r.second - r.first), '\0'));
            lost_bytes += r.second - r.first;
            areas.push_back(CardArea{r.first, r.second - r.first});
        }
        QVERIFY(out == expected);
        QCOMPARE(unreadable, lost_bytes);
        const std::vector<CardArea> listed = map.areas();
        QCOMPARE(listed.size(), areas.size());
        for (std::size_t i = 0; i < areas.size(); ++i) {
            QCOMPARE(listed[i].at, areas[i].at);
            QCOMPARE(listed[i].length, areas[i].length);
        }
        // At most 16 failed reads per bad area. Trying each unit of the 8 MiB row would cost 8 MiB
        // / 32 KiB = 256 failures.
        QVERIFY2(source.failed <= 16 * int(bad.size()), qPrintable(QString::number(source.failed)));
    }
};

// The reading phase needs no display, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestReadingPhase)
#include "test_reading_phase.moc"
