/*
 * Builds FAT32 and exFAT card images by running the real tools as a camera and its user would.
 * Each builder encodes clips and photos into a temporary staging folder, partitions and formats a
 * sparse image, then writes the files in with set times. It finds where each file landed by
 * matching its staged first 4096 bytes on cluster boundaries (locate). Deletes or a quick format
 * follow, then a later write, and check_heads records whether each file's first bytes are still at
 * its start. The staged copies are the reference throughout, and a read-only fsck ends each build.
 */
#include "card_builder/named_cards.h"

#include "card_builder/card_layout.h"
#include "card_builder/fat32_card.h"
#include "card_builder/media_encoder.h"
#include "card_builder/world_volume.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace card {
namespace {

// locate keys files by these bytes, so files on one card must differ within them.
constexpr std::uint64_t HEAD = 4096;  // bytes that tell a file's first cluster
constexpr std::uint64_t FAT32_SIZE = 4 * 1024 * MIB;
constexpr std::uint64_t EXFAT_SIZE = 1024 * MIB;
constexpr std::uint64_t EXFAT_CLUSTER = 128 * KIB;
// The FUSE driver runs in this zone, and the exFAT times are built in it.
const char *const CAMERA_ZONE = "Europe/Zurich";

// One file to write: its bytes in the staging folder and its time.
struct Pending {
    NamedFile file;
    // Path of the staged reference copy; both locate and check_heads read their expected bytes
    // from it.
    QString staged;
    QDateTime moment;
};

// Empty when the file cannot be opened; a file shorter than HEAD gives all of its bytes.
QByteArray head_of(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(qint64(HEAD)) : QByteArray();
}

// The clip or photo of `pattern` as x264 makes it by default (its SEI in
// the first sample, no delimiters) in a camera's MP4 (brand mp41, as
// GoPro's), staged under `name`.
bool stage(const QString &cache_dir, const QDir &staging, const QString &name, int pattern, double seconds,
           Pending *p, QString *error)
{
    const QString to = staging.filePath(name);
    // QFile::copy does not overwrite an existing file, so a copy left from an earlier run is
    // removed first.
    QFile::remove(to);
    if (name.endsWith(QLatin1String(".JPG"))) {
        PhotoOptions o;
        o.width = 640;
        o.height = 480;
        o.pattern = pattern;
        const QByteArray jpeg = encode_photo(o, cache_dir, error);
        QFile f(to);
        if (jpeg.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
            return false;
    } else {
        ClipOptions o;
        o.width = 640;
        o.height = 360;
        o.bitrate_kbps = 3000;
        o.seconds = seconds;
        o.pattern = pattern;
        o.brand = QStringLiteral("mp41");
        o.keep_sei = true;
        o.delimiters = false;
        const QString clip = encode_clip(o, cache_dir, error);
        if (clip.isEmpty() || !QFile::copy(clip, to))
            return false;
    }
    p->staged = to;
    p->file.name = name;
    // Size and head come from the staged copy, and the manifest reports them.
    p->file.size = std::uint64_t(QFileInfo(to).size());
    p->file.head = head_of(to);
    return true;
}

// As touch does it, without opening the file: a driver may stamp a file
// opened for writing with the time it is closed.
bool set_time(const QString &path, const QDateTime &moment)
{
    // times[0] is the access time and times[1] the modification time; both get the whole second.
    // Flags 0 follow a symbolic link.
    const struct timespec times[2] = {{moment.toSecsSinceEpoch(), 0}, {moment.toSecsSinceEpoch(), 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Where each file's first bytes lie, looked for on cluster boundaries from
// `from`: what the file system did, not what was asked of it.
bool locate(const QString &image, std::uint64_t from, std::uint64_t step, std::vector<Pending *> files, QString *error)
{
    // If two staged files had the same head, the later insert would replace the earlier one, and
    // that file would never be found.
    QHash<QByteArray, Pending *> by_head;
    for (Pending *p : files)
        by_head.insert(head_of(p->staged), p);
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    const std::uint64_t size = std::uint64_t(f.size());
    // Only offsets from + k·step are read: with from at 1 MiB and step 32 KiB, that is 1048576,
    // 1081344 and so on. The scan ends once every file is found or when the image is too short for
    // another HEAD.
    for (std::uint64_t at = from; at + HEAD <= size && !by_head.isEmpty(); at += step) {
        f.seek(qint64(at));
        const QByteArray b = f.read(qint64(HEAD));
        // The first match wins. Removing the key keeps any later identical bytes from moving
        // `start`.
        if (Pending *p = by_head.value(b)) {
            p->file.start = at;
            by_head.remove(b);
        }
    }
    if (!by_head.isEmpty()) {
        *error = QStringLiteral("%1 is not on the card").arg(by_head.begin().value()->file.name);
        return false;
    }
    return true;
}

// Compares the bytes now at each recorded start with the staged head; they differ once a later
// file has taken that file's first cluster.
void check_heads(const QString &image, std::vector<Pending> &files)
{
    QFile f(image);
    f.open(QIODevice::ReadOnly);
    for (Pending &p : files) {
        f.seek(qint64(p.file.start));
        p.file.head_kept = f.read(qint64(HEAD)) == head_of(p.staged);
    }
}

// Removes any old image and makes a sparse one. With `at` 0 the volume fills the image and no
// table is written; otherwise sfdisk gets the start in 512-byte sectors (1 MiB gives start=2048)
// and the MBR type code passed in.
bool partition(const QString &image, std::uint64_t size, std::uint64_t at, const char *type, QString *error)
{
    QFile::remove(image);
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(size))) {  // sparse
        *error = img.errorString();
        return false;
    }
    img.close();
    return at == 0
           || run_tool("sfdisk", {"--no-reread", "--no-tell-kernel", "-q", image}, error,
                       QStringLiteral("label: dos\nstart=%1, type=%2\n").arg(at / 512).arg(type).toLatin1());
}

// A loop device over the volume, and the FUSE mount on it; both undone
// when it goes.
class LoopMount
{
public:
    // Unmounts and detaches on every early return, so a failed build leaves no loop device or
    // mount behind.
    ~LoopMount() { detach(); }

    bool attach(const QString &image, std::uint64_t offset, std::uint64_t length, QString *error)
    {
        QProcess p;
        QStringList args = {"-f", "--show"};
        // Offset 0 maps the whole image; otherwise only the partition's window is mapped.
        if (offset)
            args << "-o" << QString::number(offset) << "--sizelimit" << QString::number(length);
        p.start(QStringLiteral("losetup"), args << image);
        p.waitForFinished(30000);
        m_device = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
        // --show prints the device, and anything not under /dev/loop is treated as a failure.
        if (p.exitCode() != 0 || !m_device.startsWith(QLatin1String("/dev/loop"))) {
            *error = QStringLiteral("losetup: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
            m_device.clear();
            return false;
        }
        return true;
    }

    bool mount(QString *error)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The driver converts times in this zone, so the offset it stores with them is that zone's
        // offset.
        env.insert(QStringLiteral("TZ"), QString::fromLatin1(CAMERA_ZONE));
        p.setProcessEnvironment(env);
        // The driver stays as a daemon; nothing of it may hold our pipes.
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral("mount.exfat-fuse"), {m_device, m_dir.path()});
        // An exit code of 0 is not enough: the mount point must also report a FUSE file system, or
        // files would be written into the empty temporary folder.
        if (!p.waitForFinished(30000) || p.exitCode() != 0
            || !QStorageInfo(m_dir.path()).fileSystemType().startsWith("fuse")) {
            *error = QStringLiteral("mount.exfat-fuse %1 failed").arg(m_device);
            return false;
        }
        m_mounted = true;
        return true;
    }

    bool unmount(QString *error)
    {
        if (!m_mounted)
            return true;
        // Cleared first, so a failed umount is not tried again by detach; sync flushes the
        // driver's writes before the unmount.
        m_mounted = false;
        ::sync();
        return run_tool("umount", {m_dir.path()}, error);
    }

    void detach()
    {
        // Teardown errors are ignored; detach also runs from the destructor.
        QString ignored;
        unmount(&ignored);
        if (!m_device.isEmpty())
            run_tool("losetup", {"-d", m_device}, &ignored);
        m_device.clear();
    }

    const QString &device() const { return m_device; }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    // Temporary mount point; the destructor body runs detach before this member is destroyed, so
    // the folder is unmounted by then.
    QTemporaryDir m_dir;
    QString m_device;
    bool m_mounted = false;
};

// FAT keeps local time without a zone, so the text has no offset.
QString fat_time_text(const QDateTime &local) { return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

}  // namespace

NamedCard fat32_named_card(const QString &image, const QString &cache_dir, std::uint64_t partition_at)
{
    NamedCard card;
    QString &error = card.error;
    // The mtools check depends on whether the image is partitioned; a missing tool is reported as
    // a skip, not as an error.
    if (!mtools_available(partition_at != 0, &card.skip) || !ffmpeg_available(&card.skip))
        return card;
    QTemporaryDir staging_dir;
    const QDir staging(staging_dir.path());
    // Camera order; a minute between files, local time as FAT keeps it.
    struct Plan { const char *folder; const char *name; int pattern; double seconds; };
    static const Plan plan[] = {
        {"DCIM/100MEDIA", "GX010047.MP4", 0, 2.0},
        {"DCIM/100MEDIA", "GOPR0048.JPG", 1, 0},
        {"DCIM/100MEDIA", "GX010049.MP4", 2, 2.0},
        {"DCIM/100MEDIA", "Reef dive at noon.MP4", 3, 2.0},  // renamed on a computer
        {"DCIM/100MEDIA", "GX010051.MP4", 4, 2.0},
        {"DCIM/100MEDIA", "GOPR0052.JPG", 5, 0},
        {"DCIM/101MEDIA", "GX020053.MP4", 6, 2.0},
        {"DCIM/100MEDIA", "GX010054.MP4", 7, 1.0},  // written after the deletes, into GX010049's clusters
    };
    std::vector<Pending> files(sizeof plan / sizeof plan[0]);
    // Local time, as FAT keeps it; each plan slot is one minute later, so slot 3 is 14:25:10.
    const QDateTime first(QDate(2024, 5, 3), QTime(14, 22, 10), Qt::LocalTime);
    for (std::size_t i = 0; i < files.size(); ++i) {
        Pending &p = files[i];
        if (!stage(cache_dir, staging, QString::fromLatin1(plan[i].name), plan[i].pattern, plan[i].seconds, &p, &error))
            return card;
        p.file.folder = QString::fromLatin1(plan[i].folder);
        p.moment = first.addSecs(qint64(i) * 60);
        p.file.recorded = fat_time_text(p.moment);
        if (!set_time(p.staged, p.moment)) {
            error = QStringLiteral("cannot set the time of %1").arg(p.staged);
            return card;
        }
    }
    if (!partition(image, FAT32_SIZE, partition_at, "c", &error) || !format_fat32(image, FAT32_SIZE, partition_at, &error))
        return card;
    // mtools addresses a partition as image@@offset.
    const QString d = partition_at ? QStringLiteral("%1@@%2").arg(image).arg(partition_at) : image;
    // -m keeps the staged file's modification time on the card.
    auto copy = [&](Pending &p) { return run_tool("mcopy", {"-m", "-i", d, p.staged, "::" + p.file.folder + "/" + p.file.name}, &error); };
    for (const char *folder : {"/DCIM", "/DCIM/100MEDIA", "/DCIM/101MEDIA"})
        if (!run_tool("mmd", {"-i", d, QStringLiteral("::") + folder}, &error))
            return card;
    std::vector<Pending *> first_round;
    // Every file but the last is copied now; the last is written after the deletes.
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        if (!copy(files[i]))
            return card;
        first_round.push_back(&files[i]);
    }
    FatVolume volume;
    // The files are located before the deletes; read_fat32 supplies the data start, cluster size
    // and FSInfo position needed for the hint.
    if (!locate(image, partition_at, 32 * KIB, first_round, &error) || !read_fat32(image, &volume, &error))
        return card;

    // The user deletes a clip, a long-named clip, a photo and a whole folder.
    for (const int i : {2, 3, 5})
        if (!run_tool("mdel", {"-i", d, "::" + files[std::size_t(i)].file.folder + "/" + files[std::size_t(i)].file.name}, &error))
            return card;
    files[2].file.fate = files[3].file.fate = files[5].file.fate = Fate::Deleted;
    if (!run_tool("mdeltree", {"-i", d, "::DCIM/101MEDIA"}, &error))
        return card;
    files[6].file.fate = Fate::Deleted;
    files[6].file.folder_deleted = true;
    // The camera's next clip goes where the first deleted one was: the
    // FSInfo hint is the last cluster given out.
    {
        QFile f(image);
        // Clusters are numbered from 2 at the data start, so a start 10 clusters in is cluster 12
        // and the hint is 11. The allocator searches after the hint, so it reaches cluster 12
        // first.
        const std::uint32_t hint = std::uint32_t((files[2].file.start - volume.data_start) / volume.cluster_size + 2 - 1);
        // 0x1EC in the FSInfo sector is its next-free-cluster field, stored little-endian.
        const char le[4] = {char(hint), char(hint >> 8), char(hint >> 16), char(hint >> 24)};
        if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(volume.fsinfo_at + 0x1EC)) || f.write(le, 4) != 4) {
            error = QStringLiteral("cannot set the next free cluster");
            return card;
        }
    }
    // The refilling clip is located alone, after the deletes.
    if (!copy(files.back()) || !locate(image, partition_at, 32 * KIB, {&files.back()}, &error))
        return card;
    // The refill may have covered a deleted file's first cluster; head_kept turns false for that
    // file.
    check_heads(image, files);

    // fsck.fat reads a volume from its first byte: a partition through a
    // loop device, which needs root.
    if (partition_at == 0) {
        if (!run_tool("fsck.fat", {"-n", image}, &error))
            return card;
    } else if (geteuid() == 0) {
        LoopMount loop;
        if (!loop.attach(image, partition_at, FAT32_SIZE - partition_at, &error)
            || !run_tool("fsck.fat", {"-n", loop.device()}, &error))
            return card;
    }
    // ok is set only here; every earlier return leaves it false with an error or a skip.
    card.size = FAT32_SIZE;
    for (const Pending &p : files)
        card.files.push_back(p.file);
    card.ok = true;
    return card;
}

