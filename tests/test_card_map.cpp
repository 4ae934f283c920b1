// The card map that the reading pass builds stands in for reading each
// group's stretch again: on cards as cameras and file systems leave them,
// the frames, tails and moov boxes a group gets from the map of the whole
// card are those that reading its stretch alone gives, and so are the files
// rebuilt from them.
#include "scan/thumbnail_reach.h"
#include "card_builder/card_writer.h"
#include "card_builder/demo_card.h"
#include "card_builder/media_encoder.h"
#include "card_builder/photo_headers.h"
#include "drives/drive_table.h"
#include "recover/kept_source.h"
#include "rebuild/frame_index.h"
#include "rebuild/group_plans.h"
#include "rebuild/region_analysis.h"
#include "rebuild/video_plan.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/grouping.h"
#include "scan/kept_bytes.h"
#include "scan/reading_phase.h"
#include "scan/scan_tables.h"
#include "scan/step_grids.h"
#include "scan/stream_signatures.h"
#include "scan/work_folder.h"
#include "support/plan_and_write.h"
#include "support/temp_image.h"
#include "support/test_jpeg.h"
#include "support/work_fixture.h"

#include <QtTest>
#include <cstring>
#include <vector>

using namespace card;

namespace {

// What an analysis leaves for the rebuilds of a group.
struct Taken {
    RegionReport report;
    std::vector<FrameNode> frames;
    std::vector<std::pair<FrameNode, std::uint64_t>> tails;
    bool has_last = false;
    FrameNode last{0, 0};
    VideoGroup group{};
    std::vector<QByteArray> moovs;

    static Taken now(const RegionReport &r, int g)
    {
        Taken t;
        t.report = r;
        stretch_frames(::VideoCodec::H264).for_each([&](const FrameNode &f) { t.frames.push_back(f); });
        stretch_frames(::VideoCodec::H264).for_each_tail([&](const FrameNode &f, std::uint64_t size) { t.tails.push_back({f, size}); });
        if (const FrameNode *l = stretch_frames(::VideoCodec::H264).last()) {
            t.has_last = true;
            t.last = *l;
        }
        t.group = group_list[std::size_t(g)];
        for (int k = 0; k < MOOV_SLOTS; ++k)
            t.moovs.push_back(QByteArray(reinterpret_cast<const char *>(moov_buf[k]), int(t.group.moov_size[k])));
        return t;
    }

