/*
 * Lists the eligible drives one per line, giving the index, the device path, the size in bytes,
 * the file system name and the display text; any argument is a usage error.
 */
#include "cli/commands.h"

#include "drives/drive_table.h"

#include <cstdio>

int drives_command(const QStringList &args)
{
    if (!args.isEmpty())
        return usage_error(QStringLiteral("drives takes no arguments (%1)").arg(args.join(QLatin1Char(' '))));
    // Fills the shared globals disk_list and disk_num rather than locals.
    disk_num = get_disk_list(disk_list);
    if (disk_num == 0)
        std::printf("No eligible drive (the system disk is never listed).\n");
    for (int i = 0; i < disk_num; ++i) {
        // The printed index i is the drive's position in disk_list.
        const DiskInfo &d = disk_list[i];
        std::printf("%d  /dev/%-12s %14llu bytes  %-8s %s\n", i, d.device,
                    static_cast<unsigned long long>(d.total_size), d.fs_name,
                    qPrintable(disk_display_text(d)));
    }
    return EXIT_OK;
}
