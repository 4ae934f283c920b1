/*
 * Builds the drive table from sysfs, mountinfo and the swap list. get_disk_list clears the table,
 * works out the system disks and mount points, then walks the block devices in natural name order.
 * Each device is kept only if is_candidate_volume accepts it and fill_disk_record can measure and
 * describe it, until all DISK_SLOTS are filled.
 */
#include "drives/volume_enumeration.h"

#include "drives/device_size.h"
#include "drives/natural_order.h"
#include "drives/system_disks.h"
#include "drives/volume_probe.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/statvfs.h>

namespace {

// These are matched against the parent disk's name, so partitions of these devices are excluded
// too.
const char *const VIRTUAL_PREFIXES[] = {"ram", "zram", "dm-", "md", "sr"};

// Copies at most size - 1 bytes and the terminating zero, without cutting
// a UTF-8 sequence in two.
void copy_text(char *field, size_t size, const QByteArray &text)
{
    // At most size - 1 bytes are kept, which leaves room for the terminator.
    size_t len = std::min(static_cast<size_t>(text.size()), size - 1);
    if (len < static_cast<size_t>(text.size())) {
        // text[len] is the first byte left out. If it is a continuation byte (10xxxxxx), its
        // sequence began inside the kept part, so len backs off to the sequence's lead byte, which
        // is dropped as well. For example, with a 32-byte field and a continuation byte at 31, len
        // goes from 31 to 30 or lower.
        while (len > 0 && (static_cast<unsigned char>(text[static_cast<int>(len)]) & 0xC0) == 0x80)
            --len;
    }
    // Clearing the whole field first guarantees the terminator and no leftover bytes.
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), len);
}

// "%0.2f GB " of what is free on the file system mounted there; empty when
// none is, so that the list does not show an unmounted card as full.
QByteArray free_text(const QString &mount_point)
{
    struct statvfs st{};
    if (mount_point.isEmpty() || statvfs(QFile::encodeName(mount_point).constData(), &st) != 0)
        return QByteArray();
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    return gigabyte_text(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize).toLatin1();
}

} // namespace

bool is_candidate_volume(const BlockTree &tree, const BlockDevice &device, const QSet<QString> &system_disks)
{
    // Devices with no sectors, disks that hold the running system, and hidden devices are never
    // offered.
    if (device.sectors == 0 || system_disks.contains(device.disk) || tree.is_hidden(device))
        return false;
    for (const char *prefix : VIRTUAL_PREFIXES) {
        if (device.disk.startsWith(QLatin1String(prefix)))
            return false;
    }
    // A loop device counts only while a file backs it; an unbound one has nothing to read.
    if (device.disk.startsWith(QLatin1String("loop"))) {
        if (tree.loop_backing_file(device).isEmpty())
            return false;
    } else if (tree.is_virtual_path(device)) {
        return false;  // nbd, nullb and the like
    }
    // A whole disk appears only when it has no partitions, so a partitioned card lists its
    // partitions instead of the disk.
    return device.partition || !tree.has_partitions(device);
}

bool fill_disk_record(DiskInfo *record, const BlockDevice &device, const QHash<QString, QString> &mount_points,
                      const BlockTree &tree, const PlatformPaths &paths)
{
    const QByteArray name = QFile::encodeName(device.name);
    // The name must fit with its terminator, so a 32-byte field takes names of at most 31 bytes.
    if (static_cast<size_t>(name.size()) >= sizeof record->device)
        return false;  // a cut name would open another device
    // This guards the multiplication by 512 below against overflow.
    if (device.sectors > std::numeric_limits<std::uint64_t>::max() / 512)
        return false;

    // The device itself knows its size to the byte; sysfs counts 512-byte units.
    const QString dev_path = QDir(paths.dev).filePath(device.name);
    // The size is first taken from sysfs and is replaced by the device's own byte size only when
    // the node is a block device and the query succeeds.
    std::uint64_t size = device.sectors * 512;
    if (is_block_device(dev_path)) {
        std::uint64_t asked = 0;
        QString error;
        if (source_byte_size(dev_path, &asked, &error))
            size = asked;
    }
    if (size == 0)
        return false;

    const VolumeProbe probe = probe_volume(dev_path);
    // Every false return above comes before this point, so a rejected device leaves its slot
    // untouched.
    std::memset(record, 0, sizeof *record);
    copy_text(record->device, sizeof record->device, name);
    copy_text(record->volume_name, sizeof record->volume_name, probe.label);
    copy_text(record->fs_name, sizeof record->fs_name, probe.type);
    copy_text(record->free_text, sizeof record->free_text, free_text(mount_points.value(device.name)));
    copy_text(record->total_text, sizeof record->total_text, gigabyte_text(size).toLatin1());
    record->total_size = size;
    record->sector_size = tree.logical_block_size(device);
    return true;
}

int get_disk_list(DiskInfo *table, const PlatformPaths &paths)
{
    // The table is cleared before filling, so slots past the returned count are all zero.
    std::memset(table, 0, sizeof(DiskInfo) * DISK_SLOTS);

    const BlockTree tree(paths.sysfs);
    const std::vector<MountEntry> mounts = read_mountinfo(paths.mountinfo);
    const QSet<QString> system = system_disks(tree, mounts, read_swaps(paths.swaps), paths.dev);
    const QHash<QString, QString> points = mount_points(tree, mounts, paths.dev);

    std::vector<const BlockDevice *> devices;
    for (const BlockDevice &device : tree.devices())
        devices.push_back(&device);
    std::sort(devices.begin(), devices.end(),
              [](const BlockDevice *a, const BlockDevice *b) { return natural_less(a->name, b->name); });

    int count = 0;
    for (const BlockDevice *device : devices) {
        // Devices past the 26th eligible one are dropped.
        if (count == DISK_SLOTS)
            break;
        // count rises only on success, so a device that fails to fill leaves its zeroed slot for
        // the next candidate.
        if (is_candidate_volume(tree, *device, system) && fill_disk_record(&table[count], *device, points, tree, paths))
            ++count;
    }
    return count;
}