    // What differs from `o`, or empty.
    QString differences(const Taken &o) const
    {
        QStringList d;
        auto pairs = [](const std::vector<FrameNode> &v) {
            QStringList s;
            for (const FrameNode &f : v)
                s << QString("%1+%2").arg(f.position).arg(f.length);
            return s.join(' ');
        };
        if (pairs(frames) != pairs(o.frames))
            d << QString("frames %1 / %2").arg(frames.size()).arg(o.frames.size());
        if (tails.size() != o.tails.size())
            d << "tails";
        for (std::size_t i = 0; i < tails.size() && i < o.tails.size(); ++i)
            if (tails[i].first.position != o.tails[i].first.position || tails[i].first.length != o.tails[i].first.length
                || tails[i].second != o.tails[i].second)
                d << QString("tail %1").arg(i);
        if (has_last != o.has_last || last.position != o.last.position || last.length != o.last.length)
            d << QString("last %1+%2 / %3+%4").arg(last.position).arg(last.length).arg(o.last.position).arg(o.last.length);
        if (std::memcmp(group.moov_pos, o.group.moov_pos, sizeof group.moov_pos) != 0
            || std::memcmp(group.moov_size, o.group.moov_size, sizeof group.moov_size) != 0)
            d << "moov pairs";
        if (moovs != o.moovs)
            d << "moov bytes";
        if (report.moov_found != o.report.moov_found || report.moov_kept != o.report.moov_kept
            || report.moov_unfit != o.report.moov_unfit || report.frames != o.report.frames
            || report.tails != o.report.tails)
            d << "report";
        return d.join(", ");
    }
};

QByteArray marker(PhotoHeader header, int pattern)
{
    return with_photo_header(encode_test_jpeg(96, 64, QColor::fromHsv(pattern * 50 % 360, 200, 200)), header);
}

// The offset of the moov box in an MP4 file whose moov box follows its mdat.
std::uint64_t moov_offset(const QByteArray &file)
{
    return std::uint64_t(file.lastIndexOf("moov") - 4);
}

// Every plan's chunks and where they were placed, as text to compare.
QStringList planned_chunks()
{
    QStringList planned;
    for (const VideoPlan &plan : video_plans) {
        QString text = QString("%1 %2 %3 %4 %5 %6:").arg(plan.piece).arg(plan.error).arg(plan.head_length)
                               .arg(plan.data_start).arg(plan.lead_kept).arg(plan.moov.size());
        for (const PlannedChunk &c : plan.chunks)
            text += QString(" %1@%2+%3/%4,%5,%6").arg(c.offset).arg(c.card_pos).arg(c.first).arg(c.length)
                            .arg(c.rest_at).arg(int(c.rule));
        planned << text;
    }
    return planned;
}

// The map without the pages the reading pass judged: a check then reads
// every page it looks at.
CardMap::Contents restored_contents(const CardMap &map)
{
    CardMap::Contents c;
    c.frames = map.frames();
    c.moovs = map.moovs();
    c.copies = map.copies();
    c.searched_end = map.searched_end();
    c.card_end = map.card_end();
    c.frames_dropped = map.frames_dropped();
    c.moovs_dropped = map.moovs_dropped();
    c.not_copied = map.moovs_not_copied();
    return c;
}

}  // namespace

class TestCardMap : public QObject
{
    Q_OBJECT
    WorkFixture m_work;

    QString clip(int fps, int pattern, bool moov_first = false)
    {
        ClipOptions o;
        o.seconds = 3;
        o.bitrate_kbps = 2000;
        o.fps = fps;
        o.pattern = pattern;
        o.moov_first = moov_first;
        QString why;
        const QString path = encode_clip(o, m_work.cache(), &why);
        if (path.isEmpty())
            qWarning() << why;
        return path;
    }

