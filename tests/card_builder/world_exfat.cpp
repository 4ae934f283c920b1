// exFAT as a camera's card holds it: made by mkfs.exfat and written through
// the exFAT FUSE driver on a loop device, so that its own allocator places
// the clusters, two files written at once included. Where a file lies is
// found in the image afterwards, sector by sector.
#include "card_builder/sector_locator.h"
#include "card_builder/world_volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>

namespace card {

namespace {

// The partition is 96 MiB long: create() sizes the image to the partition offset plus this,
// Mounted limits the loop device to it, and extents() reads exactly this much from the partition
// start.
constexpr std::uint64_t VOLUME = 96 * MIB;

// Looks on the PATH first and then in /usr/sbin and /sbin, where losetup and the mount helpers
// often sit outside an ordinary user's PATH; an empty result means the tool was not found.
QString find_tool(const char *name)
{
    const QString path = QStandardPaths::findExecutable(QLatin1String(name));
    return path.isEmpty() ? QStandardPaths::findExecutable(QLatin1String(name), {"/usr/sbin", "/sbin"}) : path;
}

// Searches /proc/self/mounts for the mount point with a space on each side, the field separator
// there, so a mount point that is only a prefix of another does not match.
bool mounted_at(const QString &mount_point)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    const QByteArray needle = ' ' + QFile::encodeName(mount_point) + ' ';
    return mounts.readAll().contains(needle);
}

// The volume as a loop device, mounted through FUSE while it lives. The
// driver runs in the foreground as a child, so that once unmounted its exit
// says it has written everything back.
class Mounted
{
public:
    // With an empty mount point only the loop device is set up, which format() relies on for
    // mkfs.exfat; otherwise the FUSE driver is started on the device. losetup -f picks a free
    // device, --show prints its name, and -o with --sizelimit confine it to the partition's bytes.
    // On failure `error` is set and ok() stays false; the destructor still releases whatever was
    // made.
    Mounted(const QString &image, std::uint64_t offset, const QString &mount_point, QString *error)
        : m_mount_point(mount_point)
    {
        QProcess p;
        p.start(find_tool("losetup"), {"-f", "--show", "-o", QString::number(offset), "--sizelimit",
                                       QString::number(VOLUME), image});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            *error = QStringLiteral("losetup: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
            return;
        }
        m_device = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        if (mount_point.isEmpty()) {
            m_ok = true;
            return;
        }
        m_driver.setStandardOutputFile(QProcess::nullDevice());
        m_driver.setStandardErrorFile(QProcess::nullDevice());
        m_driver.start(find_tool("mount.exfat-fuse"), {"-d", m_device, mount_point});
        // Polls in 10 ms steps, up to 500 times (about five seconds), until the mount appears or
        // the driver exits; waitForFinished serves as the sleep.
        for (int i = 0; i < 500 && m_driver.state() != QProcess::NotRunning && !mounted_at(mount_point); ++i)
            m_driver.waitForFinished(10);
        m_ok = mounted_at(mount_point);
        if (!m_ok)
            *error = QStringLiteral("mount.exfat-fuse %1 %2 did not mount").arg(m_device, mount_point);
    }
    // Unmounting first lets the foreground driver flush and exit, and waiting for that exit is
    // what makes the image complete. Only a driver that has not exited within a minute is killed.
    // The loop device is detached last, once the driver no longer holds it. Errors here are
    // ignored.
    ~Mounted()
    {
        QString ignored;
        if (m_driver.state() != QProcess::NotRunning) {
            run_tool(QStringLiteral("umount"), {m_mount_point}, &ignored);
            if (!m_driver.waitForFinished(60000)) {
                m_driver.kill();
                m_driver.waitForFinished();
            }
        }
        if (!m_device.isEmpty())
            run_tool(QStringLiteral("losetup"), {"-d", m_device}, &ignored);
    }
    bool ok() const { return m_ok; }
    const QString &device() const { return m_device; }

private:
    QString m_mount_point, m_device;
    QProcess m_driver;
    bool m_ok = false;
};

class ExfatVolume : public WorldVolume
{
public:
    ExfatVolume(const QString &path, std::uint64_t partition_at, std::uint64_t cluster)
        : m_path(path), m_partition_at(partition_at), m_cluster(cluster)
    {
    }

    bool create(QString *error) override
    {
        if (!m_mount.isValid()) {
            *error = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        QFile::remove(m_path);
        QFile img(m_path);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(m_partition_at + VOLUME))) {
            *error = QStringLiteral("cannot make %1: %2").arg(m_path, img.errorString());
            return false;
        }
        img.close();
        return write_partition_table(m_path, m_partition_at, "7", error) && format(error);
    }

    bool format(QString *error) override
    {
        // Formats through a bare loop device with no mount point, then mounts the new file system
        // once to make DCIM/100MEDIA, the folder every write goes to.
        Mounted loop(m_path, m_partition_at, QString(), error);
        return loop.ok()
               && run_tool(QStringLiteral("mkfs.exfat"), {"-c", QString::number(m_cluster), "-L", "CAMERA", loop.device()},
                           error)
               && in_mount(error, [&](QString *what) {
                      *what = QStringLiteral("cannot make DCIM/100MEDIA");
                      return QDir(m_mount.path()).mkpath(QStringLiteral("DCIM/100MEDIA"));
                  });
    }

    bool write(const Content &file, QString *error) override
    {
        return write_in_turn(file, Content(), 0, 0, error);
    }

