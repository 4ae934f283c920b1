/*
 * Holds the drive table, the selection and the image path as globals, and derives the scan source
 * from them. A select_disk below disk_num picks a row of disk_list. Any other non-negative value
 * picks the image. -1 picks nothing.
 */
#include "drives/drive_table.h"

#include "drives/device_size.h"

#include <QByteArray>

DiskInfo disk_list[DISK_SLOTS];
int disk_num = 0;
int select_disk = -1;
QString image_path;
std::uint64_t image_size = 0;

QString disk_display_text(const DiskInfo &disk)
{
    // Gives for example "label (sdb1:)    ", to which the size text is appended.
    const QString head = QString::fromLocal8Bit(disk.volume_name) + QStringLiteral(" (")
                         + QString::fromLocal8Bit(disk.device) + QStringLiteral(":)    ");
    // Free space is a file system's, known only where one is mounted.
    if (disk.free_text[0] == '\0')
        return head + QString::fromLatin1(disk.total_text) + QStringLiteral("(not mounted)");
    return head + QString::fromLatin1(disk.free_text) + QStringLiteral(" free of ") + QString::fromLatin1(disk.total_text);
}

QString gigabyte_text(std::uint64_t bytes)
{
    // The count is in GiB: 16012804096 bytes / 2^30 ≈ 14.913, printed as "14.91 GB ".
    const long double gb = static_cast<long double>(bytes) / (1024.0L * 1024.0L * 1024.0L);
    return QString::asprintf("%0.2f GB ", static_cast<double>(gb));
}

QString source_path()
{
    if (select_disk < 0)
        return QString();
    if (select_disk < disk_num)
        return QStringLiteral("/dev/") + QString::fromLocal8Bit(disk_list[select_disk].device);
    // Any select_disk at or above disk_num means the image.
    return image_path;
}

bool refresh_source_size(QString *error)
{
    const QString path = source_path();
    std::uint64_t size = 0;
    if (path.isEmpty() || !source_byte_size(path, &size, error))
        return false;
    // The same branch as source_path, so the new size lands in the record whose path was just
    // measured.
    if (select_disk < disk_num) {
        DiskInfo &disk = disk_list[select_disk];
        disk.total_size = size;
        // The shown total is rewritten too, so the list's text matches the new size; qstrncpy
        // stops at the field's length and terminates it.
        qstrncpy(disk.total_text, gigabyte_text(size).toLatin1().constData(), sizeof disk.total_text);
    } else {
        image_size = size;
    }
    return true;
}

std::uint64_t source_size()
{
    if (select_disk < 0)
        return 0;
    if (select_disk < disk_num)
        return disk_list[select_disk].total_size;
    return image_size;
}