    // The card a test row names.
    bool make_card(const QString &name, const QString &image)
    {
        Layout layout;
        const QString samples = qEnvironmentVariable("TESSARO_SAMPLES");
        const QString karma = samples + "/gopro-karma.mp4", max = samples + "/gopro-max-heromode.mp4";
        if (name == "demo") {
            QString why;
            if (!demo_layout(m_work.cache(), &layout, &why))
                return false;
        } else if (name == "samples across chunk boundaries") {
            // Two recordings between markers and a third group, with the
            // 16 MiB boundaries of the reading falling inside frames and
            // inside a moov box.
            const QByteArray k = read_file(karma);
            if (k.isEmpty())
                return false;
            const std::uint64_t moov_at = moov_offset(k);
            const std::uint64_t cut = moov_at / STEP * STEP;
            layout.contiguous(Content::bytes("M1.JPG", marker(PhotoHeader::Jfif, 1)), 14 * MIB)
                    .contiguous(Content::file(max, "A.MP4"), NEXT_FREE, 64 * KIB)
                    // The head of the karma recording on the grid, its last
                    // piece so that the moov box straddles 32 MiB.
                    .split(Content::file(karma, "B.MP4"),
                           {Extent{align_up(14 * MIB + 4 * MIB + 256 * KIB), 0, cut},
                            Extent{32 * MIB - (moov_at - cut) - 40, cut, std::uint64_t(k.size()) - cut}})
                    .contiguous(Content::bytes("M2.JPG", marker(PhotoHeader::Exif2044, 2)), NEXT_FREE, 64 * KIB)
                    .contiguous(Content::file(clip(60, 3), "C.MP4"), 48 * MIB - 2 * MIB)
                    .contiguous(Content::bytes("M3.JPG", marker(PhotoHeader::Exif14831, 3)), NEXT_FREE, 64 * KIB);
        } else if (name == "clips in pieces, no markers") {
            // Four recordings in a row without marker photos (triple
            // groups), one cut into out-of-order pieces, one moov first.
            const QString a = clip(30, 4), b = clip(60, 5), c = clip(30, 6, true), d = clip(30, 7);
            const std::uint64_t size_b = std::uint64_t(QFileInfo(b).size());
            layout.contiguous(Content::file(a, "A.MP4"), 1 * MIB)
                    .split(Content::file(b, "B.MP4"),
                           {Extent{align_up(1 * MIB + 2 * MIB), 0, 256 * KIB},
                            Extent{align_up(1 * MIB + 2 * MIB) + 2 * MIB, 256 * KIB, size_b - 256 * KIB}})
                    .contiguous(Content::file(c, "C.MP4"), NEXT_FREE, 64 * KIB)
                    .contiguous(Content::file(d, "D.MP4"), NEXT_FREE, 96 * KIB);
        } else if (name == "a recording written in turns with its proxy") {
            // As an action camera writes them, with ffmpeg's defaults: a
            // run of the recording, then one of its proxy, so every run of
            // the recording ends inside a chunk that goes on after the
            // proxy's run.
            ClipOptions main, proxy;
            main.seconds = proxy.seconds = 3;
            main.width = 640;
            main.height = 360;
            main.bitrate_kbps = 8000;
            main.brand = proxy.brand = "isom";
            main.keep_sei = proxy.keep_sei = true;
            main.pattern = 8;
            proxy.width = 320;
            proxy.height = 180;
            proxy.bitrate_kbps = 1000;
            proxy.pattern = 9;
            QString why;
            const QString m = encode_clip(main, m_work.cache(), &why), p = encode_clip(proxy, m_work.cache(), &why);
            if (m.isEmpty() || p.isEmpty()) {
                qWarning() << why;
                return false;
            }
            layout.interleaved(Content::file(m, "GX010001.MP4"), Content::file(p, "GL010001.LRV"), 256 * KIB,
                               1 * MIB, 64 * KIB);
        } else {
            return false;
        }
        const CardResult built = build_card(layout, image);
        if (!built.ok)
            qWarning() << built.error;
        return built.ok;
    }

    // The card a test row names, built, chosen as the scan's source and
    // opened; null when it could not be.
    std::unique_ptr<FileSource> card_source(const QString &name, const QString &image)
    {
        if (!make_card(name, image))
            return nullptr;
        select_image_source(image);
        QString why;
        std::unique_ptr<FileSource> source = FileSource::open(image, &why);
        if (!source)
            qWarning() << why;
        return source;
    }

private slots:
    void initTestCase()
    {
        SET_UP_WORK(m_work, WorkFixture::Encoder::H264);
    }

    void map_gives_what_reading_the_stretch_gives_data()
    {
        QTest::addColumn<QString>("card");
        QTest::newRow("demo") << "demo";
        QTest::newRow("samples across chunk boundaries") << "samples across chunk boundaries";
        QTest::newRow("clips in pieces, no markers") << "clips in pieces, no markers";
    }

    // The cards above, and one the group's own reading does not rebuild.
    void planned_cards_data()
    {
        map_gives_what_reading_the_stretch_gives_data();
        QTest::newRow("a recording written in turns with its proxy") << "a recording written in turns with its proxy";
    }