    // Both files are opened unbuffered, so each write call hands exactly one run to the driver,
    // and the driver's allocator interleaves the two files' clusters.
    bool write_in_turn(const Content &a, const Content &b, std::uint64_t run_a, std::uint64_t run_b,
                       QString *error) override
    {
        return in_mount(error, [&](QString *what) {
            struct Writing {
                QFile file;
                QByteArray bytes;
                std::uint64_t done = 0, run = 0;
            } w[2];
            const Content *c[2] = {&a, &b};
            // With no second file, the first gets an unlimited run and is written in one call.
            // Example: a of 10 MB with runs of 4 MB, and b of 1 MB with runs of 256 KB. The turns
            // write a 4 MB, b 256 KB, a 4 MB, b 256 KB, a 2 MB, b 256 KB, a nothing, then b its
            // last 256 KB.
            const std::uint64_t runs[2] = {b.name.isEmpty() ? ~std::uint64_t(0) : run_a, run_b};
            for (int i = 0; i < 2; ++i) {
                if (c[i]->name.isEmpty())
                    continue;
                w[i].bytes = content_bytes_of(*c[i]);
                w[i].run = runs[i];
                w[i].file.setFileName(folder().filePath(c[i]->name));
                if (!w[i].file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                    *what = QStringLiteral("cannot open %1: %2").arg(c[i]->name, w[i].file.errorString());
                    return false;
                }
            }
            // Alternates between the two files until both are done; a finished or absent file
            // takes a zero-byte turn, so the other carries on alone.
            for (int turn = 0; w[0].done < std::uint64_t(w[0].bytes.size()) || w[1].done < std::uint64_t(w[1].bytes.size());
                 turn ^= 1) {
                Writing &x = w[turn];
                const std::uint64_t n = std::min<std::uint64_t>(x.run, std::uint64_t(x.bytes.size()) - x.done);
                if (n && x.file.write(x.bytes.constData() + x.done, qint64(n)) != qint64(n)) {
                    *what = QStringLiteral("writing %1 stopped at byte %2: %3")
                                    .arg(x.file.fileName()).arg(x.done).arg(x.file.errorString());
                    return false;
                }
                x.done += n;
            }
            return true;
        });
    }

    bool remove(const QString &name, QString *error) override
    {
        return in_mount(error, [&](QString *what) {
            QFile file(folder().filePath(name));
            if (file.remove())
                return true;
            *what = QStringLiteral("cannot remove %1: %2").arg(name, file.errorString());
            return false;
        });
    }

    // Nothing is read from exFAT's own tables: the partition's bytes are read back, and
    // locate_sectors finds `bytes`, the file's content, in them sector by sector, with
    // m_partition_at as the region's offset on the card.
    bool extents(const QString &name, const QByteArray &bytes, std::vector<Extent> *out, QString *error) override
    {
        QFile img(m_path);
        if (!img.open(QIODevice::ReadOnly) || !img.seek(qint64(m_partition_at))) {
            *error = QStringLiteral("cannot read %1").arg(m_path);
            return false;
        }
        const QByteArray region = img.read(qint64(VOLUME));
        if (!locate_sectors(region, m_partition_at, bytes, out, error)) {
            *error = QStringLiteral("%1: %2").arg(name, *error);
            return false;
        }
        return true;
    }

    QJsonObject describe() const override
    {
        // cluster_size is the value passed to mkfs.exfat -c.
        return {{"file_system", "exfat"}, {"partition_at", double(m_partition_at)}, {"cluster_size", double(m_cluster)}};
    }

private:
    QDir folder() const { return QDir(m_mount.filePath(QStringLiteral("DCIM/100MEDIA"))); }

    // Runs `work` on the mounted volume and unmounts it, so that every
    // write has reached the image when it returns. `work` says what failed.
    template <typename Work>
    bool in_mount(QString *error, Work &&work)
    {
        bool done = false;
        QString what;
        {
            // A failed mount has already written its reason into `error`, so `what` is not used
            // then.
            Mounted mounted(m_path, m_partition_at, m_mount.path(), error);
            if (!mounted.ok())
                return false;
            done = work(&what);
        }
        if (!done)
            *error = QStringLiteral("writing through the exFAT driver failed: %1").arg(what);
        return done;
    }

    QString m_path;
    std::uint64_t m_partition_at, m_cluster;
    // The temporary folder serves as the mount point; create() fails if it could not be made.
    QTemporaryDir m_mount;
};

}  // namespace

// Checks for root, then /dev/fuse, then the three tools, and stops at the first thing missing with
// its reason in `why`; `why` is left untouched when everything is present.
bool exfat_available(QString *why)
{
    if (geteuid() != 0)
        *why = QStringLiteral("exFAT through its FUSE driver needs root (loop devices and mount)");
    else if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        *why = QStringLiteral("exFAT through its FUSE driver needs /dev/fuse");
    else if (find_tool("mkfs.exfat").isEmpty() || find_tool("mount.exfat-fuse").isEmpty() || find_tool("losetup").isEmpty())
        *why = QStringLiteral("exFAT needs mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse) and losetup");
    else
        return true;
    return false;
}

std::unique_ptr<WorldVolume> exfat_volume(const QString &path, std::uint64_t partition_at, std::uint64_t cluster)
{
    return std::make_unique<ExfatVolume>(path, partition_at, cluster);
}

}  // namespace card
