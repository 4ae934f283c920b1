// Names and times on cards written by the real file-system tools: every
// file whose entry survives comes back under its own name, folder and
// time, and no file under another's.
#include "card_builder/fat32_card.h"
#include "card_builder/named_cards.h"
#include "card_builder/world_volume.h"
#include "recover/file_names.h"
#include "scan/byte_source.h"
#include "scan/found_names.h"
#include "scan/found_names_reader.h"
#include "scan/lost_directories.h"
#include "scan/partition_table.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace card;

namespace {

QJsonObject run_cli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TESSARO_CLI), args);
    if (!p.waitForFinished(300000))
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QByteArray head_of(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

// A deleted short name lost its first letter: "_X010049.MP4" is that
// entry's name as the card holds it.
bool same_name(const QString &given, const QString &real, bool first_lost)
{
    return given == real || (first_lost && given.size() == real.size() && given.startsWith('_') && given.mid(1) == real.mid(1));
}

bool same_folder(const QString &given, const QString &real, bool first_lost)
{
    const QStringList g = given.split('/'), r = real.split('/');
    if (g.size() != r.size())
        return false;
    for (int i = 0; i < g.size(); ++i)
        if (!same_name(g[i], r[i], first_lost))
            return false;
    return true;
}

}  // namespace

class TestCardNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_cache.isValid()); }

    void cards_data()
    {
        QTest::addColumn<bool>("exfat");
        QTest::addColumn<quint64>("partition_at");
        QTest::addColumn<bool>("quick_format");
        QTest::newRow("FAT32, mtools") << false << quint64(0) << false;
        QTest::newRow("FAT32 in an MBR partition") << false << quint64(4 << 20) << false;
        QTest::newRow("exFAT, FUSE driver") << true << quint64(0) << false;
        QTest::newRow("exFAT in a partition, quick format, new recording") << true << quint64(16 << 20) << true;
    }

    void cards()
    {
        QFETCH(bool, exfat);
        QFETCH(quint64, partition_at);
        QFETCH(bool, quick_format);
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("card.img"));
        const NamedCard card = exfat ? exfat_named_card(image, m_cache.path(), partition_at, quick_format)
                                     : fat32_named_card(image, m_cache.path(), partition_at);
        if (!card.skip.isEmpty())
            QSKIP(qPrintable(card.skip));
        QVERIFY2(card.ok, qPrintable(card.error));

        const QJsonObject scan = run_cli({"scan", image, "--json"});
        const QJsonObject got = run_cli({"recover", image, dir.path(), "--json", "--names"});
        const QJsonArray files = got.value("files").toArray();
        QVERIFY(!files.isEmpty());

        int right = 0, wrong = 0, unnamed = 0, entries_kept = 0;
        for (const QJsonValue &v : files) {
            const QJsonObject f = v.toObject();
            const QString path = f.value("name").toString();
            const QByteArray head = head_of(path);
            const NamedFile *truth = nullptr;
            for (const NamedFile &n : card.files)
                if (n.head == head)
                    truth = &n;
            // A recording whose start another file wrote over comes back
            // from its moov box alone, under a head made anew: partial, and
            // named only by a deleted entry of its own.
            if (!truth && f.value("verdict").toString() == QLatin1String("partial")) {
                if (!f.contains("original_name")) {
                    ++unnamed;
                    continue;
                }
                for (const NamedFile &n : card.files)
                    if (!n.head_kept && same_name(f.value("original_name").toString(), n.name, true))
                        truth = &n;
            }
            QVERIFY2(truth, qPrintable(path + " is none of the card's files"));
            const bool first_lost = truth->fate == Fate::Deleted;
            // An entry survives when its file's clusters still start with
            // it and no format wiped its folder; where the entry is gone,
            // only a surviving lost folder can still name it.
            const bool entry_kept = truth->head_kept && truth->fate != Fate::Formatted;
            // A live recording's chunks are placed where its file system
            // says, and every one of them is.
            if (truth->fate == Fate::Live && f.contains("located")) {
                const QJsonObject placed = f.value("placed_by").toObject();
                QVERIFY2(placed.value("file system").toInt() > 0 && !placed.contains("missing"),
                         qPrintable(truth->name + ": " + QJsonDocument(placed).toJson(QJsonDocument::Compact)));
            }
            entries_kept += entry_kept;
            if (!f.contains("original_name")) {
                ++unnamed;
                QVERIFY2(!entry_kept, qPrintable(truth->name + " lost its name"));
                continue;
            }
            const QString name = f.value("original_name").toString();
            if (!same_name(name, truth->name, first_lost)) {
                ++wrong;
                QFAIL(qPrintable(QStringLiteral("%1 was named %2").arg(truth->name, name)));
            }
            ++right;
            // The same moment; the exFAT driver keeps the offset in force
            // when it writes, with the local time of that offset.
            const QString recorded = f.value("recorded").toString();
            QCOMPARE(QDateTime::fromString(recorded, Qt::ISODate), QDateTime::fromString(truth->recorded, Qt::ISODate));
            QCOMPARE(recorded.size(), truth->recorded.size());
            if (truth->fate == Fate::Formatted) {
                QVERIFY(!f.contains("deleted"));
            } else {
                QCOMPARE(f.value("deleted").toBool(), truth->fate == Fate::Deleted);
                QVERIFY(f.contains("deleted"));
            }
            if (f.contains("original_folder"))
                QVERIFY2(same_folder(f.value("original_folder").toString(), truth->folder, truth->folder_deleted),
                         qPrintable(f.value("original_folder").toString()));
            else
                QVERIFY2(truth->fate == Fate::Formatted, qPrintable(truth->name + " lost its folder"));
            // Under its own name, flat, with its recording time.
            QCOMPARE(QFileInfo(path).fileName(), name);
            QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(),
                     QDateTime::fromString(truth->recorded, Qt::ISODate).toSecsSinceEpoch());
        }
        // After the quick format, the folder made after the first clips
        // lies beyond the new recording: its files are named.
        if (quick_format) {
            int formatted_named = 0;
            for (const QJsonValue &v : files)
                formatted_named += v.toObject().value("original_name").toString().startsWith("GX010104");
            QCOMPARE(formatted_named, 1);
        }
        // What the planner is given: each live file's extents from its
        // first cluster, as long as the file, in file order.
        {
            QString why;
            std::unique_ptr<FileSource> source = FileSource::open(image, &why);
            QVERIFY2(source, qPrintable(why));
            QFile img(image);
            QVERIFY(img.open(QIODevice::ReadOnly));
            const QByteArray head = img.read(1 << 20);
            const auto *h = reinterpret_cast<const unsigned char *>(head.constData());
            read_found_names(*source, card.size, read_partition_table(h, std::size_t(head.size()), card.size),
                             LostDirectories());
            for (const NamedFile &n : card.files) {
                if (n.fate != Fate::Live)
                    continue;
                // After a quick format an old entry may claim the same
                // cluster: the live one is among the claims.
                const NamedEntry *live = nullptr;
                for (const NamedEntry *e : file_system_extents_at(n.start))
                    if (e->reach == EntryReach::Live)
                        live = e;
                QVERIFY2(live && live->extents_whole, qPrintable(n.name));
                QCOMPARE(live->extents.front().at, n.start);
                std::uint64_t total = 0;
                for (const CardExtent &x : live->extents)
                    total += x.length;
                QCOMPARE(total, n.size);
            }
        }
        const quint64 fs_read = quint64(scan.value("file_system_bytes_read").toDouble());
        qInfo("%s: %d files, %d named right, %d wrongly, %d without a name; file systems read %llu bytes, "
              "the scan %llu of %llu",
              QTest::currentDataTag(), int(files.size()), right, wrong, unnamed, fs_read,
              quint64(scan.value("source_bytes_read").toDouble()), quint64(card.size));
        QVERIFY(fs_read > 0);
        QVERIFY(fs_read < card.size / 100);
        QCOMPARE(wrong, 0);
    }

    // FAT12, FAT16 and FAT32 volumes from mkfs.fat, filled by mtools: a
    // live clip, a deleted photo with a long name. Where the long name's
    // checksum no longer matches its short entry, the short name stands,
    // never the long one; where the boot sector is damaged, FAT32's backup
    // is read and the notes say so.
    void small_volumes_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("kib");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("deleted_name");
        for (const int bits : {12, 16, 32}) {
            const int kib = bits == 12 ? 1440 : bits == 16 ? 4096 : 34 * 1024;
            QTest::addRow("FAT%d", bits) << bits << kib << "" << "a long photo name.JPG";
            QTest::addRow("FAT%d, long name checksum", bits) << bits << kib << "checksum" << "_LONGP~1.JPG";
        }
        QTest::addRow("FAT32, boot sector") << 32 << 34 * 1024 << "boot" << "a long photo name.JPG";
    }

    void small_volumes()
    {
        QFETCH(int, bits);
        QFETCH(int, kib);
        QFETCH(QString, damage);
        QFETCH(QString, deleted_name);
        QString why;
        if (!card::mtools_available(false, &why))
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        const QString image = dir.filePath("v.img"), clip = dir.filePath("GX010001.MP4"),
                      photo = dir.filePath("a long photo name.JPG");
        for (const QString &f : {clip, photo}) {
            QFile out(f);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(3000, f == clip ? 'v' : 'p'));
        }
        const QDateTime when(QDate(2023, 12, 31), QTime(23, 59, 58), Qt::LocalTime);
        {
            QFile f(clip);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime));
        }
        QVERIFY2(card::run_tool("mkfs.fat", {"-F", QString::number(bits), "-s", "1", "-C", image, QString::number(kib)}, &why), qPrintable(why));
        for (const QStringList &args : {QStringList{"mmd", "-i", image, "::DCIM", "::DCIM/100MEDIA"},
                                        QStringList{"mcopy", "-m", "-i", image, clip, photo, "::DCIM/100MEDIA/"},
                                        QStringList{"mdel", "-i", image, "::DCIM/100MEDIA/a long photo name.JPG"}})
            QVERIFY2(card::run_tool(args[0], args.mid(1), &why), qPrintable(why));
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        if (damage == "boot") {
            bytes[510] = 0;  // no longer a boot sector
        } else if (damage == "checksum") {
            const int at = bytes.indexOf(QByteArray("a\0 \0l\0o\0n\0", 10));  // the long name's first characters
            QVERIFY(at > 0);
            const int slot = at - at % 32;
            bytes[slot + 13] = char(bytes[slot + 13] + 1);
        }
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
        MemorySource source(data, std::uint64_t(bytes.size()));
        LostDirectories lost;
        lost.feed(data, 0, std::size_t(bytes.size()));
        read_found_names(source, std::uint64_t(bytes.size()), read_partition_table(data, std::size_t(bytes.size()), std::uint64_t(bytes.size())), lost);
        QCOMPARE(int(card_names.volumes.size()), 1);
        QCOMPARE(int(card_names.volumes[0].kind), bits == 12 ? int(FsKind::Fat12) : bits == 16 ? int(FsKind::Fat16) : int(FsKind::Fat32));
        QCOMPARE(card_names.volumes[0].from_backup, damage == "boot");
        QCOMPARE(card_names.notes.join(' ').contains("backup"), damage == "boot");
        QCOMPARE(int(card_names.entries.size()), 2);
        for (const NamedEntry &e : card_names.entries) {
            QCOMPARE(e.folder, QStringLiteral("DCIM/100MEDIA"));
            QCOMPARE(int(e.size), 3000);
            if (e.reach == EntryReach::Live) {
                QCOMPARE(e.name, QStringLiteral("GX010001.MP4"));
                QCOMPARE(e.recorded.iso(), QStringLiteral("2023-12-31T23:59:58"));
                QVERIFY(e.extents_whole);
                QCOMPARE(bytes.mid(int(e.extents[0].at), 3000), QByteArray(3000, 'v'));
            } else {
                QCOMPARE(e.name, deleted_name);
                QCOMPARE(bytes.mid(int(e.start), 512), QByteArray(512, 'p'));
            }
        }
    }

    void clashes_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{"0.mp4"} << "GX010047.MP4" << "GX010047.MP4";
        QTest::newRow("taken without case") << QStringList{"gx010047.mp4"} << "GX010047.MP4" << "GX010047-2.MP4";
        QTest::newRow("third") << QStringList{"gx010047.mp4", "gx010047-2.mp4"} << "GX010047.MP4" << "GX010047-3.MP4";
        QTest::newRow("no extension") << QStringList{"readme"} << "README" << "README-2";
        QTest::newRow("a number's name") << QStringList{"3.mp4"} << "3.MP4" << "3-2.MP4";
    }

    void clashes()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, wanted);
        QFETCH(QString, expected);
        const QSet<QString> set(taken.begin(), taken.end());
        QCOMPARE(RecoveryNames::unclashed(wanted, set), expected);
    }

private:
    QTemporaryDir m_cache;
};

QTEST_GUILESS_MAIN(TestCardNames)
#include "test_card_names.moc"
