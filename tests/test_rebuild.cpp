// The region analysis and the video rebuild: what the analysis finds where,
// the layout of a rebuilt file, which frame goes into which chunk, and that
// every number taken from the card is bounded.
#include "card_builder/card_writer.h"
#include "card_builder/media_encoder.h"
#include "drives/drive_table.h"
#include "rebuild/frame_index.h"
#include "rebuild/region_analysis.h"
#include "scan/chunk_rule.h"
#include "scan/scan_tables.h"
#include "scan/start_search.h"
#include "support/plan_and_write.h"
#include "support/temp_image.h"

#include <QtTest>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int MIB = 1024 * 1024;
constexpr int MIB16 = 16 * MIB;

using Positions = std::vector<quint64>;
using Frames = std::vector<std::pair<quint64, quint64>>;  // position, length

QByteArray bytes32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

quint32 be32_at(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

void put(QByteArray &image, qint64 at, const QByteArray &bytes)
{
    std::memcpy(image.data() + at, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void put_bytes(unsigned char *at, const QByteArray &bytes)
{
    std::memcpy(at, bytes.constData(), static_cast<size_t>(bytes.size()));
}

const QByteArray FRAME_START("\x00\x00\x00\x02\x09", 5);

// A frame of `len` bytes whose body differs by `salt` and never forms a
// start signature (bytes 0x40 to 0x5F only).
QByteArray frame(int len, int salt)
{
    QByteArray f = FRAME_START;
    f.reserve(len);
    for (int i = 5; i < len; ++i)
        f += char(0x40 + (i * 7 + salt * 13) % 32);
    return f;
}

QByteArray ftyp(quint32 size)
{
    QByteArray box = bytes32(size) + "ftypmp42";
    box += QByteArray(int(std::max<quint32>(size, 12)) - box.size(), '\0');
    return box;
}

QByteArray box(const char *type, const QByteArray &payload)
{
    return bytes32(quint32(8 + payload.size())) + type + payload;
}

// A moov box: a 108-byte movie header and a video track whose sample table
// holds only an stco box with `offsets`, then `pad` bytes of padding in the
// moov box. `stco_size` and `count` replace the stco's own values when not 0.
QByteArray moov_box(const std::vector<quint32> &offsets, int pad = 0, quint32 stco_size = 0, quint32 count = 0,
                    bool with_stco = true)
{
    QByteArray mvhd = bytes32(108) + "mvhd" + QByteArray(100, '\0');
    QByteArray stco;
    if (with_stco) {
        const quint32 n = quint32(offsets.size());
        stco = bytes32(stco_size ? stco_size : 16 + 4 * n) + "stco" + bytes32(0) + bytes32(count ? count : n);
        for (quint32 o : offsets)
            stco += bytes32(o);
    }
    const QByteArray hdlr = box("hdlr", bytes32(0) + bytes32(0) + "vide" + QByteArray(13, '\0'));
    const QByteArray trak = box("trak", box("mdia", hdlr + box("minf", box("stbl", stco))));
    const QByteArray body = mvhd + trak + QByteArray(pad, '\0');
    return bytes32(quint32(8 + body.size())) + "moov" + body;
}

// A recorded file as a camera leaves it: ftyp, mdat holding one frame per
// chunk, moov. Laid contiguously on a card, its chunks come back as they were.
struct Recording {
    QByteArray file;
    std::vector<quint32> offsets;
    QByteArray moov;
    quint32 S = 24;
};

Recording record(const std::vector<int> &lengths, int salt = 0, quint32 gap = 64)
{
    Recording r;
    r.file = ftyp(r.S) + bytes32(0) + "mdat" + QByteArray(int(gap), '\0');
    for (std::size_t j = 0; j < lengths.size(); ++j) {
        r.offsets.push_back(quint32(r.file.size()));
        r.file += frame(lengths[j], salt + int(j));
    }
    put(r.file, r.S, bytes32(quint32(r.file.size()) - r.S));
    r.moov = moov_box(r.offsets);
    r.file += r.moov;
    return r;
}

// What the rebuild of `r` gives when all of its first C chunks were found:
// the recording itself when C is all of them (the last runs up to the moov
// box), else the moov box at O(C) and the mdat box ending there.
QByteArray expected_file(const Recording &r, std::uint32_t C)
{
    if (C == r.offsets.size())
        return r.file;
    QByteArray e = r.file.left(int(r.offsets[C]));
    put(e, r.S, bytes32(r.offsets[C] - r.S));
    return e + r.moov;
}

struct Card {
    QByteArray image;
    // The recording at Q with chunk j nowhere on the card: chunk j - 1 ends
    // at a frame start, and the chunks from j + 1 on lie one 4 KiB page
    // further, where their offsets' low 12 bits still fit.
    static Card without_chunk(const Recording &r, std::uint32_t j, quint64 Q, int size);
    MemorySource source() const
    {
        return MemorySource(reinterpret_cast<const unsigned char *>(image.constData()), quint64(image.size()));
    }
    quint64 end() const { return quint64(image.size()); }
};

Card card_with(int size, quint64 at, const QByteArray &bytes)
{
    Card c{QByteArray(size, '\0')};
    put(c.image, qint64(at), bytes);
    return c;
}

Card Card::without_chunk(const Recording &r, std::uint32_t j, quint64 Q, int size)
{
    Card c{QByteArray(size, '\0')};
    put(c.image, qint64(Q), r.file.left(int(r.offsets[j])) + FRAME_START);
    put(c.image, qint64(Q + r.offsets[j + 1] + 4096), r.file.mid(int(r.offsets[j + 1])));
    return c;
}

RegionReport analyse(const Card &c, quint64 L, quint64 P, int g = 0)
{
    MemorySource s = c.source();
    return analyse_region(s, c.end(), g, L, P);
}

RebuildResult rebuild(const Card &c, int n, quint64 Q, int slot = 0, bool short_rebuild = false)
{
    MemorySource s = c.source();
    return plan_and_write(s, c.end(), n, Q, moov_buf[slot], group_list[0].moov_size[slot], !short_rebuild);
}

Frames all_frames()
{
    Frames frames;
    stretch_frames(VideoCodec::H264).for_each([&](const FrameNode &n) { frames.emplace_back(n.position, n.length); });
    std::sort(frames.begin(), frames.end());
    return frames;
}

}  // namespace

Q_DECLARE_METATYPE(Positions)
Q_DECLARE_METATYPE(Frames)

class TestRebuild : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString file(int n) const { return m_dir.filePath(QString::number(n) + ".mp4"); }

    // The recording at Q on a card, analysed over `L` bytes (0: to the card's end) and rebuilt.
    RebuildResult analyse_and_rebuild(const Card &c, quint64 Q, int n, bool short_rebuild = false, quint64 L = 0)
    {
        analyse(c, L ? L : c.end() - Q, Q);
        return rebuild(c, n, Q, 0, short_rebuild);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        save_dir = m_dir.path();
    }

    void init()
    {
        save_dir = m_dir.path();
        group_list.clear();
        std::memset(fill_buf, 0, sizeof fill_buf);
    }

    // ---- region analysis ----

    // Every vector width finds what a test of each byte finds, up to the
    // last position and across block edges.
    void search_widths_agree()
    {
        QByteArray b(70000 + 11, '\0');
        quint64 x = 88172645463325252ull;
        for (char &c : b) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = char("\x00\x00\x02\x09mo\x6c\x00\x03\x46\x01\x10"[x % 12]);  // dense in near misses
        }
        const QByteArray h265_start("\x00\x00\x00\x03\x46\x01\x50", 7);
        for (int p : {0, 15, 16, 31, 32, 33, 1000, 69990, 69999})
            put(b, p, p % 2 ? QByteArray("\x00\x00\x00\x6cmoov\x00\x00\x00\x6c", 12) : p % 4 ? h265_start : FRAME_START);
        const auto *buf = reinterpret_cast<const unsigned char *>(b.constData());
        const std::size_t positions = 70000;

        using Hits = std::vector<std::pair<std::size_t, int>>;
        // As StreamStart numbers them; -1: nothing starts.
        auto kind_at = [&](std::size_t p) {
            return is_frame_start(buf + p) ? 0 : is_moov_start(buf + p) ? 1 : media::moov_header(buf + p).found ? 2 : -1;
        };
        Hits bytewise;
        for (std::size_t p = 0; p < positions; ++p)
            if (kind_at(p) >= 0)
                bytewise.emplace_back(p, kind_at(p));
        QVERIFY(bytewise.size() > 9);

        auto run = [&](auto blocks) {
            Hits hits;
            auto test = [&](std::size_t p) {
                if (kind_at(p) >= 0)
                    hits.emplace_back(p, kind_at(p));
            };
            for (std::size_t q = blocks(buf, positions, test); q < positions; ++q)
                test(q);
            return hits;
        };
        Hits found;
        find_starts(buf, positions, [&](std::size_t p, StreamStart k) { found.emplace_back(p, int(k)); });
        QCOMPARE(found, bytewise);
#if defined(TESSARO_X86_SEARCH)
        QCOMPARE(run([](auto *b, std::size_t n, auto &t) { return start_search::blocks_sse2(b, n, t); }), bytewise);
        if (start_search::have_avx2())
            QCOMPARE(run([](auto *b, std::size_t n, auto &t) { return start_search::blocks_avx2(b, n, t); }), bytewise);
#endif
    }


    void analysis_keeps_the_first_nine_moov_boxes()
    {
        Card c{QByteArray(MIB, '\0')};
        std::vector<QByteArray> boxes;
        for (int k = 0; k < 11; ++k) {
            boxes.push_back(moov_box({quint32(1000 * k), quint32(1000 * k + 500)}, 100 * k));
            put(c.image, 40000 * k + k, boxes.back());
        }
        group_list[0].moov_size[8] = 12345;  // left by an earlier analysis
        const RegionReport report = analyse(c, MIB, 0);
        QCOMPARE(report.moov_found, quint64(11));
        QCOMPARE(report.moov_kept, 9u);
        for (int k = 0; k < MOOV_SLOTS; ++k) {
            QCOMPARE(group_list[0].moov_pos[k], quint64(40000 * k + k));
            QCOMPARE(group_list[0].moov_size[k], quint64(boxes[k].size()));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(moov_buf[k]), boxes[k].size()), boxes[k]);
            QVERIFY(std::all_of(moov_buf[k] + boxes[k].size(), moov_buf[k] + MOOV_BUF_SIZE,
                                [](unsigned char b) { return b == 0; }));
        }

        // A second stretch with fewer boxes leaves no pair of the first behind.
        Card two = card_with(MIB, 5000, boxes[0]);
        put(two.image, 9000, boxes[1]);
        QCOMPARE(analyse(two, MIB, 0).moov_found, quint64(2));
        QCOMPARE(group_list[0].moov_size[1], quint64(boxes[1].size()));
        for (int k = 2; k < MOOV_SLOTS; ++k)
            QCOMPARE(group_list[0].moov_size[k] + group_list[0].moov_pos[k], quint64(0));
    }

    void analysis_enters_frames_data()
    {
        QTest::addColumn<quint64>("P");
        QTest::addColumn<quint64>("L");
        QTest::addColumn<Positions>("starts");  // frame starts, relative to P
        QTest::addColumn<Frames>("expected");   // entered frames, relative to P

        const quint64 P = 3 * 32768;
        const quint64 T = chunk_size_for(100000);  // everything read for a 100000-byte stretch
        QTest::newRow("last frame not entered") << P << quint64(100000) << Positions{100, 600, 5000}
                                                << Frames{{100, 500}, {600, 4400}};
        QTest::newRow("frame across a 16 MiB chunk")
            << P << quint64(MIB16 + 20000) << Positions{MIB16 - 1000, MIB16 + 3000, MIB16 + 9000}
            << Frames{{MIB16 - 1000, 4000}, {MIB16 + 3000, 6000}};
        QTest::newRow("starts straddling a chunk boundary")
            << P << quint64(MIB16 + 20000) << Positions{MIB16 - 12, MIB16 - 3, MIB16 + 100}
            << Frames{{MIB16 - 12, 9}, {MIB16 - 3, 103}};
        QTest::newRow("start in the unit past the stretch") << P << quint64(100000) << Positions{1000, T - 25}
                                                            << Frames{{1000, T - 1025}};
        QTest::newRow("start in the last 24 bytes read") << P << quint64(100000) << Positions{1000, T - 24}
                                                         << Frames{};
        QTest::newRow("stretch beyond the source's end") << P << (quint64(1) << 62) << Positions{10, 70}
                                                         << Frames{{10, 60}};
        QTest::newRow("stretch at the source's end") << quint64(MIB16 + MIB) << quint64(65536) << Positions{}
                                                     << Frames{};
    }

    void analysis_enters_frames()
    {
        QFETCH(quint64, P);
        QFETCH(quint64, L);
        QFETCH(Positions, starts);
        QFETCH(Frames, expected);

        Card c{QByteArray(MIB16 + MIB, '\0')};
        for (quint64 s : starts)
            put(c.image, qint64(P + s), FRAME_START);
        stretch_frames(VideoCodec::H264).Insert(1, 2);  // a frame of an earlier group
        const RegionReport report = analyse(c, L, P);
        for (auto &f : expected)
            f.first += P;
        QCOMPARE(all_frames(), expected);
        QCOMPARE(report.frames, quint64(expected.size()));
    }

    void analysis_copies_moov_across_boundaries_data()
    {
        QTest::addColumn<quint64>("at");    // relative to the stretch
        QTest::addColumn<int>("size");
        QTest::addColumn<quint64>("L");

        QTest::newRow("box across a chunk boundary") << quint64(MIB16 - 100) << 5000 << quint64(MIB16 + 50000);
        QTest::newRow("header across a chunk boundary") << quint64(MIB16 - 6) << 3000 << quint64(MIB16 + 50000);
        QTest::newRow("largest box across a chunk and past the stretch") << quint64(MIB16 - 300) << int(MOOV_BUF_SIZE)
                                                   << quint64(MIB16 + 50000);
        QTest::newRow("box past the stretch") << quint64(60000) << 70000 << quint64(65536);
    }

    void analysis_copies_moov_across_boundaries()
    {
        QFETCH(quint64, at);
        QFETCH(int, size);
        QFETCH(quint64, L);

        const quint64 P = 32768;
        QByteArray box = moov_box({100, 200, 300}, size - moov_box({100, 200, 300}).size());
        for (int i = 200; i < box.size(); i += 4099)
            box[i] = char(i % 251 + 1);  // so a misplaced piece shows
        Card c = card_with(int(P + at) + size + 65536, P + at, box);
        const RegionReport report = analyse(c, L, P);
        QCOMPARE(report.moov_kept, 1u);
        QCOMPARE(group_list[0].moov_pos[0], P + at);
        QCOMPARE(group_list[0].moov_size[0], quint64(size));
        QVERIFY(std::memcmp(moov_buf[0], box.constData(), size_t(size)) == 0);
    }

    void analysis_skips_unfit_moov_data()
    {
        QTest::addColumn<quint32>("claimed");
        QTest::addColumn<bool>("listed");  // a moov start at all
        QTest::newRow("larger than its buffer") << quint32(MOOV_BUF_SIZE + 1) << true;
        QTest::newRow("smaller than its movie header: no box") << quint32(20) << false;
        QTest::newRow("size 0") << quint32(0) << true;
        QTest::newRow("size 2^32 - 1") << quint32(0xFFFFFFFF) << true;
    }

    void analysis_skips_unfit_moov()
    {
        QFETCH(quint32, claimed);
        QFETCH(bool, listed);
        QByteArray bad = moov_box({1, 2});
        put(bad, 0, bytes32(claimed));
        const QByteArray good = moov_box({100, 200});
        Card c = card_with(MIB, 1000, bad);
        put(c.image, 5000, good);
        const RegionReport report = analyse(c, MIB, 0);
        QCOMPARE(report.moov_found, quint64(listed ? 2 : 1));
        QCOMPARE(report.moov_unfit, listed ? 1u : 0u);
        const int k = listed ? 1 : 0;  // the good box's slot
        if (listed) {
            QCOMPARE(group_list[0].moov_pos[0], quint64(1000));
            QCOMPARE(group_list[0].moov_size[0], quint64(0));
        }
        QCOMPARE(group_list[0].moov_size[k], quint64(good.size()));
        QVERIFY(std::memcmp(moov_buf[k], good.constData(), size_t(good.size())) == 0);
    }

    void analysis_refuses_a_group_outside_the_table_data()
    {
        QTest::addColumn<int>("g");
        QTest::newRow("-1") << -1;
        QTest::newRow("ceiling") << int(GROUP_CEILING);
    }

    void analysis_refuses_a_group_outside_the_table()
    {
        QFETCH(int, g);
        Card c = card_with(MIB, 1000, moov_box({1, 2}));
        put(c.image, 100, FRAME_START);
        put(c.image, 200, FRAME_START);
        stretch_frames(VideoCodec::H264).Insert(1, 2);
        const RegionReport report = analyse(c, MIB, 0, g);
        QVERIFY(!report.error.isEmpty());
        QCOMPARE(stretch_frames(VideoCodec::H264).size(), quint64(0));
        QCOMPARE(report.moov_found, quint64(0));
    }

    void analysis_without_source_empties_the_index()
    {
        image_path = m_dir.filePath("missing.img");
        image_size = 1 << 20;
        select_disk = disk_num;
        stretch_frames(VideoCodec::H264).Insert(1, 2);
        analyse_region(0, 1 << 20, 0);
        QCOMPARE(stretch_frames(VideoCodec::H264).size(), quint64(0));
    }

    // ---- rebuild ----

    void rebuild_layout()
    {
        const Recording r = record({300, 4500, 777, 5, 12000, 640});
        const quint64 Q = 2 * 32768;
        const Card c = card_with(4 * MIB, Q, r.file);
        const RebuildResult result = analyse_and_rebuild(c, Q, 7);
        QVERIFY2(result.written, qPrintable(result.error));
        QCOMPARE(result.file_name, file(7));
        QCOMPARE(result.chunks, 6u);  // the last runs up to the moov box
        QCOMPARE(result.matched, 6u);
        QCOMPARE(result.filled, 0u);
        QVERIFY(result.tail && result.lead_kept);
        const QByteArray out = read_file(file(7));
        QCOMPARE(out, r.file);
        QCOMPARE(stretch_frames(VideoCodec::H264).size(), quint64(0));  // every frame used once
    }

    void rebuild_without_chunks_data()
    {
        QTest::addColumn<QByteArray>("moov");
        QTest::newRow("no stco") << moov_box({}, 40, 0, 0, false);
        QTest::newRow("one entry") << moov_box({200});
        QByteArray uncounted = moov_box({200, 300});
        put(uncounted, 8 + 108 + 12, bytes32(0));
        QTest::newRow("entry count 0") << uncounted;
        QTest::newRow("no moov") << QByteArray();
    }

    // ftyp, an empty mdat box and the moov box right behind it. The empty
    // mdat has size 8: size 0 would mean "to the end of the file" and hide
    // the moov box inside it.
    void rebuild_without_chunks()
    {
        QFETCH(QByteArray, moov);
        const Card c = card_with(MIB, 32768, ftyp(24));
        std::memcpy(moov_buf[0], moov.constData(), size_t(moov.size()));
        MemorySource s = c.source();
        const RebuildResult result = plan_and_write(s, c.end(), 3, 32768, moov_buf[0], quint64(moov.size()), true);
        QVERIFY(result.written);
        QCOMPARE(result.chunks, 0u);
        QCOMPARE(read_file(file(3)), ftyp(24) + bytes32(8) + "mdat" + moov);
    }

    void short_rebuild_data()
    {
        QTest::addColumn<bool>("short_rebuild");
        QTest::addColumn<quint32>("chunks");
        QTest::newRow("work copy") << true << 401u;
        QTest::newRow("full") << false << 1000u;
    }

    void short_rebuild()
    {
        QFETCH(bool, short_rebuild);
        QFETCH(quint32, chunks);
        std::vector<int> lengths;
        for (int j = 0; j < 1000; ++j)
            lengths.push_back(100 + j % 7);
        const Recording r = record(lengths);
        const Card c = card_with(MIB, 0, r.file);
        const RebuildResult result = analyse_and_rebuild(c, 0, 1, short_rebuild);
        QCOMPARE(result.chunks, chunks);
        QCOMPARE(result.matched, chunks);
        const QByteArray out = read_file(file(1));
        const quint32 moov_at = chunks < r.offsets.size() ? r.offsets[chunks] : quint32(r.file.size() - r.moov.size());
        QCOMPARE(be32_at(out, r.S), moov_at - r.S);
        QCOMPARE(out, expected_file(r, chunks));
    }

    // Equal lengths in one bucket: the frames go out in the order they were
    // found, each once.
    void equal_chunks_take_frames_in_found_order_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::newRow("card order as recorded") << false;
        QTest::newRow("card order swapped") << true;
    }

    void equal_chunks_take_frames_in_found_order()
    {
        QFETCH(bool, swapped);
        // The last chunk is the frame start right before the moov box.
        const QByteArray a = frame(4096, 1), b = frame(4096, 2);
        const quint32 O0 = 8192;
        const QByteArray moov = moov_box({O0, O0 + 4096, O0 + 8192});
        Card c = card_with(MIB, 0, ftyp(24));
        put(c.image, 65536, swapped ? b + a : a + b);
        put(c.image, 65536 + 8192, FRAME_START + moov);
        analyse(c, MIB, 0);
        QCOMPARE(group_list[0].moov_size[0], quint64(moov.size()));
        const RebuildResult result = rebuild(c, 2, 0);
        QCOMPARE(result.matched, 3u);
        QVERIFY(result.tail);
        const QByteArray out = read_file(file(2));
        QCOMPARE(out.mid(int(O0), 8192), swapped ? b + a : a + b);
    }

    // A chunk without its frame: the last frame written, then zeros, cut to
    // the chunk's length; the next chunk stays at its offset.
    void missing_chunk_becomes_filler_data()
    {
        QTest::addColumn<int>("missing");  // length of the chunk that has no frame
        QTest::newRow("shorter than the last frame") << 200;
        QTest::newRow("longer than the last frame") << 900;
    }

    void missing_chunk_becomes_filler()
    {
        QFETCH(int, missing);
        const Recording r = record({300, missing, 400, 500});
        const Card c = Card::without_chunk(r, 1, 0, MIB);
        const RebuildResult result = analyse_and_rebuild(c, 0, 4);
        QCOMPARE(result.matched, 3u);
        QCOMPARE(result.filled, 1u);
        const QByteArray out = read_file(file(4));
        const QByteArray last = frame(300, 0);
        const QByteArray filler = (last + QByteArray(missing, '\0')).left(missing);
        QCOMPARE(out.mid(int(r.offsets[1]), missing), filler);
        QCOMPARE(out.mid(int(r.offsets[2]), 400), r.file.mid(int(r.offsets[2]), 400));
        QCOMPARE(out.size(), r.file.size());
    }

    // The filler is the last frame written by any rebuild, with nothing of
    // the longer frames before it.
    void filler_carries_over_to_the_next_video()
    {
        const Recording first = record({700, 300, 100}, 5);
        const Card c1 = card_with(MIB, 0, first.file);
        analyse_and_rebuild(c1, 0, 10);

        // The next video's first chunk has nothing to place it by: no frame
        // start of its own, and the second chunk's is gone too (that chunk
        // is still placed by the spacing of the third).
        Recording second = record({900, 350, 450}, 9);
        put(second.file, second.offsets[0], "xxxxx");
        put(second.file, second.offsets[1], "xxxxx");
        const Card c2 = card_with(MIB, 0, second.file);
        const RebuildResult result = analyse_and_rebuild(c2, 0, 11);
        QCOMPARE(result.filled, 1u);
        QCOMPARE(result.matched, 2u);
        const QByteArray out = read_file(file(11));
        QCOMPARE(out.mid(int(second.offsets[0]), 900), first.file.mid(int(first.offsets[2]), 100) + QByteArray(800, '\0'));
    }

    void ftyp_size_out_of_bounds_data()
    {
        QTest::addColumn<quint32>("S");
        QTest::addColumn<bool>("written");
        QTest::newRow("0") << 0u << false;
        QTest::newRow("7") << 7u << false;
        QTest::newRow("above 16 MiB") << quint32(MIB16 + 1) << false;
        QTest::newRow("2^32 - 1") << 0xFFFFFFFFu << false;
        QTest::newRow("8") << 8u << true;
        QTest::newRow("two units") << 40000u << true;
    }

    void ftyp_size_out_of_bounds()
    {
        QFETCH(quint32, S);
        QFETCH(bool, written);
        QFile::remove(file(5));
        Card c{QByteArray(MIB, '\0')};
        for (int i = 0; i < 40000; ++i)
            c.image[i] = char(i % 200 + 1);
        put(c.image, 0, bytes32(S) + "ftyp");
        const QByteArray moov = moov_box({});
        std::memcpy(moov_buf[0], moov.constData(), size_t(moov.size()));
        MemorySource s = c.source();
        const RebuildResult result = plan_and_write(s, c.end(), 5, 0, moov_buf[0], quint64(moov.size()), true);
        QCOMPARE(result.written, written);
        QCOMPARE(QFile::exists(file(5)), written);
        if (written)
            QCOMPARE(read_file(file(5)), c.image.left(int(S)) + bytes32(8) + "mdat" + moov);
        else
            QVERIFY(!result.error.isEmpty());
    }

    void moov_larger_than_its_buffer_is_refused()
    {
        QFile::remove(file(6));
        const Card c = card_with(MIB, 0, ftyp(24));
        MemorySource s = c.source();
        const RebuildResult result = plan_and_write(s, c.end(), 6, 0, moov_buf[0], MOOV_BUF_SIZE + 1, true);
        QVERIFY(!result.written);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!QFile::exists(file(6)));
    }

    // A frame larger than chunk_buf is copied in pieces; a filler longer than
    // fill_buf goes on with zeros.
    void chunks_larger_than_the_buffers()
    {
        const int big = CHUNK_BUF_SIZE + 40000;
        const int huge = FILL_BUF_SIZE + MIB;
        const Recording r = record({big, huge, 300, 200}, 3, 5000);
        const Card c = Card::without_chunk(r, 1, 32768, r.file.size() + MIB);
        const RebuildResult result = analyse_and_rebuild(c, 32768, 8);
        QVERIFY2(result.written, qPrintable(result.error));
        QCOMPARE(result.matched, 3u);
        QCOMPARE(result.filled, 1u);
        const QByteArray out = read_file(file(8));
        QVERIFY(out.mid(int(r.offsets[0]), big) == r.file.mid(int(r.offsets[0]), big));
        const QByteArray filler = out.mid(int(r.offsets[1]), huge);
        QVERIFY(filler.left(FILL_BUF_SIZE) == r.file.mid(int(r.offsets[0]), FILL_BUF_SIZE));
        QVERIFY(filler.mid(FILL_BUF_SIZE) == QByteArray(huge - FILL_BUF_SIZE, '\0'));
        QCOMPARE(out.mid(int(r.offsets[2]), 300), r.file.mid(int(r.offsets[2]), 300));
    }

    // Chunk tables that cannot be laid out as they stand: cut or skipped,
    // never read past the copied box.
    void bad_chunk_tables_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<quint32>("chunks");
        QTest::addColumn<quint32>("skipped");
        QTest::addColumn<bool>("cut");

        QTest::newRow("first offset inside the header") << 0 << 5u << 1u << false;
        QTest::newRow("offsets going back") << 1 << 2u << 0u << true;
        QTest::newRow("stco size beyond its parent: no table, the index spoiled") << 2 << 0u << 0u << true;
        QTest::newRow("entry count claims 10^9") << 3 << 4u << 0u << true;
        QTest::newRow("stco shorter than its entries") << 4 << 2u << 0u << true;
    }

    void bad_chunk_tables()
    {
        QFETCH(int, edit);
        QFETCH(quint32, chunks);
        QFETCH(quint32, skipped);
        QFETCH(bool, cut);

        const Recording r = record({300, 400, 500, 600, 700});
        std::vector<quint32> offsets = r.offsets;
        QByteArray moov;
        switch (edit) {
        case 0: offsets[0] = 10; moov = moov_box(offsets); break;
        case 1: offsets[3] = offsets[1]; moov = moov_box(offsets); break;
        case 2: moov = moov_box(offsets, 0, 16 + 4 * 1000, 1000); break;
        case 3: moov = moov_box(offsets, 0, 0, 1000000000); break;
        case 4: moov = moov_box(offsets, 0, 16 + 4 * 3); break;
        }
        QByteArray recorded = r.file;
        recorded.replace(int(r.offsets.back() + 700), r.moov.size(), moov);
        const Card c = card_with(MIB, 0, recorded);
        analyse(c, MIB, 0);
        QCOMPARE(group_list[0].moov_size[0], quint64(moov.size()));
        // Past the copied box, offsets that would make more chunks if read.
        for (int i = 0; i < 1000; ++i)
            put_bytes(moov_buf[0] + moov.size() + 4 * i, bytes32(offsets.back() + 1000 + 100 * quint32(i)));
        const RebuildResult result = rebuild(c, 9, 0);
        QVERIFY2(result.written, qPrintable(result.error));
        QCOMPARE(result.chunks, chunks);
        QCOMPARE(result.skipped, skipped);
        QCOMPARE(result.table_cut, cut);

        const QByteArray out = read_file(file(9));
        QCOMPARE(out.left(int(r.S)), r.file.left(int(r.S)));  // the header is never overwritten
        QCOMPARE(out.mid(int(r.S) + 4, 4), QByteArray("mdat"));
        if (chunks == 0) {
            QCOMPARE(out.mid(int(r.S) + 8), moov);
            return;
        }
        // Only a whole table's last chunk runs up to the moov box.
        QCOMPARE(result.tail, chunks == offsets.size());
        const quint32 moov_at = result.tail ? offsets.back() + 700 : offsets[chunks];
        QCOMPARE(be32_at(out, r.S), moov_at - r.S);
        QCOMPARE(out.mid(int(moov_at)), moov);
        for (quint32 j = skipped; j < chunks && j + 1 < offsets.size(); ++j)
            QCOMPARE(out.mid(int(offsets[j]), int(offsets[j + 1] - offsets[j])),
                     r.file.mid(int(offsets[j]), int(offsets[j + 1] - offsets[j])));
    }

    // Offsets of a file past 2 GiB: positive lengths, the right mdat size.
    void offsets_above_2_gib()
    {
        const quint32 base = 0x80000000u + 4096;
        const QByteArray a = frame(300, 1), b = frame(400, 2);
        const QByteArray moov = moov_box({base, base + 300, base + 700});
        Card c = card_with(MIB, 0, ftyp(24));
        put(c.image, 65536, a + b + FRAME_START + moov);
        analyse(c, MIB, 0);
        const RebuildResult result = rebuild(c, 12, 0);
        QVERIFY2(result.written, qPrintable(result.error));
        QCOMPARE(result.matched, 3u);  // the last, a bare frame start, before the moov box
        QFile f(file(12));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(quint64(f.size()), quint64(base) + 705 + quint64(moov.size()));
        QCOMPARE(be32_at(f.read(28), 24), base + 705 - 24);
        QVERIFY(f.seek(base));
        QCOMPARE(f.read(705 + moov.size()), a + b + FRAME_START + moov);
        f.close();
        QFile::remove(file(12));
    }

    void existing_file_is_truncated()
    {
        QFile old(file(13));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(2 * MIB, 'x'));
        old.close();
        const Recording r = record({300, 400});
        const Card c = card_with(MIB, 0, r.file);
        analyse_and_rebuild(c, 0, 13);
        QCOMPARE(read_file(file(13)), r.file);
    }

    void write_failure_is_reported()
    {
        QFile::remove(file(14));
        if (!QFile::link("/dev/full", file(14)))
            QSKIP("cannot link to /dev/full");
        const Recording r = record({300, 400, 500});
        const Card c = card_with(MIB, 0, r.file);
        const RebuildResult result = analyse_and_rebuild(c, 0, 14);
        QVERIFY(!result.written);
        QVERIFY(!result.error.isEmpty());
        QFile::remove(file(14));
    }

    void unusable_destination_is_reported_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::newRow("missing folder") << m_dir.filePath("no/such/folder");
        QTest::newRow("empty") << QString();
    }

    void unusable_destination_is_reported()
    {
        QFETCH(QString, dir);
        save_dir = dir;
        const Recording r = record({300, 400});
        const Card c = card_with(MIB, 0, r.file);
        const RebuildResult result = analyse_and_rebuild(c, 0, 15);
        QVERIFY(!result.written);
        QVERIFY(!result.error.isEmpty());
    }

    void file_name_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::newRow("without separator") << m_dir.path();
        QTest::newRow("with separator") << m_dir.path() + "/";
    }

    void file_name()
    {
        QFETCH(QString, dir);
        save_dir = dir;
        QCOMPARE(rebuild_file_name(7), m_dir.path() + "/7.mp4");
        const Card c = card_with(MIB, 0, ftyp(24));
        QTest::ignoreMessage(QtDebugMsg, qPrintable("filename_save == " + m_dir.path() + "/7.mp4"));
        MemorySource s = c.source();
        plan_and_write(s, c.end(), 7, 0, moov_buf[0], 0, false);
    }

    // ---- a real clip ----

    void real_clip_comes_back_data()
    {
        QTest::addColumn<bool>("split");
        QTest::newRow("contiguous") << false;
        QTest::newRow("three extents out of order") << true;
    }

    // A clip from ffmpeg, laid on a card as one piece or as three pieces in
    // the order 3, 1, 2: every chunk that is one frame and, with the next
    // frame start, in one piece on the card comes back byte for byte; laid
    // as one piece, the whole clip does.
    void real_clip_comes_back()
    {
        QFETCH(bool, split);
        QString why;
        if (!card::ffmpeg_available(&why))
            QSKIP(qPrintable(why));
        card::ClipOptions o;
        o.seconds = 3;
        o.bitrate_kbps = 2000;
        const QString clip_path = card::encode_clip(o, m_dir.filePath("cache"), &why);
        QVERIFY2(!clip_path.isEmpty(), qPrintable(why));
        const QByteArray clip = read_file(clip_path);

        const quint64 P = 4 * 32768;  // the group's stretch starts here
        const quint64 third = quint64(clip.size()) / 3 / 32768 * 32768;
        std::vector<card::Extent> extents;
        if (split) {
            const quint64 rest = quint64(clip.size()) - 2 * third;
            extents = {{P, 2 * third, rest},
                       {P + card::align_up(rest) + 65536, 0, third},
                       {P + card::align_up(rest) + 65536 + third, third, third}};
        } else {
            extents = {{P, 0, quint64(clip.size())}};
        }
        card::Layout layout;
        layout.split(card::Content::bytes("clip.mp4", clip), extents);
        const QString image = m_dir.filePath("clip.img");
        const card::CardResult built = card::build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));
        Card c{read_file(image)};

        // Where each byte of the clip lies on the card.
        auto card_pos = [&](quint64 off) -> qint64 {
            for (const auto &e : extents)
                if (off >= e.file_offset && off < e.file_offset + e.length)
                    return qint64(e.card_pos + (off - e.file_offset));
            return -1;
        };
        const quint64 Q = quint64(card_pos(0));
        analyse(c, c.end() - P, P);
        const QByteArray moov = QByteArray(reinterpret_cast<const char *>(moov_buf[0]),
                                           int(group_list[0].moov_size[0]));
        QVERIFY(clip.contains(moov) && !moov.isEmpty());
        const RebuildResult result = rebuild(c, 17, Q);
        QVERIFY2(result.written, qPrintable(result.error));

        const int stco = clip.indexOf("stco") - 4;
        const quint32 N = be32_at(clip, stco + 12);
        QVERIFY(N > 50);
        QCOMPARE(result.chunks, N);  // the last chunk lies right before the moov box
        QVERIFY(result.tail);
        const QByteArray out = read_file(result.file_name);
        quint32 whole = 0;
        for (quint32 j = 0; j + 1 < N; ++j) {
            const quint32 o = be32_at(clip, stco + 16 + 4 * j), next = be32_at(clip, stco + 20 + 4 * j);
            // A chunk the index can give back: one frame from its first byte
            // to the next chunk's frame start, in one piece on the card.
            const bool one_frame = clip.mid(int(o), 5) == FRAME_START && clip.mid(int(next), 5) == FRAME_START
                                   && clip.indexOf(FRAME_START, int(o) + 1) == int(next);
            const bool in_one_piece = card_pos(o) >= 0 && card_pos(next + 4) == card_pos(o) + qint64(next + 4 - o);
            if (!one_frame || !in_one_piece)
                continue;
            ++whole;
            QVERIFY2(out.mid(int(o), int(next - o)) == clip.mid(int(o), int(next - o)),
                     qPrintable(QString("chunk %1 differs").arg(j)));
        }
        // ffmpeg's first chunk holds two frames (no audio between them yet):
        // no single found frame has its length. Split, one more chunk holds
        // the seam between the second and third pieces.
        QVERIFY2(whole >= (split ? N - 3 : N - 2), qPrintable(QString("%1 of %2 chunks").arg(whole).arg(N - 1)));
        QCOMPARE(out.size(), clip.size());
        QCOMPARE(out.right(moov.size()), moov);
        if (!split)
            QVERIFY(out == clip);
        QFile::remove(image);
    }
};

QTEST_GUILESS_MAIN(TestRebuild)
#include "test_rebuild.moc"
