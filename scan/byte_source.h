// The one seam through which every reader of the scan source reads it: the
// reading phase, the photo steps, the region analysis, the rebuild, the
// extraction and the drive copy.
#pragma once

#include <QFile>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

constexpr std::uint64_t UNIT = 32768;  // the card's 32 KiB grid

struct CardArea {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
};

// Where a source could not be read, in order, touching areas joined. Shared
// by the threads that read one source: the reading pass adds to it while
// the photo workers read.
class UnreadableMap
{
public:
    void add(std::uint64_t at, std::uint64_t length);
    void clear();
    void assign(const std::vector<CardArea> &areas);
    // Forgets what lies at or past `pos`.
    void remove_from(std::uint64_t pos);
    std::vector<CardArea> areas() const;
    std::uint64_t bytes() const;
    // The first area that ends past `pos` and starts before `end`; false when none does.
    bool first_in(std::uint64_t pos, std::uint64_t end, CardArea *area) const;

private:
    mutable std::mutex m_mutex;
    std::vector<CardArea> m_areas;
};

// The scan source's: what the last scan could not read, or its session
// says it could not. Reads of the scan source do not try these again.
extern UnreadableMap scan_unreadable;

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // One attempt to read up to `len` bytes at absolute position `pos`.
    // Returns the number of bytes delivered (0 at the end), or -1 on an error.
    virtual std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) = 0;
    // Whether the last failed read said the source itself is gone (a card
    // pulled, its reader off the bus), not that some sectors are bad.
    virtual bool gone() const { return false; }
    // Whether the last read_once came from bytes held in memory, not from
    // the source: those are not counted as read (source_bytes_read).
    virtual bool last_read_held() const { return false; }

    // Areas read_source takes as unreadable without trying them (a failing
    // card may take seconds for each failed read), and adds what it could
    // not read to.
    void skip_known(UnreadableMap *known) { m_known = known; }
    UnreadableMap *known_unreadable() const { return m_known; }

private:
    UnreadableMap *m_known = nullptr;
};

// What a read_source call brought back.
struct ReadOutcome {
    std::uint64_t delivered;   // bytes placed in the buffer (good ones and zeroed unreadable ones)
    std::uint64_t unreadable;  // bytes that could not be read and stand as zeros
};

// Reads `len` bytes at `pos`, of which the part below `end` is expected to
// exist. A read that fails or falls short before `end` is retried in 32 KiB
// units; a unit that still fails is zero-filled and counted as unreadable.
// Bytes at or past `end` that the source does not deliver are zero-filled
// and not counted. The whole `len` bytes of `buf` are always defined.
ReadOutcome read_source(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len,
                        std::uint64_t end);

// The reading pass's reads: like read_source, but a failed unit is not
// followed by its neighbours one by one. As disk-rescue tools do, it tries
// units further and further ahead (a gap that doubles up to SKIP_MOST),
// then walks back from the first unit that reads to the unit where the
// area ends, so every unit outside a bad area is read and an area costs a
// few failed reads, not one per unit. What it could not read goes to
// `unreadable` as well. Calls come in order, each at the end of the last;
// a skip runs on into the next call.
class SkippingReader
{
public:
    static constexpr std::uint64_t SKIP_MOST = 256 * UNIT;
    explicit SkippingReader(UnreadableMap &unreadable) : m_unreadable(unreadable) {}
    ReadOutcome read(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len, std::uint64_t end);

private:
    UnreadableMap &m_unreadable;
    bool m_in_bad = false;     // the last call ended inside a bad area
    std::uint64_t m_bad_end = 0;
    std::uint64_t m_gap = 0;   // units left untried before the next probe
};

// Bytes the sources have delivered to read_source since the program
// started, retries included, but for those held in memory: what the benchmarks and the tests of the
// reading budget compare with the card's size. Safe from any thread.
std::uint64_t source_bytes_read();

// A file or block device opened read-only through QFile; nothing can ever
// write through it. Reads go to absolute offsets (pread), because Qt treats a
// block device as sequential and would refuse to seek on it.
class FileSource : public ByteSource
{
public:
    // Null with the reason (for example "Permission denied") when the path
    // cannot be opened.
    static std::unique_ptr<FileSource> open(const QString &path, QString *error);
    std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override;
    bool gone() const override { return m_gone.load(std::memory_order_relaxed); }

private:
    FileSource() = default;
    QFile m_file;
    // Read by the reading pass while photo workers read the same source.
    std::atomic<bool> m_gone{false};
};

// A source held in memory, for tests and fuzzing.
class MemorySource : public ByteSource
{
public:
    MemorySource(const unsigned char *data, std::uint64_t size) : m_data(data), m_size(size) {}
    std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override;

private:
    const unsigned char *m_data;
    std::uint64_t m_size;
};
