/*
 * Opens the source path and, when it opens, skips the scan's known unreadable areas.
 */
#include "recover/scan_source.h"

#include "drives/drive_table.h"

std::unique_ptr<FileSource> open_scan_source(QString *error)
{
    std::unique_ptr<FileSource> source = FileSource::open(source_path(), error);
    if (source)
        source->skip_known(&scan_unreadable);
    return source;
}
