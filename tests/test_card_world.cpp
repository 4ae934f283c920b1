// The card world and its scorer, held to tools other than themselves: every
// live file of a world card lies at its manifest's extents byte for byte
// (and reads back through mtools on FAT32), a recording cut off by a power
// loss holds no index; the scorer finds a changed sample of any track, and
// takes a file laid out anew with the same samples as exact.
#include "card_builder/media_encoder.h"
#include "card_builder/world_card.h"
#include "support/card_score.h"
#include "support/mp4_track.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray read_extents(const QString &image, const QJsonArray &extents)
{
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    for (const QJsonValue &e : extents) {
        const QJsonArray a = e.toArray();
        if (qint64(a[1].toDouble()) != bytes.size() || !f.seek(qint64(a[0].toDouble())))
            return {};  // extents listed out of file order
        bytes += f.read(qint64(a[2].toDouble()));
    }
    return bytes;
}

bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(card::ffmpeg_program(), QStringList{"-nostdin", "-v", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestCardWorld : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QString why;
        if (!card::hevc_available(&why))
            QSKIP(qPrintable(why));
        QVERIFY(m_dir.isValid());
    }

    void live_files_lie_at_their_extents_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<QString>("file_system");
        QTest::newRow("plain allocator, recording and proxy in turn") << 5 << "plain";
        QTest::newRow("FAT32 through mtools, a deletion refilled") << 10 << "fat32";
        QTest::newRow("exFAT through its FUSE driver, a format") << 13 << "exfat";
    }
    void live_files_lie_at_their_extents()
    {
        QFETCH(int, seed);
        QFETCH(QString, file_system);
        const QString dir = m_dir.filePath(QString::number(seed)), image = dir + "/card.img";
        QVERIFY(QDir().mkpath(dir));
        const card::WorldCard c = card::build_world_card(std::uint64_t(seed), image, dir + "/manifest.json",
                                                         dir + "/originals", m_dir.filePath("cache"),
                                                         qEnvironmentVariable("TESSARO_SAMPLES"));
        if (c.skipped)
            QSKIP(qPrintable(c.error));
        QVERIFY2(c.ok, qPrintable(c.error));
        const QJsonObject m = QJsonDocument::fromJson(read_all(dir + "/manifest.json")).object();
        QCOMPARE(m["volume"].toObject()["file_system"].toString(), file_system);
        int live = 0;
        for (const QJsonValue &v : m["files"].toArray()) {
            const QJsonObject f = v.toObject();
            const QByteArray original = read_all(dir + "/originals/" + f["name"].toString());
            QCOMPARE(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex(),
                     f["sha256"].toString().toLatin1());
            if (f["fate"].toString() != "live")
                continue;
            ++live;
            QVERIFY2(read_extents(image, f["extents"].toArray()) == original, qPrintable(f["name"].toString()));
            if (file_system == "fat32") {
                QProcess mtype;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("MTOOLS_SKIP_CHECK", "1");
                mtype.setProcessEnvironment(env);
                mtype.start("mtype", {"-i", QString("%1@@%2").arg(image).arg(qint64(m["volume"].toObject()["partition_at"].toDouble())),
                                      "::DCIM/100MEDIA/" + f["name"].toString()});
                QVERIFY(mtype.waitForFinished(60000));
                QVERIFY2(mtype.readAllStandardOutput() == original, qPrintable(f["name"].toString()));
            }
        }
        QVERIFY(live >= 2);
    }

    // A power loss leaves the mdat box with its size never filled in and no
    // moov box; the recording as it would have ended is kept to score it by.
    void a_power_loss_leaves_no_index()
    {
        const int seed = 22;
        const QString dir = m_dir.filePath("power"), image = dir + "/card.img";
        QVERIFY(QDir().mkpath(dir));
        const card::WorldCard c = card::build_world_card(seed, image, dir + "/manifest.json", dir + "/originals",
                                                         m_dir.filePath("cache"), qEnvironmentVariable("TESSARO_SAMPLES"));
        if (c.skipped)
            QSKIP(qPrintable(c.error));
        QVERIFY2(c.ok, qPrintable(c.error));
        const QJsonArray files = QJsonDocument::fromJson(read_all(dir + "/manifest.json")).object()["files"].toArray();
        const QJsonObject last = files.last().toObject();
        QCOMPARE(last["fate"].toString(), QString("power-loss"));
        const QByteArray cut = read_all(dir + "/originals/" + last["name"].toString());
        const QByteArray whole = read_all(dir + "/originals/" + last["scored_as"].toString());
        QVERIFY(top_moov(cut).isEmpty());
        QVERIFY(!top_moov(whole).isEmpty());
        const int mdat = cut.indexOf("mdat") - 4;
        QVERIFY(mdat > 0);
        QCOMPARE(cut.mid(mdat, 4), QByteArray(4, '\0'));
        QCOMPARE(cut.mid(mdat + 8), whole.mid(mdat + 8, cut.size() - mdat - 8));
    }

    void the_scorer_finds_every_changed_sample_data()
    {
        QTest::addColumn<QString>("muxer");
        QTest::addColumn<int>("track");  // the track whose sample is changed
        QTest::newRow("MP4, a video sample") << "mp4" << 0;
        QTest::newRow("MP4, an AAC frame") << "mp4" << 1;
        QTest::newRow("QuickTime, a PCM frame") << "mov" << 1;
        QTest::newRow("QuickTime, the timecode") << "mov" << 2;
    }
    void the_scorer_finds_every_changed_sample()
    {
        QFETCH(QString, muxer);
        QFETCH(int, track);
        card::ClipOptions o;
        o.quicktime = muxer == "mov";
        o.audio_codec = o.quicktime ? card::ClipAudio::PcmS16le : card::ClipAudio::Aac;
        o.timecode = o.quicktime;  // ffmpeg copies a timecode track into QuickTime only
        QString why;
        const QString clip = card::encode_clip(o, m_dir.filePath("cache"), &why);
        QVERIFY2(!clip.isEmpty(), qPrintable(why));
        const QByteArray original = read_all(clip);

        // The same samples laid out anew: the moov box first.
        const QString moved = m_dir.filePath("moved." + muxer);
        QVERIFY(ffmpeg({"-i", clip, "-map", "0", "-c", "copy", "-movflags", "+faststart", moved}));
        const FileScore same = score_file(original, read_all(moved));
        QVERIFY(same.every_sample_exact);
        QCOMPARE(same.exact(), same.samples());

        // One byte of the middle sample of `track` changed.
        const std::vector<Mp4Track> tracks = read_tracks(top_moov(original));
        QVERIFY(int(tracks.size()) > track);
        const TrackSample s = tracks[std::size_t(track)].samples[tracks[std::size_t(track)].samples.size() / 2];
        QByteArray changed = original;
        changed[int(s.offset + s.size - 1)] = char(changed[int(s.offset + s.size - 1)] ^ 0x40);
        const FileScore off = score_file(original, changed);
        QVERIFY(!off.every_sample_exact);
        QCOMPARE(off.exact(), off.samples() - 1);
        QCOMPARE(off.tracks[std::size_t(track)].exact, off.tracks[std::size_t(track)].total - 1);

        // The changed file called intact is a dishonest verdict; the moved one is not.
        const QString changed_path = m_dir.filePath("changed." + muxer);
        QFile out(changed_path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(changed) == changed.size());
        out.close();
        const OriginalRecording r{"clip", original, {{0, std::uint64_t(original.size())}}, true};
        QCOMPARE(score_card({r}, {{changed_path, "intact"}}, false).dishonest(), 1);
        QCOMPARE(score_card({r}, {{moved, "intact"}}, false).dishonest(), 0);
        QCOMPARE(score_card({r}, {{changed_path, "partial"}}, false).dishonest(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCardWorld)
#include "test_card_world.moc"