    // Each group's analysis from the card map equals the reading of its
    // stretch alone; the files rebuilt from them are the same bytes.
    void map_gives_what_reading_the_stretch_gives()
    {
        QFETCH(QString, card);
        const QString image = m_work.path("card.img");
        if (!make_card(card, image)) {
            if (qEnvironmentVariable("TESSARO_SAMPLES").isEmpty() || !QFile::exists(qEnvironmentVariable("TESSARO_SAMPLES")))
                QSKIP("the sample recordings are not there (TESSARO_SAMPLES)");
            QFAIL("the card could not be built");
        }
        select_image_source(image);
        QString why;
        std::unique_ptr<FileSource> source = FileSource::open(image, &why);
        QVERIFY2(source, qPrintable(why));
        const std::uint64_t end = source_size();

        scan_reset();
        RecordingProgress progress;
        reading_phase(*source, end, progress);
        group_scan();
        video_total = count_videos();
        QVERIFY(video_total >= 2);
        QVERIFY(!card_map.frames().empty());

        const QString by_reading = m_work.path("by-reading"), by_map = m_work.path("by-map");
        QDir().mkpath(by_reading);
        QDir().mkpath(by_map);
        // Both rebuild sequences start from the same filler.
        std::memset(fill_buf, 0, FILL_BUF_SIZE);
        int n = 0;
        for (std::uint32_t g = 0; g < group_count(); ++g) {
            const VideoGroup group = group_list[g];
            const std::uint64_t L = group.tail_pos - group.head_pos, P = group.head_pos;
            const Taken read = Taken::now(analyse_region(*source, end, int(g), L, P), int(g));
            const Taken mapped = Taken::now(analyse_region(card_map, source.get(), end, int(g), L, P), int(g));
            QVERIFY2(read.differences(mapped).isEmpty(),
                     qPrintable(QString("group %1, card map: %2").arg(g).arg(read.differences(mapped))));
            QVERIFY(!read.frames.empty());

            // The rebuilds of the group's pieces, once from each path.
            for (const auto &[folder, by_map_path] : {std::pair<QString, bool>{by_reading, false}, {by_map, true}}) {
                if (by_map_path)
                    analyse_region(card_map, source.get(), end, int(g), L, P);
                else
                    analyse_region(*source, end, int(g), L, P);
                save_dir = folder;
                for (int k = 0; k < group_pieces(g); ++k)
                    QVERIFY(plan_and_write(*source, end, n + k, group.piece_pos[k], moov_buf[k], group_list[g].moov_size[k],
                                           true).written);
            }
            n += group_pieces(g);
        }
        for (int i = 0; i < n; ++i) {
            const QByteArray a = read_file(by_reading + QString("/%1.mp4").arg(i));
            QVERIFY(a.size() > 1000);
            QVERIFY2(a == read_file(by_map + QString("/%1.mp4").arg(i)), qPrintable(QString("video %1 differs").arg(i)));
        }
        QFile::remove(image);
    }

    void plans_take_the_kept_bytes_data() { planned_cards_data(); }

    // The plans made through what the reading pass kept are the plans made
    // from the card, reading less of it: the starts' first bytes and the
    // last chunks before the boxes come from memory.
    void plans_take_the_kept_bytes()
    {
        QFETCH(QString, card);
        const QString image = m_work.path("card.img");
        std::unique_ptr<FileSource> source = card_source(card, image);
        if (!source)
            QSKIP("the card could not be built (see the test above)");
        const std::uint64_t end = source_size();

        QStringList planned[2];
        std::uint64_t read[2] = {0, 0};
        for (const bool with_kept : {false, true}) {
            scan_reset();
            RecordingProgress progress;
            KeptBytes kept;
            reading_phase(*source, end, progress, nullptr, nullptr, nullptr, nullptr, with_kept ? &kept : nullptr);
            group_scan();
            video_total = count_videos();
            KeptSource through(*source, kept);
            const std::uint64_t before = source_bytes_read();
            plan_all_groups(with_kept ? static_cast<ByteSource *>(&through) : source.get(), end);
            read[with_kept] = source_bytes_read() - before;
            planned[with_kept] = planned_chunks();
        }
        QVERIFY(planned[0].size() >= 2);
        QCOMPARE(planned[1], planned[0]);
        QVERIFY2(read[1] < read[0], qPrintable(QString("%1 then %2 bytes").arg(read[0]).arg(read[1])));
        QFile::remove(image);
    }