NamedCard exfat_named_card(const QString &image, const QString &cache_dir, std::uint64_t partition_at,
                           bool quick_format)
{
    NamedCard card;
    QString &error = card.error;
    // Only the first missing prerequisite is recorded.
    if (geteuid() != 0)
        card.skip = QStringLiteral("a loop device for the exFAT card needs root");
    else if (!QFile::exists(QStringLiteral("/dev/fuse")))
        card.skip = QStringLiteral("no /dev/fuse for the exFAT driver");
    else if (QStandardPaths::findExecutable(QStringLiteral("mount.exfat-fuse"), {"/usr/sbin", "/sbin"}).isEmpty()
             || QStandardPaths::findExecutable(QStringLiteral("mkfs.exfat"), {"/usr/sbin", "/sbin"}).isEmpty())
        card.skip = QStringLiteral("mkfs.exfat or mount.exfat-fuse not found (apt-get install exfatprogs exfat-fuse)");
    else if (!QTimeZone(CAMERA_ZONE).isValid())
        card.skip = QStringLiteral("no time zone data (apt-get install tzdata)");
    if (!card.skip.isEmpty() || !ffmpeg_available(&card.skip))
        return card;
    QTemporaryDir staging_dir;
    const QDir staging(staging_dir.path());
    // `later` marks the recording made after the quick format; it is staged only in that mode.
    struct Plan { const char *folder; const char *name; int pattern; double seconds; bool later; };
    static const Plan plan[] = {
        {"DCIM/100MEDIA", "GX010101.MP4", 10, 2.0, false},
        {"DCIM/100MEDIA", "GOPR0102.JPG", 11, 0, false},
        {"DCIM/100MEDIA", "GX010103.MP4", 12, 2.0, false},
        {"DCIM/101MEDIA", "GX010104.MP4", 13, 2.0, false},
        {"DCIM/101MEDIA", "Sunset over the bay.MP4", 14, 2.0, false},
        {"DCIM/101MEDIA", "GOPR0106.JPG", 15, 0, false},
        {"DCIM/100MEDIA", "GX010201.MP4", 16, 2.0, true},  // after the quick format
    };
    const QTimeZone zone(CAMERA_ZONE);
    const QDateTime first(QDate(2024, 5, 3), QTime(14, 22, 10), zone);
    std::vector<Pending> files;
    for (std::size_t i = 0; i < sizeof plan / sizeof plan[0]; ++i) {
        if (plan[i].later && !quick_format)
            continue;
        Pending p;
        if (!stage(cache_dir, staging, QString::fromLatin1(plan[i].name), plan[i].pattern, plan[i].seconds, &p, &error))
            return card;
        p.file.folder = QString::fromLatin1(plan[i].folder);
        // The plan index keeps its minute even when a slot is skipped, and a later file is one day
        // on: slot 6 is 14:28:10 the next day.
        p.moment = first.addSecs(qint64(i) * 60 + (plan[i].later ? 86400 : 0));
        // ISODate on a zoned time includes its offset.
        p.file.recorded = p.moment.toString(Qt::ISODate);
        files.push_back(p);
    }
    if (!partition(image, EXFAT_SIZE, partition_at, "7", &error))
        return card;
    LoopMount loop;
    // mkfs.exfat formats the loop device, so a partitioned image is formatted only inside its
    // window; -c 128K matches EXFAT_CLUSTER.
    if (!loop.attach(image, partition_at, EXFAT_SIZE - partition_at, &error)
        || !run_tool("mkfs.exfat", {"-c", "128K", "-L", "CAMERA", loop.device()}, &error) || !loop.mount(&error))
        return card;
    auto write = [&](Pending &p) {
        QDir().mkpath(loop.path(p.file.folder));
        // Written in place, as a camera writes it (QFile::copy would leave
        // a deleted temporary entry behind its rename).
        const QString to = loop.path(p.file.folder + "/" + p.file.name);
        QFile from(p.staged), out(to);
        const QByteArray bytes = from.open(QIODevice::ReadOnly) ? from.readAll() : QByteArray();
        // An empty read counts as a failure, so an unreadable staged file is caught too.
        const bool written = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && !bytes.isEmpty();
        // Closed before set_time, so the driver's stamp on close cannot replace the time that was
        // set.
        out.close();
        if (!written || !set_time(to, p.moment)) {
            error = QStringLiteral("cannot write %1 on the exFAT card").arg(to);
            return false;
        }
        return true;
    };
    std::vector<Pending *> written;
    for (Pending &p : files)
        if (!p.file.recorded.isEmpty() && !(quick_format && &p == &files.back())) {
            if (!write(p))
                return card;
            written.push_back(&p);
        }
    // Unmounting flushes the driver's writes before the image is read directly; the volume is then
    // mounted again for the deletes or the format.
    if (!loop.unmount(&error) || !locate(image, partition_at, EXFAT_CLUSTER, written, &error) || !loop.mount(&error))
        return card;
    if (!quick_format) {
        // The user deletes a clip and a photo on the camera.
        for (const int i : {2, 5}) {
            Pending &p = files[std::size_t(i)];
            // Deleted through the driver, so its directory entry is marked deleted.
            if (!QFile::remove(loop.path(p.file.folder + "/" + p.file.name))) {
                error = QStringLiteral("cannot delete %1").arg(p.file.name);
                return card;
            }
            p.file.fate = Fate::Deleted;
        }
    } else {
        // Formatted in the camera (a quick format), then a new recording.
        if (!loop.unmount(&error) || !run_tool("mkfs.exfat", {"-c", "128K", "-L", "CAMERA", loop.device()}, &error)
            || !loop.mount(&error))
            return card;
        // Every file but the last was on the card before the format.
        for (std::size_t i = 0; i + 1 < files.size(); ++i)
            files[i].file.fate = Fate::Formatted;
        if (!write(files.back()))
            return card;
    }
    if (!loop.unmount(&error))
        return card;
    // The new recording is located only after the last unmount has flushed it.
    if (quick_format && !locate(image, partition_at, EXFAT_CLUSTER, {&files.back()}, &error))
        return card;
    check_heads(image, files);
    // The loop device is still attached here; the destructor detaches it when the function
    // returns.
    if (!run_tool("fsck.exfat", {"-n", loop.device()}, &error))
        return card;
    card.size = EXFAT_SIZE;
    for (const Pending &p : files)
        card.files.push_back(p.file);
    card.ok = true;
    return card;
}

}  // namespace card
