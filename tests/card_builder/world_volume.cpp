/*
 * Shared helpers and the volume with its own allocator, for the card world. run_tool and
 * write_partition_table drive the external tools that the FAT32 and exFAT volumes depend on.
 * PlainVolume keeps a cluster bitmap and per-file extent lists in memory and writes straight into
 * the image, so its extents need no reading back. draw_volume picks one of the three kinds from
 * the world's random stream and returns null with a reason when FAT32 or exFAT cannot be made
 * here.
 */
#include "card_builder/world_volume.h"

#include "card_builder/fat32_card.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <map>

namespace card {

// Output and errors are merged, so a failure's message comes back whole. The input is written and
// the channel closed before waiting, so a tool reading standard input, such as sfdisk, sees its
// end. A program not found is still started by its bare name, and waitForStarted reports the
// failure.
bool run_tool(const QString &program, const QStringList &args, QString *error, const QByteArray &input)
{
    QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // mtools checks a volume's geometry against the drive's; an image has none.
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(path.isEmpty() ? program : path, args);
    if (!p.waitForStarted()) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, p.errorString());
        return false;
    }
    p.write(input);
    p.closeWriteChannel();
    // Each tool gets two minutes; one that is still running is killed and reported.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        *error = QStringLiteral("%1 did not finish in time").arg(program);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3")
                     .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