    void pages_free_of_escapes_data()
    {
        QTest::addColumn<int>("at");         // where the bytes are put into coded ones
        QTest::addColumn<QByteArray>("put");
        QTest::addColumn<bool>("all");       // the three pages noted, or the first two only
        QTest::addColumn<QString>("free");   // the first two pages' verdicts
        QTest::addColumn<QString>("ends");
        const int page = int(EscapeFreePages::PAGE);
        const QByteArray z2("\0\0", 2);
        QTest::newRow("coded bytes") << 0 << QByteArray("\x47") << true << "FF" << "TT";
        QTest::newRow("00 00 01 inside") << 100 << z2 + '\1' << true << "-F" << "TT";
        QTest::newRow("00 00 03, an escape") << 100 << z2 + '\3' << true << "FF" << "TT";
        QTest::newRow("00 00 on a page's end, 02 after it") << page - 2 << z2 + '\2' << true << "-F" << "-T";
        QTest::newRow("00 on a page's end, 00 02 after it") << page - 1 << z2 + '\2' << true << "-F" << "-T";
        QTest::newRow("00 00 on a page's end, 05 after it") << page - 2 << z2 + '\5' << true << "FF" << "-T";
        QTest::newRow("00 00 ending the bytes noted") << 2 * page - 2 << z2 << false << "F-" << "T-";
    }

