/*
 * Scans each fed chunk sector by sector for directory heads and keeps the sectors that follow them
 * as runs. A FAT or exFAT head that reads as directory slots opens a run. While m_open is set,
 * each next sector extends the last run until one reads as neither, is a new FAT head, holds the
 * end marker or would pass a ceiling. m_open carries a run across feed calls.
 */
#include "scan/lost_directories.h"

#include "scan/directory_entries.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t SECTOR = 512;

bool fat_head(const unsigned char *s)
{
    // A FAT subdirectory's first two entries: "." and ".." padded to 11 bytes, each with the
    // directory attribute bit 0x10.
    return std::memcmp(s, ".          ", 11) == 0 && (s[11] & 0x10) && std::memcmp(s + 32, "..         ", 11) == 0
           && (s[43] & 0x10);
}

bool exfat_head(const unsigned char *s)
{
    // An exFAT file entry (0x85, in-use bit masked) followed by a stream extension (0xC0), with 2
    // to 18 secondary slots. The set must fit in the sector and match the little-endian checksum
    // in bytes 2 and 3.
    if ((s[0] | 0x80) != 0x85 || (s[32] | 0x80) != 0xC0 || s[1] < 2 || s[1] > 18)
        return false;
    const std::size_t slots = std::size_t(s[1]) + 1;
    return slots * 32 <= SECTOR && exfat_set_checksum(s, slots) == std::uint16_t(s[2] | s[3] << 8);
}

}  // namespace

void LostDirectories::feed(const unsigned char *buf, std::uint64_t at, std::size_t len)
{
    for (std::size_t i = 0; i + SECTOR <= len; i += SECTOR) {
        const unsigned char *s = buf + i;
        if (m_open) {
            LostRun &run = m_runs.back();
            const SectorLook look = run.exfat ? exfat_directory_sector(s) : fat_directory_sector(s);
            // A directory's next cluster may be a new one's head: it starts
            // a run of its own.
            const bool head = run.exfat ? false : fat_head(s);
            // A sector that ends a run falls through, so it may open a new run itself.
            if (look == SectorLook::Neither || head) {
                close_run();
            } else if (run.bytes.size() + SECTOR > RUN_MOST || m_kept + SECTOR > KEPT_MOST) {
                ++m_dropped;
                close_run();
                continue;
            } else {
                run.bytes.insert(run.bytes.end(), s, s + SECTOR);
                m_kept += SECTOR;
                if (look == SectorLook::EntriesToEnd)
                    close_run();
                continue;
            }
        }
        const bool fat = fat_head(s);
        if (!fat && !exfat_head(s))
            continue;
        const SectorLook look = fat ? fat_directory_sector(s) : exfat_directory_sector(s);
        if (look == SectorLook::Neither)
            continue;
        if (m_kept + SECTOR > KEPT_MOST) {
            ++m_dropped;
            continue;
        }
        m_runs.push_back(LostRun{!fat, at + i, std::vector<unsigned char>(s, s + SECTOR)});
        m_kept += SECTOR;
        m_open = look != SectorLook::EntriesToEnd;
    }
}

void LostDirectories::close_run() { m_open = false; }

void LostDirectories::finish() { close_run(); }

void LostDirectories::clear()
{
    std::vector<LostRun>().swap(m_runs);
    m_open = false;
    m_kept = 0;
    m_dropped = 0;
}

void LostDirectories::restore(std::vector<LostRun> runs, bool open, std::uint32_t dropped)
{
    clear();
    m_runs = std::move(runs);
    for (const LostRun &run : m_runs)
        m_kept += run.bytes.size();
    m_open = open && !m_runs.empty();
    m_dropped = dropped;
}
