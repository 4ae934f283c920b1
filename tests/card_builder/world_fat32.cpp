// FAT32 as a camera's card holds it: formatted by mkfs.fat (32 KiB
// clusters, the data area aligned as it aligns it), files written, deleted
// and the card formatted again with mtools and mkfs.fat, where each file
// lies read back from its cluster chain.
#include "card_builder/fat32_card.h"
#include "card_builder/world_volume.h"

#include <QFile>
#include <QTemporaryDir>

namespace card {

namespace {

constexpr std::uint64_t VOLUME = 2112 * MIB;  // 32 KiB clusters need over 65524 of them
// Paths under the "::" root of the mtools drive; the trailing slash lets a file name be appended
// directly.
const QString FOLDER = QStringLiteral("DCIM/100MEDIA/");

class Fat32Volume : public WorldVolume
{
public:
    Fat32Volume(const QString &path, std::uint64_t partition_at) : m_path(path), m_partition_at(partition_at) {}

    bool create(QString *error) override
    {
        if (!mtools_available(true, error) || !m_staging.isValid())
            return false;
        QFile::remove(m_path);
        QFile img(m_path);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(m_partition_at + VOLUME))) {  // sparse
            *error = QStringLiteral("cannot make %1: %2").arg(m_path, img.errorString());
            return false;
        }
        img.close();
        return write_partition_table(m_path, m_partition_at, "c", error) && format(error);
    }

    bool format(QString *error) override
    {
        // mkfs.fat counts in 512-byte sectors. A partition at 4 MiB gives 8192 for both the hidden
        // sectors (-h) and --offset, so the boot sector records where the partition starts. -s 64
        // makes the 32 KiB clusters, and the last argument is the size in 1 KiB blocks (2112 MiB
        // gives 2162688).
        const QString sectors = QString::number(m_partition_at / 512);
        return run_tool(QStringLiteral("mkfs.fat"), {"-F", "32", "-s", "64", "-S", "512", "-h", sectors, "--offset",
                                                     sectors, "-n", "CAMERA", m_path, QString::number(VOLUME / 1024)},
                        error)
               && run_tool(QStringLiteral("mmd"), {"-i", drive(), "::/DCIM", "::/DCIM/100MEDIA"}, error);
    }

    bool write(const Content &file, QString *error) override
    {
        // Content with a path is copied straight from that file; content held in memory is first
        // written into the staging folder under its own name, since mcopy copies from files.
        QString source = file.path;
        if (source.isEmpty()) {
            source = m_staging.filePath(file.name);
            QFile f(source);
            if (!f.open(QIODevice::WriteOnly) || f.write(file.data) != file.data.size()) {
                *error = QStringLiteral("cannot write %1").arg(source);
                return false;
            }
        }
        return run_tool(QStringLiteral("mcopy"), {"-i", drive(), source, "::" + FOLDER + file.name}, error);
    }

    // mtools writes one file at a time.
    bool write_in_turn(const Content &a, const Content &b, std::uint64_t, std::uint64_t, QString *error) override
    {
        // The run sizes are ignored: b is copied only after a is whole, so each file gets its
        // clusters in turn.
        return write(a, error) && write(b, error);
    }

    bool remove(const QString &name, QString *error) override
    {
        return run_tool(QStringLiteral("mdel"), {"-i", drive(), "::" + FOLDER + name}, error);
    }

    // Reads the FAT32 tables back from the image and takes the extents from the cluster chain of
    // the file's directory entry, so `bytes` is not needed.
    bool extents(const QString &name, const QByteArray &, std::vector<Extent> *out, QString *error) override
    {
        FatVolume v;
        if (!read_fat32(m_path, &v, error))
            return false;
        const FatEntry *e = v.find(FOLDER + name);
        if (!e) {
            *error = QStringLiteral("%1 is not on the card after mcopy").arg(name);
            return false;
        }
        *out = v.extents(*e);
        return true;
    }

    QJsonObject describe() const override
    {
        return {{"file_system", "fat32"}, {"partition_at", double(m_partition_at)}, {"cluster_size", 32768}};
    }

private:
    // mtools' image@@offset form: the file system starts m_partition_at bytes into the image.
    QString drive() const { return QStringLiteral("%1@@%2").arg(m_path).arg(m_partition_at); }

    QString m_path;
    std::uint64_t m_partition_at;
    QTemporaryDir m_staging;
};

}  // namespace

std::unique_ptr<WorldVolume> fat32_volume(const QString &path, std::uint64_t partition_at)
{
    return std::make_unique<Fat32Volume>(path, partition_at);
}

}  // namespace card
