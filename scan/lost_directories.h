// Directory clusters told by their structure in the bytes the reading pass
// reads anyway, wherever they lie on the card: a folder deleted with its
// files, or one a quick format left in the data area. A FAT subdirectory
// starts with its "." and ".." entries; an exFAT directory with a file
// entry set whose checksum holds. From there the run of sectors that read
// as directory slots is kept, up to the end marker. No byte is read for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct LostRun {
    bool exfat = false;
    std::uint64_t at = 0;              // card byte of its first sector
    std::vector<unsigned char> bytes;  // whole sectors
};

class LostDirectories
{
public:
    // Bytes kept in all, and in one run (a FAT directory holds at most
    // 65,536 slots of 32 bytes): far beyond any camera's folders.
    static constexpr std::size_t KEPT_MOST = 16u * 1024 * 1024;
    static constexpr std::size_t RUN_MOST = 2u * 1024 * 1024;

    // `len` bytes of the card from `at`, a multiple of 512; chunks come in
    // order, each following the last.
    void feed(const unsigned char *buf, std::uint64_t at, std::size_t len);
    // Ends a run still open at the card's end.
    void finish();

    const std::vector<LostRun> &runs() const { return m_runs; }
    // Runs left out, or cut, at the ceilings.
    std::uint32_t dropped() const { return m_dropped; }
    // Whether the last run may go on in the next chunk.
    bool open() const { return m_open; }
    void clear();
    // Takes back what an earlier pass over the chunks before this one kept.
    void restore(std::vector<LostRun> runs, bool open, std::uint32_t dropped);

private:
    void close_run();

    std::vector<LostRun> m_runs;
    bool m_open = false;
    std::size_t m_kept = 0;
    std::uint32_t m_dropped = 0;
};
