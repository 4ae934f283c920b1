// A real failing card: a kernel file (through FUSE) whose reads fail over
// chosen ranges. The scan, the recovery and the drive copy lose exactly the
// units that cannot be read, count them, and go on.
#include "card_builder/media_encoder.h"
#include "drives/drive_table.h"
#include "image/image_copy.h"
#include "recover/recovery_thread.h"
#include "recover/scan_thread.h"
#include "scan/scan_tables.h"
#include "support/cli_run.h"
#include "support/temp_image.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <unistd.h>

namespace {
constexpr int U = 32768;

// `image` served as MOUNT/card.img, its reads failing over `ranges`
// ("FROM-TO,..."), with the environment the FUSE program reads.
bool mount_failing(QProcess &fuse, const QString &image, const QString &ranges, const QString &mount,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QDir().mkpath(mount);
    fuse.setProcessEnvironment(env);
    fuse.start(QStringLiteral(FAILING_FILE), {image, ranges, mount, "-f"});
    if (!fuse.waitForStarted())
        return false;
    for (int i = 0; i < 100 && !QFile::exists(mount + "/card.img"); ++i)
        QThread::msleep(50);
    return QFile::exists(mount + "/card.img");
}

void unmount_failing(QProcess &fuse, const QString &mount)
{
    if (fuse.state() == QProcess::NotRunning)
        return;
    QProcess::execute("fusermount3", {"-u", mount});
    fuse.waitForFinished(5000);
}

QJsonObject json_of(const QByteArray &out) { return QJsonDocument::fromJson(out).object(); }

}  // namespace

class TestFailingCard : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_fuse;
    QString m_mount;
    QByteArray m_card;
    QVector<QPair<int, int>> m_bad;
    bool m_has_clip = false;