// An empty path means the content is held in `data`; a file that cannot be opened gives an empty
// array.
QByteArray content_bytes_of(const Content &c)
{
    if (c.path.isEmpty())
        return c.data;
    QFile f(c.path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The script counts in sectors: a partition at 1 MiB becomes "start=2048, type=c". --no-reread and
// --no-tell-kernel keep sfdisk from asking the kernel to re-read the image.
bool write_partition_table(const QString &image, std::uint64_t partition_at, const char *type, QString *error)
{
    return run_tool(QStringLiteral("sfdisk"), {"--no-reread", "--no-tell-kernel", "-q", image}, error,
                    QStringLiteral("label: dos\nstart=%1, type=%2\n").arg(partition_at / 512).arg(QLatin1String(type)).toLatin1());
}

namespace {

// A camera's own allocator on a card without a file system it keeps
// tables for: clusters handed out first-fit (holes refilled first) or
// next-fit (on from the last one given out, round the card).
class PlainVolume : public WorldVolume
{
public:
    // m_used holds one entry per whole cluster after data_start: 64 MiB with data at 1 MiB and 64
    // KiB clusters gives 1008, and a partial cluster at the end is dropped.
    PlainVolume(const QString &path, std::uint64_t size, std::uint64_t data_start, std::uint64_t cluster, bool first_fit)
        : m_path(path), m_size(size), m_data_start(data_start), m_cluster(cluster), m_first_fit(first_fit),
          m_used((size - data_start) / cluster, false)
    {
    }

    bool create(QString *error) override
    {
        QFile::remove(m_path);
        m_image.setFileName(m_path);
        if (!m_image.open(QIODevice::ReadWrite) || !m_image.resize(qint64(m_size))) {
            *error = QStringLiteral("cannot make %1: %2").arg(m_path, m_image.errorString());
            return false;
        }
        return true;
    }

    bool write(const Content &file, QString *error) override { return write_in_turn(file, Content(), 0, 0, error); }

    bool write_in_turn(const Content &a, const Content &b, std::uint64_t run_a, std::uint64_t run_b,
                       QString *error) override
    {
        // A lone file gets an unlimited run, so it is written in a single turn.
        Writing files[2] = {{a.name, content_bytes_of(a), 0, run_a}, {b.name, content_bytes_of(b), 0, run_b}};
        if (b.name.isEmpty())
            files[0].run = ~std::uint64_t(0);
        for (int turn = 0; files[0].done < std::uint64_t(files[0].bytes.size())
                           || files[1].done < std::uint64_t(files[1].bytes.size());
             turn ^= 1) {
            Writing &w = files[turn];
            // Each turn covers at least one cluster. Example with 32 KiB clusters: a run of 16 KiB
            // writes 32 KiB per turn. A run of 100 KiB writes 32, 64 and 96 KiB, and since 96 is
            // still below 100, one more cluster follows, making 128 KiB.
            const std::uint64_t end = std::min<std::uint64_t>(w.bytes.size(), w.done + std::max(w.run, m_cluster));
            while (w.done < end) {
                std::uint64_t cluster = 0;
                if (!allocate(&cluster)) {
                    *error = QStringLiteral("the card is full writing %1").arg(w.name);
                    return false;
                }
                const std::uint64_t n = std::min<std::uint64_t>(m_cluster, std::uint64_t(w.bytes.size()) - w.done);
                const std::uint64_t pos = m_data_start + cluster * m_cluster;
                if (!m_image.seek(qint64(pos)) || m_image.write(w.bytes.constData() + w.done, qint64(n)) != qint64(n)) {
                    *error = QStringLiteral("cannot write %1: %2").arg(m_path, m_image.errorString());
                    return false;
                }
                // A cluster that directly follows the file's last extent lengthens that extent.
                // Otherwise a new extent starts, holding the card offset, the bytes of the file
                // already written, and the length.
                std::vector<Extent> &ex = m_files[w.name].extents;
                if (!ex.empty() && ex.back().card_pos + ex.back().length == pos)
                    ex.back().length += n;
                else
                    ex.push_back({pos, w.done, n});
                // The cluster numbers are kept so that remove() can free them.
                m_files[w.name].clusters.push_back(cluster);
                w.done += n;
            }
        }
        m_image.flush();
        return true;
    }

    // Only the bitmap is cleared; the file's bytes stay in the image.
    bool remove(const QString &name, QString *error) override
    {
        const auto it = m_files.find(name);
        if (it == m_files.end()) {
            *error = QStringLiteral("no file %1 to delete").arg(name);
            return false;
        }
        for (const std::uint64_t c : it->second.clusters)
            m_used[c] = false;
        m_files.erase(it);
        return true;
    }

    // Resets the bitmap, the files and the next-fit cursor but leaves the image alone, so earlier
    // files' bytes remain on the card.
    bool format(QString *) override
    {
        m_used.assign(m_used.size(), false);
        m_files.clear();
        m_next = 0;
        return true;
    }

    bool extents(const QString &name, const QByteArray &, std::vector<Extent> *out, QString *error) override
    {
        const auto it = m_files.find(name);
        if (it == m_files.end()) {
            *error = QStringLiteral("no file %1").arg(name);
            return false;
        }
        *out = it->second.extents;
        return true;
    }

    QJsonObject describe() const override
    {
        return {{"file_system", "plain"},
                {"partition_at", double(m_data_start)},
                {"cluster_size", double(m_cluster)},
                {"allocation", m_first_fit ? "first-fit" : "next-fit"}};
    }

private:
    struct Writing {
        QString name;
        QByteArray bytes;
        std::uint64_t done;
        std::uint64_t run;
    };
    struct Placed {
        std::vector<Extent> extents;
        std::vector<std::uint64_t> clusters;
    };

    // First-fit scans from cluster 0 every time; next-fit starts at m_next and wraps round. With
    // clusters 0 to 2 handed out, 1 freed and m_next at 3, first-fit returns 1 and next-fit
    // returns 3. Returns false only when every cluster is used.
    bool allocate(std::uint64_t *cluster)
    {
        const std::uint64_t n = m_used.size();
        const std::uint64_t from = m_first_fit ? 0 : m_next;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t c = (from + i) % n;
            if (!m_used[c]) {
                m_used[c] = true;
                m_next = (c + 1) % n;
                *cluster = c;
                return true;
            }
        }
        return false;
    }

    QString m_path;
    QFile m_image;
    std::uint64_t m_size, m_data_start, m_cluster;
    bool m_first_fit;
    std::vector<bool> m_used;
    std::uint64_t m_next = 0;
    std::map<QString, Placed> m_files;
};

}  // namespace

std::unique_ptr<WorldVolume> plain_volume(const QString &path, std::uint64_t size, std::uint64_t data_start,
                                          std::uint64_t cluster, bool first_fit)
{
    return std::make_unique<PlainVolume>(path, size, data_start, cluster, first_fit);
}

// Out of ten draws, four give a plain 64 MiB volume, three FAT32 and three exFAT. Every value is
// drawn before the tools are checked, so the random stream advances the same way whether or not
// the volume can be made on this machine.
std::unique_ptr<WorldVolume> draw_volume(WorldRandom &r, const QString &path, QString *skipped)
{
    static const std::uint64_t clusters[] = {32 * KIB, 64 * KIB, 128 * KIB};
    const std::uint64_t kind = r.below(10);
    if (kind < 4) {
        static const std::uint64_t starts[] = {0, 1 * MIB, 4 * MIB};
        const std::uint64_t start = r.pick(starts), cluster = r.pick(clusters);
        return plain_volume(path, 64 * MIB, start, cluster, r.chance(50));
    }
    if (kind < 7) {
        // SD cards come with their partition at 4 MiB or 1 MiB; older
        // formatters put it at sector 63.
        static const std::uint64_t starts[] = {4 * MIB, 1 * MIB, 63 * 512};
        const std::uint64_t start = r.pick(starts);
        if (!mtools_available(true, skipped))
            return nullptr;
        return fat32_volume(path, start);
    }
    static const std::uint64_t starts[] = {4 * MIB, 1 * MIB};
    const std::uint64_t start = r.pick(starts), cluster = r.pick(clusters);
    if (!exfat_available(skipped))
        return nullptr;
    return exfat_volume(path, start, cluster);
}

}  // namespace card
