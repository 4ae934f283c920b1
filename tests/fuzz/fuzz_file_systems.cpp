// The file-system reader over an arbitrary card: boot sectors and their
// backups, FATs, directories reached from the root and directory runs told
// by their structure. Whatever the bytes, it reads only within the card
// and its budget, and every name it gives is one a file system allows.
#include "scan/directory_entries.h"
#include "scan/found_names.h"
#include "scan/found_names_reader.h"
#include "scan/lost_directories.h"
#include "scan/partition_table.h"

#include <cstdlib>

namespace {

class Bounded : public MemorySource
{
public:
    using MemorySource::MemorySource;
    std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override
    {
        read += len;
        return MemorySource::read_once(pos, buf, len);
    }
    std::uint64_t read = 0;
};

void check_names(const DirectoryListing &listing, std::size_t size)
{
    for (const DirEntry &e : listing.entries) {
        if (e.name.isEmpty() || e.name.size() > 255 || e.offset >= size || e.name.contains(QLatin1Char('/')))
            std::abort();
        if (e.written.known && !e.written.moment().isValid())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    check_names(read_fat_directory(data, size, true), size);
    check_names(read_fat_directory(data, size, false), size);
    check_names(read_exfat_directory(data, size), size);

    // The card: its partition table, its volumes and its lost folders.
    const std::uint64_t budget = 4 * std::uint64_t(size) + 65536;
    Bounded source(data, size);
    LostDirectories lost;
    lost.feed(data, 0, size / 512 * 512);
    lost.finish();
    read_found_names(source, size, read_partition_table(data, size, size), lost, {}, budget);
    if (source.read > budget || card_names.bytes_read > budget)
        std::abort();
    for (const NamedEntry &e : card_names.entries) {
        if (e.name.isEmpty() || e.name.contains(QLatin1Char('/')) || e.name == QLatin1String("..")
            || e.name == QLatin1String("."))
            std::abort();
        for (const CardExtent &x : e.extents)
            if (x.length > e.size)
                std::abort();
    }
    return 0;
}