private slots:
    void initTestCase()
    {
        if (getuid() != 0)
            QSKIP("mounting a FUSE file system needs root");
        if (!QFile::exists(QStringLiteral(FAILING_FILE)) || !QFile::exists("/dev/fuse"))
            QSKIP("FUSE is not available here (libfuse3 or /dev/fuse missing)");
        const QString work_problem = use_work_folder_in(m_dir);
        QVERIFY2(work_problem.isEmpty(), qPrintable(work_problem));
        QString why;

        // Photos in units 2, 5 and 39; the read fails from 200 bytes into
        // unit 3 to the end of unit 4.
        m_card = QByteArray(40 * U, '\x80');
        for (int unit : {2, 5, 39})
            m_card.replace(unit * U, 8, QByteArray::fromHex("ffd8ffdb0043ffd9"));
        m_bad << qMakePair(3 * U + 200, 5 * U - 300);
        // Then a recording between two marker photos, with a bad stretch
        // inside its media data.
        if (card::ffmpeg_available(&why)) {
            card::ClipOptions options;
            options.seconds = 2;
            QFile clip(card::encode_clip(options, m_dir.filePath("clips"), &why));
            QVERIFY2(clip.open(QIODevice::ReadOnly), qPrintable(why));
            const QByteArray marker = QByteArray::fromHex("ffd8ffe000104a46494600ffd9");
            m_card += marker + QByteArray(U - marker.size(), '\x80');
            const int clip_at = m_card.size();
            m_card += clip.readAll();
            m_card += QByteArray(U - m_card.size() % U, '\x80') + marker + QByteArray(U - marker.size(), '\x80');
            m_bad << qMakePair(clip_at + U + 10, clip_at + 2 * U);
            m_has_clip = true;
        }
        const QString image = write_image(m_dir, "backing.img", m_card);
        QStringList ranges;
        for (const auto &r : m_bad)
            ranges << QString("%1-%2").arg(r.first).arg(r.second);
        m_mount = m_dir.filePath("mnt");
        if (!mount_failing(m_fuse, image, ranges.join(','), m_mount))
            QSKIP("the FUSE file system did not come up here");
    }

    void cleanupTestCase()
    {
        unmount_failing(m_fuse, m_mount);
    }

    void the_scan_loses_only_the_bad_units()
    {
        select_image_source(m_mount + "/card.img");
        creatimage_aa scan;
        scan.start();
        scan.wait();
        QCOMPARE(photo_num, m_has_clip ? 5u : 3u);
        QCOMPARE(photo_list[1].position, std::uint64_t(5 * U));
        // Each read stops where its bad range begins and fails to the end of
        // the units the range touches.
        std::uint64_t lost = 0;
        for (const auto &r : m_bad)
            lost += (r.second + U - 1) / U * U - r.first;
        QCOMPARE(unreadable_bytes, lost);
        QCOMPARE(video_total, m_has_clip ? 1u : 0u);
    }

    void the_recovery_goes_on_and_says_what_was_lost()
    {
        if (!m_has_clip)
            QSKIP("ffmpeg cannot encode the test clip");
        save_dir = m_dir.filePath("out");
        QDir().mkpath(save_dir);
        int failed = -1;
        qulonglong unreadable = 0;
        savefile_new recovery;
        QObject::connect(&recovery, &savefile_new::recoveryFinished, &recovery,
                         [&](int f, const QString &, qulonglong lost) { failed = f; unreadable = lost; },
                         Qt::DirectConnection);
        recovery.start();
        recovery.wait();
        QCOMPARE(failed, 0);
        QVERIFY(unreadable > 0);
        QVERIFY(QFileInfo(save_dir + "/0.mp4").size() > 20000);
    }

    void the_image_has_zeros_exactly_there()
    {
        QString error;
        auto source = FileSource::open(m_mount + "/card.img", &error);
        QVERIFY2(source, qPrintable(error));
        const QString copy = m_dir.filePath("copy.img");
        const CopyOutcome outcome = copy_to_image(*source, m_card.size(), copy, nullptr);
        QVERIFY(outcome.ok);
        QByteArray expected = m_card;
        std::uint64_t lost = 0;
        for (const auto &r : m_bad) {
            const int to = (r.second + U - 1) / U * U;
            expected.replace(r.first, to - r.first, QByteArray(to - r.first, '\0'));
            lost += to - r.first;
        }
        QCOMPARE(outcome.unreadable, lost);
        QFile f(copy);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == expected);
    }

    void a_bad_area_costs_a_few_failed_reads_and_both_commands_tell_it()
    {
        // 8 MiB that fail after 0.2 s each, among photos, inside the second
        // of three chunks: a handful of failed reads, not 256, and the scan
        // and the recovery report the same bytes at the same place.
        QByteArray card(48 << 20, '\x80');
        for (int unit : {2, 600, 900, 1400})
            card.replace(unit * U, 8, QByteArray::fromHex("ffd8ffdb0043ffd9"));
        const int from = 20 << 20, to = 28 << 20;
        const QString image = write_image(m_dir, "bad-area.img", card);
        const QString mount = m_dir.filePath("bad-area");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FAILING_FILE_DELAY_MS", "200");
        QProcess fuse;
        QVERIFY(mount_failing(fuse, image, QString("%1-%2").arg(from).arg(to), mount, env));
        QElapsedTimer timer;
        timer.start();
        const CliRun scan = tessaro_cli({"scan", mount + "/card.img", "--json"});
        const qint64 scan_ms = timer.elapsed();
        const CliRun recover = tessaro_cli({"recover", mount + "/card.img", m_dir.filePath("bad-area-out"), "--json"});
        const CliRun text = tessaro_cli({"recover", mount + "/card.img", m_dir.filePath("bad-area-text")});
        unmount_failing(fuse, mount);
        QCOMPARE(scan.status, 0);
        QCOMPARE(recover.status, 0);
        QVERIFY2(scan_ms < 30000, qPrintable(QString("the scan took %1 ms").arg(scan_ms)));
        // Appended, not braced: clang reads QJsonArray{QJsonArray{...}} as a copy.
        QJsonArray area;
        area.append(QJsonArray{from, to - from});
        QCOMPARE(json_of(scan.out).value("unreadable").toArray(), area);
        QCOMPARE(json_of(scan.out).value("unreadable_bytes").toInt(), to - from);
        QCOMPARE(json_of(recover.out).value("unreadable").toArray(), area);
        QCOMPARE(json_of(recover.out).value("unreadable_bytes").toInt(), to - from);
        QCOMPARE(json_of(scan.out).value("photo_list").toArray().size(), 4);
        QVERIFY2(text.out.contains(QString("%1 bytes of the card could not be read (%1 bytes at %2)").arg(to - from).arg(from).toUtf8()),
                 text.out.constData());
    }

    void a_card_that_stops_answering_goes_on_when_it_is_back()
    {
        // The card goes away 40 MiB in: the scan says so and how far it got,
        // its session keeps what it read, and the same command goes on once
        // the card answers again, to the results of a scan never stopped.
        QByteArray card(64 << 20, '\x80');
        for (int unit : {3, 700, 1300, 1900})
            card.replace(unit * U, 8, QByteArray::fromHex("ffd8ffdb0043ffd9"));
        const QString image = write_image(m_dir, "pulled.img", card);
        const QString mount = m_dir.filePath("pulled"), marker = m_dir.filePath("pulled.gone");
        QFile gone(marker);
        QVERIFY(gone.open(QIODevice::WriteOnly));
        // Reads that reach 40 MiB fail; those past 48 MiB, where the card's
        // identifying sectors lie, are never asked for once the scan stops.
        gone.write(QByteArray::number(40 << 20) + "-" + QByteArray::number(48 << 20));
        gone.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FAILING_FILE_GONE", marker);
        QProcess fuse;
        QVERIFY(mount_failing(fuse, image, "0-0", mount, env));
        const QString session = m_dir.filePath("pulled.session");
        const CliRun stopped = tessaro_cli({"scan", mount + "/card.img", "--json", "--session", session});
        QFile::remove(marker);
        const CliRun resumed = tessaro_cli({"scan", mount + "/card.img", "--json", "--session", session});
        unmount_failing(fuse, mount);
        QCOMPARE(stopped.status, 2);
        QVERIFY2(stopped.err.contains("stopped answering; the scan had read 33554432 of 67108864 bytes (50 %)"),
                 stopped.err.constData());
        QVERIFY2(resumed.status == 0, resumed.err.constData());
        QVERIFY2(resumed.err.contains("went on from the session"), resumed.err.constData());
        QJsonObject whole = json_of(tessaro_cli({"scan", image, "--json"}).out), after = json_of(resumed.out);
        QVERIFY(json_of(resumed.out).value("source_bytes_read").toDouble() < 40 << 20);
        for (const char *key : {"source", "source_bytes_read", "peak_memory_bytes"}) {
            whole.remove(key);
            after.remove(key);
        }
        QCOMPARE(after, whole);
    }
};

QTEST_GUILESS_MAIN(TestFailingCard)
#include "test_failing_card.moc"
