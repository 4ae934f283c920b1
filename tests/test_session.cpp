// The session file on a card of the card world: a finished session gives the
// scan's results back reading only the sectors that identify the card; a
// scan cut short (cancelled, or the command line killed) goes on from its
// last save to the results of a scan never interrupted; a session that is
// not this card's, cut short, damaged or newer is refused in words; a
// recovery from a finished session reads only what it copies.
#include "card_builder/camera_session.h"
#include "card_builder/card_writer.h"
#include "card_builder/media_encoder.h"
#include "card_builder/moov_placed.h"
#include "card_builder/world_card.h"
#include "media/box.h"
#include "recover/planning_progress.h"
#include "recover/scan_session.h"
#include "recover/scan_thread.h"
#include "scan/byte_source.h"
#include "scan/chunk_rule.h"
#include "scan/scan_tables.h"
#include "support/cli_run.h"
#include "support/mp4_track.h"
#include "support/temp_image.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <csignal>
#include <cstring>
#include <tuple>

namespace {

constexpr std::uint64_t MIB16 = 16u << 20;

struct SessionRun {
    QString refused;
    bool resumed = false;
    bool from_finished = false;
    std::uint64_t resumed_at = 0;
    std::uint64_t read = 0;  // bytes of the source
};

// A scan of the selected image keeping its state in `session`, without work
// copies (as a recovery scans); with `stop_at`, cancelled once the reading
// pass has read that far.
// `on_video(n)` is called on the scan's thread as video n is planned.
SessionRun scan_with_session(const QString &session, std::uint64_t stop_at = 0,
                             const std::function<void(uint)> &on_video = {})
{
    SessionRun run;
    creatimage_aa thread;
    thread.setMakePreviews(false);
    thread.setSession(session);
    QObject::connect(&thread, &creatimage_aa::sessionRefused, &thread, [&](const QString &why) { run.refused = why; },
                     Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::sessionResumed, &thread,
                     [&](qulonglong at, bool finished) {
                         run.resumed = true;
                         run.from_finished = finished;
                         run.resumed_at = at;
                     },
                     Qt::DirectConnection);
    if (stop_at)
        QObject::connect(&thread, &creatimage_aa::UpdateSignal, &thread,
                         [&](qulonglong done) {
                             if (done >= stop_at)
                                 scan_flag = 0;
                         },
                         Qt::DirectConnection);
    if (on_video)
        QObject::connect(&thread, &creatimage_aa::videoFound, &thread,
                         [&](uint n, const FoundVideo &) { on_video(n); }, Qt::DirectConnection);
    const std::uint64_t before = source_bytes_read();
    thread.start();
    thread.wait();
    run.read = source_bytes_read() - before;
    return run;
}

// A scan's JSON report without what differs from run to run by design.
QJsonObject results_of(const QByteArray &json)
{
    QJsonObject o = QJsonDocument::fromJson(json).object();
    for (const char *key : {"source_bytes_read", "peak_memory_bytes", "file_system_bytes_read"})
        o.remove(QLatin1String(key));
    return o;
}

// The first field in which two plans differ; empty when they say the same.
// What a session gives back must be the plan itself, not one that only
// saves to the same bytes.
QString plan_difference(const VideoPlan &a, const VideoPlan &b)
{
    const auto chunk_key = [](const PlannedChunk &c) {
        return std::make_tuple(c.offset, c.card_pos, c.length, c.first, c.rest_at, c.located, c.rule, c.skipped);
    };
    const auto track_chunk_key = [](const TrackChunk &c) {
        return std::make_tuple(c.offset, c.length, c.card_pos, c.first, c.rest_at, c.rule, c.vouched_by[0],
                               c.vouched_by[1]);
    };
    if (std::tie(a.error, a.index, a.codec, a.piece, a.head_length, a.head, a.lead_kept, a.moov_in_head, a.mdat_at,
                 a.mdat_header, a.data_start, a.table_chunks, a.tail, a.table_cut, a.walk_end, a.index_spoiled, a.moov,
                 a.unreadable, a.checked, a.tracks_left_out)
        != std::tie(b.error, b.index, b.codec, b.piece, b.head_length, b.head, b.lead_kept, b.moov_in_head, b.mdat_at,
                    b.mdat_header, b.data_start, b.table_chunks, b.tail, b.table_cut, b.walk_end, b.index_spoiled,
                    b.moov, b.unreadable, b.checked, b.tracks_left_out))
        return QStringLiteral("its head, table or figures");
    if (a.chunks.size() != b.chunks.size())
        return QStringLiteral("its number of chunks");
    for (std::size_t j = 0; j < a.chunks.size(); ++j)
        if (chunk_key(a.chunks[j]) != chunk_key(b.chunks[j]))
            return QStringLiteral("chunk %1").arg(j);
    if (a.tracks.size() != b.tracks.size())
        return QStringLiteral("its number of tracks");
    for (std::size_t t = 0; t < a.tracks.size(); ++t) {
        const PlannedTrack &x = a.tracks[t], &y = b.tracks[t];
        if (x.kind != y.kind || std::memcmp(x.format, y.format, 4) != 0 || x.video != y.video
            || x.chunks.size() != y.chunks.size())
            return QStringLiteral("track %1").arg(t);
        for (std::size_t j = 0; j < x.chunks.size(); ++j)
            if (track_chunk_key(x.chunks[j]) != track_chunk_key(y.chunks[j]))
                return QStringLiteral("chunk %1 of track %2").arg(j).arg(t);
    }
    return QString();
}

}  // namespace