    // The pass judges each whole page of what it reads: "F" free of
    // 00 00 0x (x <= 2) beginning in it, "T" neither of its last two bytes
    // is 0. Three bytes that run on past what was noted count as such.
    void pages_free_of_escapes()
    {
        QFETCH(int, at);
        QFETCH(QByteArray, put);
        QFETCH(bool, all);
        QFETCH(QString, free);
        QFETCH(QString, ends);
        const int page = int(EscapeFreePages::PAGE);
        QByteArray bytes(3 * page, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(1 + (i * 37 + i / 255) % 255);
        bytes.replace(at, put.size(), put);
        EscapeFreePages pages;
        pages.note(reinterpret_cast<const unsigned char *>(bytes.constData()), 5 * EscapeFreePages::PAGE,
                   std::size_t(all ? 3 * page : 2 * page));
        QString got_free, got_ends;
        for (std::uint64_t p = 5; p < 7; ++p) {
            got_free += pages.free(p) ? 'F' : '-';
            got_ends += pages.ends_nonzero(p) ? 'T' : '-';
        }
        QCOMPARE(got_free, free);
        QCOMPARE(got_ends, ends);
        QVERIFY(!pages.free(4) && !pages.free(8));
    }

    void checks_read_the_pages_they_must_data() { planned_cards_data(); }

    // A check of a chunk's samples reads the pages its units' headers lie
    // in and a page or so per cluster to judge its slices; a page the
    // reading pass found free of 00 00 0x it does not read to look for one.
    // The plans are those of a map without the pages, whose checks read
    // every page they look at; a recording broken around its proxy's runs
    // costs less than half the bytes.
    void checks_read_the_pages_they_must()
    {
        QFETCH(QString, card);
        const QString image = m_work.path("card.img");
        std::unique_ptr<FileSource> source = card_source(card, image);
        if (!source)
            QSKIP("the card could not be built (see the test above)");
        const std::uint64_t end = source_size();

        QStringList planned[2];
        std::uint64_t checked[2] = {0, 0};
        int splits = 0;
        for (const bool pages : {true, false}) {
            scan_reset();
            RecordingProgress progress;
            reading_phase(*source, end, progress, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!pages)
                card_map.restore(restored_contents(card_map));
            group_scan();
            video_total = count_videos();
            plan_all_groups(source.get(), end);
            planned[pages] = planned_chunks();
            for (const VideoPlan &plan : video_plans) {
                checked[pages] += plan.checked;
                for (const PlannedChunk &c : plan.chunks)
                    splits += pages && c.rule == PlaceRule::Split;
            }
        }
        QVERIFY(planned[0].size() >= 2);
        QCOMPARE(planned[1], planned[0]);
        const QString read = QString("%1 bytes checked, %2 without the pages").arg(checked[1]).arg(checked[0]);
        QVERIFY2(checked[1] <= checked[0], qPrintable(read));
        if (card.contains("proxy")) {
            QVERIFY(splits >= 8);
            QVERIFY2(2 * checked[1] <= checked[0], qPrintable(read));
        }
        QFile::remove(image);
    }

    void the_card_is_read_once_data() { planned_cards_data(); }

    // The scan reads the card once, plus at most each video's first seconds
    // and box (a thumbnail the reading pass could not make from its own
    // bytes is made from the plan) and what the rules check of chunks split
    // on the card: photos are measured
    // from the bytes the reading pass has. The recovery reads what it
    // writes. Three units of slack per file cover reads on the 32 KiB grid
    // and each video's ftyp box.
    void the_card_is_read_once()
    {
        QFETCH(QString, card);
        const QString image = m_work.path("card.img");
        if (!make_card(card, image))
            QSKIP("the card could not be built (see the test above)");
        const std::uint64_t size = std::uint64_t(QFileInfo(image).size());
        const std::uint64_t before_scan = source_bytes_read();
        scan_image(image);
        const std::uint64_t scan_read = source_bytes_read() - before_scan;
        QVERIFY(video_total >= 2);

        std::uint64_t copies = 0, checked = 0;
        for (const VideoPlan &plan : video_plans) {
            checked += plan.checked;
            copies += thumbnail_reach(plan.moov.data(), plan.moov.size(), ~std::uint64_t(0)) + plan.moov.size();
        }
        const std::uint64_t slack = 3 * UNIT * video_total;
        QVERIFY2(scan_read <= read_length_for(size) + copies + checked + slack,
                 qPrintable(QString("the scan read %1 bytes of a %2-byte card, with %3 for thumbnails and %4 to check "
                                    "chunks")
                                .arg(scan_read).arg(size).arg(copies).arg(checked)));

        const QString out = m_work.path("recovered");
        QDir(out).removeRecursively();
        const std::uint64_t before_recovery = source_bytes_read();
        recover_into(out);
        const std::uint64_t recovery_read = source_bytes_read() - before_recovery;
        std::uint64_t written = 0;
        for (const QFileInfo &f : QDir(out).entryInfoList(QDir::Files))
            written += std::uint64_t(f.size());
        QVERIFY(written > 0);
        QVERIFY2(recovery_read <= written + written / 10 + 3 * UNIT * (video_total + photo_num),
                 qPrintable(QString("the recovery read %1 bytes to write %2").arg(recovery_read).arg(written)));
        QFile::remove(image);
    }

    void starts_across_buffer_boundaries_data()
    {
        QTest::addColumn<int>("at");  // where the start lies relative to a boundary
        for (int at = -12; at <= 1; ++at)
            QTest::newRow(qPrintable(QString::number(at))) << at;
    }

    // A frame start or a moov box cut by the boundary between two buffers
    // fed to the map is found once, and the box is copied whole.
    void starts_across_buffer_boundaries()
    {
        QFETCH(int, at);
        const std::size_t half = 4096;
        QByteArray stream(int(3 * half), '\x80');
        QByteArray moov(200, '\x55');
        std::memcpy(moov.data(), "\x00\x00\x00\xc8moov\x00\x00\x00\x6c", 12);
        const int frame_at = int(half) + at, moov_at = int(2 * half) + at;
        std::memcpy(stream.data() + frame_at, "\x00\x00\x00\x02\x09", 5);
        std::memcpy(stream.data() + moov_at, moov.constData(), std::size_t(moov.size()));
        CardMap map;
        CardMapBuilder builder(map, 1000);
        const auto *bytes = reinterpret_cast<const unsigned char *>(stream.constData());
        builder.feed(bytes, half);
        builder.feed(bytes + half, half);
        builder.feed(bytes + 2 * half, half);
        builder.finish(true);
        QCOMPARE(map.frames().size(), std::size_t(1));
        QCOMPARE(map.frames()[0].position, std::uint64_t(1000 + frame_at));
        QCOMPARE(map.frames()[0].length, std::uint32_t(moov_at - frame_at));  // ends at the moov box
        QCOMPARE(map.moovs().size(), std::size_t(1));
        QCOMPARE(map.moovs()[0].position, std::uint64_t(1000 + moov_at));
        const unsigned char *copy = map.moov_copy(map.moovs()[0]);
        QVERIFY(copy);
        QVERIFY(std::memcmp(copy, moov.constData(), std::size_t(moov.size())) == 0);
        QCOMPARE(map.frames_in(1000 + std::uint64_t(frame_at), 1000 + std::uint64_t(frame_at) + 1),
                 (std::pair<std::size_t, std::size_t>(0, 1)));
        QCOMPARE(map.frames_in(1000 + std::uint64_t(frame_at) + 1, 100000), (std::pair<std::size_t, std::size_t>(1, 1)));
    }

    // Past its ceilings the map counts what it leaves out; a box past the
    // copy ceiling is listed without bytes, for the analysis to read.
    void ceilings_are_counted()
    {
        QByteArray stream(64 * 1024, '\x80');
        for (int i = 0; i < 100; ++i)
            std::memcpy(stream.data() + i * 100, "\x00\x00\x00\x02\x09", 5);
        for (int i = 0; i < 5; ++i)
            std::memcpy(stream.data() + 20000 + i * 8192, "\x00\x00\x01\x00moov\x00\x00\x00\x6cmvhd", 16);
        CardMap map;
        map.set_ceilings(CardMap::Ceilings{10, 4, 3 * 256});
        CardMapBuilder builder(map, 0);
        builder.feed(reinterpret_cast<const unsigned char *>(stream.constData()), std::size_t(stream.size()));
        builder.finish(true);
        QCOMPARE(map.frames().size(), std::size_t(10));
        QCOMPARE(map.frames_dropped(), std::uint64_t(90));
        QCOMPARE(map.moovs().size(), std::size_t(4));
        QCOMPARE(map.moovs_dropped(), std::uint64_t(1));
        QCOMPARE(map.moovs_not_copied(), std::uint64_t(1));
        QVERIFY(map.moov_copy(map.moovs()[2]));
        QVERIFY(!map.moov_copy(map.moovs()[3]));
    }

    // A moov header whose first child's header is not one is taken only
    // where a cluster boundary cuts that child's header: its rest lies
    // elsewhere. Anywhere else the word "moov" in other bytes is no box.
    void a_header_cut_in_its_first_child_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("boundary");  // bytes into the box
        QTest::addColumn<bool>("taken");
        const QByteArray short_size("\x00\x00\x10\x00moov", 8);
        const QByteArray long_size("\x00\x00\x00\x01moov\x00\x00\x00\x00\x00\x00\x10\x00", 16);
        QTest::newRow("cut right after the header") << short_size << 8 << true;
        QTest::newRow("cut in the child's type") << short_size << 15 << true;
        QTest::newRow("cut after the child's header") << short_size << 16 << false;
        QTest::newRow("cut in the box's own header") << short_size << 4 << false;
        QTest::newRow("no cut near") << short_size << 3000 << false;
        QTest::newRow("runs to the end of its file") << QByteArray("\x00\x00\x00\x00moov", 8) << 12 << false;
        QTest::newRow("larger than any box is copied") << QByteArray("\x7f\x00\x00\x00moov", 8) << 12 << false;
        QTest::newRow("64-bit size, cut right after the header") << long_size << 16 << true;
        QTest::newRow("64-bit size, cut in the child's size") << long_size << 20 << true;
        QTest::newRow("64-bit size, cut in the size") << long_size << 12 << false;
    }