class TestSession : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_in_turns;

    // A camera's recordings and its proxies written in turns, made once;
    // empty (and the failure told) when it cannot be built.
    QString in_turns_card()
    {
        if (!m_in_turns.isEmpty())
            return m_in_turns;
        card::SessionOptions options;
        options.recordings = 2;
        card::Layout layout;
        QString why;
        if (!card::camera_session_layout(options, m_dir.filePath("cache"), &layout, &why)) {
            qWarning("%s", qPrintable(why));
            return QString();
        }
        const QString card = m_dir.filePath("in-turns.img");
        const card::CardResult built = card::build_card(layout, card);
        if (!built.ok) {
            qWarning("%s", qPrintable(built.error));
            return QString();
        }
        return m_in_turns = card;
    }

    QString m_card;
    std::uint64_t m_size = 0;
    QString m_finished;    // the session of an uninterrupted scan
    QByteArray m_results;  // that scan's JSON report

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString work_problem = use_work_folder_in(m_dir);
        QVERIFY2(work_problem.isEmpty(), qPrintable(work_problem));
        // Four reading chunks: recordings and photos of a camera on a
        // 64 MiB card, its file system and deleted files included.
        m_card = m_dir.filePath("card.img");
        const card::WorldCard built = card::build_world_card(7, m_card, m_dir.filePath("manifest.json"),
                                                             m_dir.filePath("originals"), m_dir.filePath("cache"),
                                                             qEnvironmentVariable("TESSARO_SAMPLES"));
        if (built.skipped)
            QSKIP(qPrintable(built.error));
        QVERIFY2(built.ok, qPrintable(built.error));
        m_size = std::uint64_t(QFileInfo(m_card).size());
        QVERIFY(m_size > 3 * MIB16);
        select_image_source(m_card);

        m_finished = m_dir.filePath("finished.session");
        const SessionRun run = scan_with_session(m_finished);
        QVERIFY(run.refused.isEmpty());
        QVERIFY(!run.resumed);
        QVERIFY(QFileInfo(m_finished).size() > 0);
        const CliRun scan = tessaro_cli({"scan", m_card, "--json"});
        QCOMPARE(scan.status, 0);
        m_results = scan.out;
    }

    void finished_session_reopens_reading_only_the_identity()
    {
        // Its tables, card map, plans and names come back as they were: saved
        // again, the file is the same byte for byte.
        const QString copy = m_dir.filePath("reopened.session");
        QFile::remove(copy);
        QVERIFY(QFile::copy(m_finished, copy));
        const SessionRun run = scan_with_session(copy);
        QVERIFY(run.refused.isEmpty());
        QVERIFY(run.from_finished);
        QCOMPARE(run.read, identity_bytes(m_size));
        QVERIFY(video_total > 0 && photo_num > 0);

        QFile::remove(copy);
        QString why;
        SourceIdentity id;
        {
            std::unique_ptr<FileSource> source = FileSource::open(m_card, &why);
            QVERIFY(source);
            id = identify_source(*source, m_size);
        }
        QVERIFY2(save_finished_session(copy, id, &why), qPrintable(why));
        QCOMPARE(read_file(copy), read_file(m_finished));

        // The command line says the same as after a scan of the card.
        const CliRun cli = tessaro_cli({"scan", m_card, "--json", "--session", m_finished});
        QCOMPARE(cli.status, 0);
        QCOMPARE(results_of(cli.out), results_of(m_results));
        QCOMPARE(QJsonDocument::fromJson(cli.out).object().value("source_bytes_read").toDouble(),
                 double(identity_bytes(m_size)));
    }

    void interrupted_scan_resumes_to_the_same_results_data()
    {
        QTest::addColumn<int>("chunks");
        QTest::newRow("after the first chunk") << 1;
        QTest::newRow("half way") << 2;
        QTest::newRow("one chunk before the end") << 3;
    }
    void interrupted_scan_resumes_to_the_same_results()
    {
        QFETCH(int, chunks);
        const QString session = m_dir.filePath(QStringLiteral("cut%1.session").arg(chunks));
        QFile::remove(session);
        const SessionRun cut = scan_with_session(session, std::uint64_t(chunks) * MIB16);
        QVERIFY(cut.refused.isEmpty());
        const SessionRun rest = scan_with_session(session);
        QVERIFY(rest.refused.isEmpty());
        QVERIFY(rest.resumed && !rest.from_finished);
        QCOMPARE(rest.resumed_at, std::uint64_t(chunks) * MIB16);
        // The resumed scan's finished state is the uninterrupted scan's, and
        // the card was read about once in both runs together: the stopped
        // pass may also have read the chunk after the one it stopped at,
        // which it reads while testing one.
        QCOMPARE(read_file(session), read_file(m_finished));
        QVERIFY2(cut.read + rest.read <= m_size + m_size / 10 + CHUNK_SIZE,
                 qPrintable(QStringLiteral("%1 + %2 bytes read of %3").arg(cut.read).arg(rest.read).arg(m_size)));
    }

    // A moov box whose own header the file system cut is copied from its
    // rest as a box of unknown size; stopped while that copy runs on past
    // the chunk, the resumed scan sizes it and writes its header as a scan
    // that never stopped does.
    void box_cut_in_its_header_resumes_while_copied()
    {
        card::ClipOptions o;
        o.seconds = 3;
        o.brand = "isom";
        QString why;
        const QString clip = card::encode_clip(o, m_dir.filePath("cache"), &why);
        QVERIFY2(!clip.isEmpty(), qPrintable(why));
        const QByteArray file = card::place_moov_cut(read_file(clip), 4, false);
        std::uint64_t moov_at = 0, moov_size = 0;
        QVERIFY(find_top_box(file, "moov", &moov_at, &moov_size));
        const std::uint64_t cut = moov_at + 4;
        // The rest 4 MiB before the end of the first chunk: its copy, as
        // long as any box's, runs on into the second.
        card::Layout layout;
        layout.size = 24 * card::MIB;
        layout.split(card::Content::bytes("GX010001.MP4", file),
                     {card::Extent{1 * card::MIB, 0, cut}, card::Extent{12 * card::MIB, cut, std::uint64_t(file.size()) - cut}});
        const QString card = m_dir.filePath("header-cut.img");
        const card::CardResult built = card::build_card(layout, card);
        QVERIFY2(built.ok, qPrintable(built.error));
        select_image_source(card);
        const QString whole = m_dir.filePath("header-cut-whole.session"), stopped = m_dir.filePath("header-cut.session");
        QFile::remove(whole);
        QFile::remove(stopped);
        QVERIFY(scan_with_session(whole).refused.isEmpty());
        QCOMPARE(card_map.moovs().size(), std::size_t(1));
        QCOMPARE(card_map.moovs()[0].size, moov_size);
        QVERIFY(scan_with_session(stopped, MIB16).refused.isEmpty());
        const SessionRun rest = scan_with_session(stopped);
        select_image_source(m_card);
        QVERIFY(rest.refused.isEmpty());
        QVERIFY(rest.resumed && !rest.from_finished);
        QCOMPARE(rest.resumed_at, MIB16);
        QCOMPARE(read_file(stopped), read_file(whole));
    }

    // The saves after a file's first are appended: a machine that stops
    // while one is written leaves it cut short or half written at the end,
    // and the scan goes on from the save before. A damaged save before the
    // last is no such thing: the file is refused.
    void last_save_cut_short_goes_on_from_the_one_before_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("cut short") << "cut";
        QTest::newRow("half written") << "garbled";
        QTest::newRow("a byte of an earlier save changed") << "earlier";
    }
    void last_save_cut_short_goes_on_from_the_one_before()
    {
        QFETCH(QString, change);
        // Saved after each of the first two chunks: the whole state, then
        // what the second chunk added.
        const QString session = m_dir.filePath("torn.session");
        QFile::remove(session);
        QVERIFY(scan_with_session(session, 2 * MIB16).refused.isEmpty());
        QString why;
        std::unique_ptr<FileSource> source = FileSource::open(m_card, &why);
        QVERIFY2(source, qPrintable(why));
        const SourceIdentity id = identify_source(*source, m_size);
        LoadedSession whole;
        QCOMPARE(load_session(session, id, &whole), QString());
        QCOMPARE(whole.saves, std::size_t(2));
        QCOMPARE(whole.offset, 2 * MIB16);

        QByteArray file = read_file(session);
        if (change == "cut")
            file.chop(7);
        else if (change == "garbled")
            file[file.size() - 40] = char(file[file.size() - 40] ^ 1);
        else
            file[60] = char(file[60] ^ 1);
        QFile f(session);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
        f.close();
        if (change == "earlier") {
            const CliRun run = tessaro_cli({"scan", m_card, "--session", session});
            QCOMPARE(run.status, 2);
            QVERIFY2(run.err.contains("damaged"), run.err.constData());
            return;
        }
        LoadedSession before;
        QCOMPARE(load_session(session, id, &before), QString());
        QVERIFY(before.torn);
        QCOMPARE(before.saves, std::size_t(1));
        QCOMPARE(before.offset, 1 * MIB16);
        const SessionRun rest = scan_with_session(session);
        QVERIFY(rest.refused.isEmpty());
        QCOMPARE(rest.resumed_at, 1 * MIB16);
        QCOMPARE(read_file(session), read_file(m_finished));
    }

    void scan_stopped_while_planning_goes_on_from_the_next_group_data()
    {
        QTest::addColumn<bool>("in_turns");
        QTest::newRow("the card above") << false;
        // Chunks split across two pieces: a plan takes frames of the whole
        // card, which the plans after it must not take again.
        QTest::newRow("recordings and proxies in turns") << true;
    }
    void scan_stopped_while_planning_goes_on_from_the_next_group()
    {
        QFETCH(bool, in_turns);
        const QString card = in_turns ? in_turns_card() : m_card;
        QVERIFY(!card.isEmpty());
        select_image_source(card);
        const std::uint64_t size = std::uint64_t(QFileInfo(card).size());
        QString why;
        std::unique_ptr<FileSource> source = FileSource::open(card, &why);
        QVERIFY2(source, qPrintable(why));
        const SourceIdentity id = identify_source(*source, size);
        // Saved after every group whose planning read the card; the session
        // as it stands once half the videos are planned is what a crash there
        // leaves. The saves are written beside the scan: the scan waits here
        // until the last one handed over is on disk.
        qputenv("TESSARO_SESSION_SAVE_EVERY", "1");
        const QString session = m_dir.filePath("planning.session"), stopped = m_dir.filePath("stopped.session");
        QFile::remove(session);
        LoadedSession loaded;
        bool copied = false;
        scan_with_session(session, 0, [&](uint n) {
            for (int i = 0; i < 5000 && !copied && n >= video_total / 2; ++i) {
                QFile::remove(stopped);
                loaded = LoadedSession();
                copied = QFile::copy(session, stopped) && load_session(stopped, id, &loaded).isEmpty()
                         && loaded.stage == SessionStage::Planning && !loaded.plans.empty();
                if (!copied)
                    QThread::msleep(1);
            }
        });
        qunsetenv("TESSARO_SESSION_SAVE_EVERY");
        QVERIFY(copied);
        QVERIFY2(loaded.plans.size() < video_total, qPrintable(QString::number(loaded.plans.size())));
        // The frames the plans so far took out of the card's are out again.
        const std::vector<std::uint32_t> taken = loaded.frames_taken;
        QVERIFY(!taken.empty());
        scan_reset();
        restore_session(loaded);
        QCOMPARE(card_frames_taken(card_map), taken);

        const SessionRun rest = scan_with_session(stopped);
        select_image_source(m_card);
        QVERIFY(rest.refused.isEmpty());
        QVERIFY(rest.resumed && !rest.from_finished);
        // Plans, the card's frames they took and the photos come back: what
        // follows is planned as if the scan had never stopped.
        QCOMPARE(read_file(stopped), read_file(session));
    }

    void killed_command_line_resumes()
    {
        // SIGKILL once the first save is there; the same command goes on.
        const QString session = m_dir.filePath("killed.session");
        QFile::remove(session);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSARO_SESSION_SAVE_EVERY", QString::number(MIB16));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSARO_CLI), {"scan", m_card, "--json", "--session", session});
        QVERIFY(p.waitForStarted());
        for (int i = 0; i < 2000 && !QFile::exists(session) && p.state() == QProcess::Running; ++i)
            QThread::msleep(2);
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        if (!QFile::exists(session))
            QSKIP("the scan finished before its first save was seen");
        const CliRun resumed = tessaro_cli({"scan", m_card, "--json", "--session", session});
        QCOMPARE(resumed.status, 0);
        QCOMPARE(results_of(resumed.out), results_of(m_results));
    }

    void refused_sessions_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("words");
        QTest::newRow("another card of the same size") << "other card" << "belongs to another card";
        QTest::newRow("another card of another size") << "other size" << "belongs to another card";
        QTest::newRow("cut short") << "truncated" << "truncated";
        QTest::newRow("a byte changed") << "damaged" << "damaged";
        QTest::newRow("made by a newer version") << "newer" << "newer version";
    }
    void refused_sessions()
    {
        QFETCH(QString, change);
        QFETCH(QString, words);
        QString card = m_card;
        QByteArray file = read_file(m_finished);
        if (change == "other card" || change == "other size") {
            QByteArray other = read_file(m_card);
            if (change == "other card")
                other[100] = char(other[100] ^ 0x5A);
            else
                other.chop(1 << 20);
            card = write_image(m_dir, "other.img", other);
        } else if (change == "truncated") {
            file.chop(file.size() / 2);
        } else if (change == "damaged") {
            file[file.size() / 2] = char(file[file.size() / 2] ^ 1);
        } else {
            file[8] = char(SESSION_FORMAT + 1);
        }
        const QString session = m_dir.filePath("refused.session");
        QFile f(session);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
        f.close();

        const CliRun run = tessaro_cli({"scan", card, "--session", session});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(words.toUtf8()), run.err.constData());
        QCOMPARE(read_file(session), file);  // left as it was
    }

    void recovery_from_a_finished_session_reads_what_it_copies()
    {
        // What it reads beyond the card's identity is what a recovery after
        // a scan reads, and no more than the card's bytes in the files: the
        // moov boxes are written from the plans, and no read runs on past
        // the bytes copied to the card's 32 KiB grid.
        const QString plain = m_dir.filePath("plain"), resumed = m_dir.filePath("resumed");
        const CliRun scanned = tessaro_cli({"recover", m_card, plain, "--json"});
        QCOMPARE(scanned.status, 0);
        const CliRun run = tessaro_cli({"recover", m_card, resumed, "--json", "--session", m_finished});
        QCOMPARE(run.status, 0);
        const QJsonObject o = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(o.value("scan_bytes_read").toDouble(), double(identity_bytes(m_size)));
        QCOMPARE(o.value("recovery_bytes_read"), QJsonDocument::fromJson(scanned.out).object().value("recovery_bytes_read"));
        const QDir a(plain + "/KorvoRecoverFile"), b(resumed + "/KorvoRecoverFile");
        QVERIFY(!a.entryList(QDir::Files).isEmpty());
        QCOMPARE(b.entryList(QDir::Files), a.entryList(QDir::Files));
        std::uint64_t from_card = 0;
        int videos = 0;
        for (const QString &name : a.entryList(QDir::Files)) {
            const QByteArray file = read_file(b.filePath(name));
            QVERIFY2(file == read_file(a.filePath(name)), qPrintable(name));
            from_card += std::uint64_t(file.size());
            const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
            media::each_box(bytes, std::uint64_t(file.size()), std::uint64_t(file.size()), [&](const media::Box &box) {
                if (box.is("moov")) {
                    from_card -= box.size;
                    ++videos;
                }
                return false;
            });
        }
        QVERIFY(videos > 0);
        QVERIFY2(o.value("recovery_bytes_read").toDouble() <= double(from_card),
                 qPrintable(QStringLiteral("read %1 bytes for %2 of the card in the files")
                                    .arg(qulonglong(o.value("recovery_bytes_read").toDouble()))
                                    .arg(qulonglong(from_card))));
    }

    void plans_come_back_as_planned_data()
    {
        QTest::addColumn<bool>("in_turns");
        QTest::newRow("the card above") << false;
        // A recording and its proxy written in turns: chunks split across
        // two pieces, sound placed by the pieces around it.
        QTest::newRow("recordings and proxies in turns") << true;
    }
    void plans_come_back_as_planned()
    {
        QFETCH(bool, in_turns);
        const QString card = in_turns ? in_turns_card() : m_card;
        QVERIFY(!card.isEmpty());
        select_image_source(card);
        scan_with_session(QString());
        const std::vector<VideoPlan> planned = video_plans;
        QVERIFY(!planned.empty());
        const bool split = std::any_of(planned.begin(), planned.end(), [](const VideoPlan &plan) {
            return std::any_of(plan.chunks.begin(), plan.chunks.end(),
                               [](const PlannedChunk &c) { return c.first != c.length; });
        });
        QVERIFY(split || !in_turns);
        QString why;
        SourceIdentity id;
        {
            std::unique_ptr<FileSource> source = FileSource::open(card, &why);
            QVERIFY(source);
            id = identify_source(*source, std::uint64_t(QFileInfo(card).size()));
        }
        const QString session = m_dir.filePath(QStringLiteral("planned%1.session").arg(int(in_turns)));
        QVERIFY2(save_finished_session(session, id, &why), qPrintable(why));
        LoadedSession loaded;
        QCOMPARE(load_session(session, id, &loaded), QString());
        QCOMPARE(loaded.plans.size(), planned.size());
        for (std::size_t i = 0; i < planned.size(); ++i) {
            const QString differs = plan_difference(loaded.plans[i], planned[i]);
            QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("video %1 differs in %2").arg(i).arg(differs)));
        }
        select_image_source(m_card);
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