    void a_header_cut_in_its_first_child()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, boundary);
        QFETCH(bool, taken);
        // Noise after the header, as the next cluster of the card holds.
        QByteArray stream(3 * int(UNIT), '\x80');
        const int at = 2 * int(UNIT) - boundary;
        std::memcpy(stream.data() + at, header.constData(), std::size_t(header.size()));
        for (const bool with_grids : {false, true}) {
            const StepGrids grids;
            CardMap map;
            CardMapBuilder builder(map, 0);
            if (with_grids)
                builder.set_grids(&grids);
            builder.feed(reinterpret_cast<const unsigned char *>(stream.constData()), std::size_t(stream.size()));
            builder.finish(true);
            QCOMPARE(map.moovs().size(), std::size_t(taken && with_grids ? 1 : 0));
            if (!map.moovs().empty()) {
                QCOMPARE(map.moovs()[0].position, std::uint64_t(at));
                QCOMPARE(map.moovs()[0].size, std::uint64_t(0x1000));
                QVERIFY(map.moov_copy(map.moovs()[0]));
            }
        }
    }

    // A box whose own header a cluster boundary cuts is told by its rest at
    // the boundary; its first bytes are whatever the card holds before it,
    // and the header is written anew from the size its children give.
    void a_header_cut_in_itself_data()
    {
        QTest::addColumn<int>("k");            // bytes of the box before the boundary
        QTest::addColumn<bool>("contiguous");  // the box's own bytes before it, not noise
        QTest::addColumn<int>("mvhd_size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("cut in the size") << 1 << false << 108 << true;
        QTest::newRow("cut between size and type") << 4 << false << 108 << true;
        QTest::newRow("cut in the type") << 7 << false << 108 << true;
        QTest::newRow("not cut: the header only lies across a boundary") << 3 << true << 108 << true;
        QTest::newRow("a movie header of another size") << 6 << false << 100 << false;
    }

    void a_header_cut_in_itself()
    {
        QFETCH(int, k);
        QFETCH(bool, contiguous);
        QFETCH(int, mvhd_size);
        QFETCH(bool, taken);
        QByteArray box(8 + 108, '\0');
        std::memcpy(box.data(), "\x00\x00\x00\x74moov", 8);
        box[11] = char(mvhd_size);
        std::memcpy(box.data() + 12, "mvhd", 4);
        QByteArray stream(3 * int(UNIT), '\x80');
        const int at = 2 * int(UNIT) - k;
        std::memcpy(stream.data() + at + k, box.constData() + k, std::size_t(box.size() - k));
        if (contiguous)
            std::memcpy(stream.data() + at, box.constData(), std::size_t(k));
        const StepGrids grids;
        CardMap map;
        CardMapBuilder builder(map, 0);
        builder.set_grids(&grids);
        builder.feed(reinterpret_cast<const unsigned char *>(stream.constData()), std::size_t(stream.size()));
        builder.finish(true);
        QCOMPARE(map.moovs().size(), std::size_t(taken ? 1 : 0));
        if (taken) {
            QCOMPARE(map.moovs()[0].position, std::uint64_t(at));
            QCOMPARE(map.moovs()[0].size, std::uint64_t(box.size()));
            const unsigned char *copy = map.moov_copy(map.moovs()[0]);
            QVERIFY(copy);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(copy), box.size()), box);
        }
    }

    // A stream that stops short of the card's end (a cancelled scan) keeps
    // no partial copy; one that reaches it keeps zeros past the end.
    void a_box_cut_by_the_end_of_the_stream()
    {
        QByteArray stream(8192, '\x80');
        std::memcpy(stream.data() + 8000, "\x00\x00\x01\x00moov\x00\x00\x00\x6cmvhd", 16);
        const auto *bytes = reinterpret_cast<const unsigned char *>(stream.constData());
        for (const bool card_end : {false, true}) {
            CardMap map;
            CardMapBuilder builder(map, 0);
            builder.feed(bytes, 8192);
            builder.finish(card_end);
            QCOMPARE(map.moovs().size(), std::size_t(1));
            const unsigned char *copy = map.moov_copy(map.moovs()[0]);
            QCOMPARE(copy != nullptr, card_end);
            if (copy)
                QCOMPARE(copy[255], static_cast<unsigned char>(0));
            QCOMPARE(map.covers(1u << 30), card_end);
        }
    }
};

QTEST_GUILESS_MAIN(TestCardMap)
#include "test_card_map.moc"
