#include "scan/byte_source.h"

#include "drives/device_open.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t> bytes_read{0};

// Reads until `len` bytes came, the source ends or an attempt fails.
std::uint64_t read_fully(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len,
                         bool *failed)
{
    std::uint64_t got = 0;
    *failed = false;
    while (got < len) {
        const std::int64_t n = source.read_once(pos + got, buf + got, len - got);
        if (!source.last_read_held())
            bytes_read.fetch_add(n > 0 ? std::uint64_t(n) : 0, std::memory_order_relaxed);
        if (n < 0) {
            *failed = true;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::uint64_t>(n);
    }
    return got;
}

}  // namespace

namespace {

// read_source over a stretch that holds no known unreadable area.
ReadOutcome read_unknown(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len,
                         std::uint64_t end)
{
    ReadOutcome outcome{len, 0};
    const std::uint64_t expected = pos >= end ? 0 : std::min(len, end - pos);

    bool failed = false;
    std::uint64_t got = read_fully(source, pos, buf, len, &failed);
    if (got >= expected) {
        std::memset(buf + got, 0, len - got);
        return outcome;
    }

    // Short of what should be there: go on unit by unit from the first unit
    // boundary at or below the point where the read stopped, so one bad
    // sector costs 32 KiB, not the whole request.
    std::uint64_t at = (pos + got) / UNIT * UNIT;
    at = std::max(at, pos);
    while (at < pos + expected) {
        const std::uint64_t unit_end = std::min((at / UNIT + 1) * UNIT, pos + expected);
        const std::uint64_t want = unit_end - at;
        unsigned char *dst = buf + (at - pos);
        const std::uint64_t n = read_fully(source, at, dst, want, &failed);
        if (n < want) {
            std::memset(dst + n, 0, want - n);
            outcome.unreadable += want - n;
            UnreadableMap *known = source.known_unreadable();
            if (known && !source.gone())
                known->add(at + n, want - n);
        }
        at = unit_end;
    }
    std::memset(buf + expected, 0, len - expected);
    return outcome;
}

}  // namespace

ReadOutcome read_source(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len,
                        std::uint64_t end)
{
    const UnreadableMap *known = source.known_unreadable();
    const std::uint64_t stop = pos + (pos >= end ? 0 : std::min(len, end - pos));
    CardArea bad;
    if (!known || !known->first_in(pos, stop, &bad))
        return read_unknown(source, pos, buf, len, end);

    // The known areas are zeros and counted; the stretches between them are read.
    ReadOutcome outcome{len, 0};
    std::uint64_t at = pos;
    while (at < stop) {
        if (!known->first_in(at, stop, &bad)) {
            outcome.unreadable += read_unknown(source, at, buf + (at - pos), len - (at - pos), end).unreadable;
            return outcome;
        }
        const std::uint64_t bad_from = std::max(bad.at, at);
        const std::uint64_t bad_to = std::min(bad.at + bad.length, stop);
        if (bad_from > at)
            outcome.unreadable += read_unknown(source, at, buf + (at - pos), bad_from - at, end).unreadable;
        std::memset(buf + (bad_from - pos), 0, bad_to - bad_from);
        outcome.unreadable += bad_to - bad_from;
        at = bad_to;
    }
    std::memset(buf + (stop - pos), 0, len - (stop - pos));
    return outcome;
}

ReadOutcome SkippingReader::read(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len,
                                 std::uint64_t end)
{
    ReadOutcome outcome{len, 0};
    const std::uint64_t stop = pos + (pos >= end ? 0 : std::min(len, end - pos));
    auto lost = [&](std::uint64_t from, std::uint64_t to) {
        to = std::min(to, stop);
        if (to <= from)
            return;
        std::memset(buf + (from - pos), 0, to - from);
        outcome.unreadable += to - from;
        m_unreadable.add(from, to - from);
    };
    auto unit_end = [&](std::uint64_t at) { return std::min((at / UNIT + 1) * UNIT, stop); };
    // One unit alone; false when it fell short, its bytes from where it stopped lost.
    auto unit = [&](std::uint64_t at) {
        bool failed = false;
        const std::uint64_t want = unit_end(at) - at;
        const std::uint64_t n = read_fully(source, at, buf + (at - pos), want, &failed);
        if (n == want)
            return true;
        lost(at + n, at + want);
        return false;
    };

    std::uint64_t at = pos;
    bool skipping = m_in_bad && m_bad_end == pos;
    std::uint64_t bad_end = pos;  // below it all is read or lost; the skip goes on from here
    if (!skipping) {
        m_gap = 0;
        bool failed = false;
        const std::uint64_t got = read_fully(source, pos, buf, len, &failed);
        if (got >= stop - pos) {
            std::memset(buf + got, 0, len - got);
            m_in_bad = false;
            return outcome;
        }
        at = std::max(pos, (pos + got) / UNIT * UNIT);
    }
    while (at < stop && !source.gone()) {
        if (!skipping) {
            // The unit where a read stopped: perhaps only part of it is bad.
            if (unit(at)) {
                at = unit_end(at);
                bool failed = false;
                at += read_fully(source, at, buf + (at - pos), stop - at, &failed);
                if (at < stop)
                    at = at / UNIT * UNIT;
                continue;
            }
            skipping = true;
            bad_end = unit_end(at);
            m_gap = 0;
            at = bad_end;
            continue;
        }
        // Probe the unit after the gap (the chunk's last unit at most).
        const std::uint64_t last_unit = (stop - 1) / UNIT * UNIT;
        const std::uint64_t probe = std::min(bad_end + m_gap * UNIT, std::max(last_unit, bad_end));
        if (!unit(probe)) {
            lost(bad_end, probe);
            bad_end = unit_end(probe);
            m_gap = m_gap == 0 ? 1 : std::min(m_gap * 2, SKIP_MOST / UNIT);
            at = bad_end;
            continue;
        }
        // Read again: the area ends between bad_end and the probe. Walk back
        // to its last unit; the units on the way are read.
        std::uint64_t back = probe;
        while (back > bad_end) {
            const std::uint64_t before = back - UNIT;
            bool failed = false;
            const std::uint64_t n = read_fully(source, before, buf + (before - pos), UNIT, &failed);
            if (n < UNIT) {
                lost(bad_end, before);
                lost(before + n, back);
                break;
            }
            back = before;
        }
        skipping = false;
        m_gap = 0;
        at = unit_end(probe);
        if (at < stop) {
            bool failed = false;
            at += read_fully(source, at, buf + (at - pos), stop - at, &failed);
            if (at < stop)
                at = at / UNIT * UNIT;
        }
    }
    m_in_bad = skipping;
    m_bad_end = stop;
    std::memset(buf + (stop - pos), 0, len - (stop - pos));
    return outcome;
}

UnreadableMap scan_unreadable;

void UnreadableMap::add(std::uint64_t at, std::uint64_t length)
{
    if (length == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Areas come mostly in order: join with the last when they touch.
    auto it = std::lower_bound(m_areas.begin(), m_areas.end(), at,
                               [](const CardArea &a, std::uint64_t p) { return a.at + a.length < p; });
    std::uint64_t from = at, to = at + length;
    auto last = it;
    while (last != m_areas.end() && last->at <= to) {
        from = std::min(from, last->at);
        to = std::max(to, last->at + last->length);
        ++last;
    }
    it = m_areas.erase(it, last);
    m_areas.insert(it, CardArea{from, to - from});
}

void UnreadableMap::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_areas.clear();
}

void UnreadableMap::assign(const std::vector<CardArea> &areas)
{
    clear();
    for (const CardArea &a : areas)
        add(a.at, a.length);
}

void UnreadableMap::remove_from(std::uint64_t pos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_areas.empty() && m_areas.back().at + m_areas.back().length > pos) {
        CardArea &last = m_areas.back();
        if (last.at >= pos)
            m_areas.pop_back();
        else
            last.length = pos - last.at;
    }
}

std::vector<CardArea> UnreadableMap::areas() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_areas;
}

std::uint64_t UnreadableMap::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t sum = 0;
    for (const CardArea &a : m_areas)
        sum += a.length;
    return sum;
}

bool UnreadableMap::first_in(std::uint64_t pos, std::uint64_t end, CardArea *area) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::upper_bound(m_areas.begin(), m_areas.end(), pos,
                                     [](std::uint64_t p, const CardArea &a) { return p < a.at + a.length; });
    if (it == m_areas.end() || it->at >= end)
        return false;
    *area = *it;
    return true;
}

std::uint64_t source_bytes_read()
{
    return bytes_read.load(std::memory_order_relaxed);
}

std::unique_ptr<FileSource> FileSource::open(const QString &path, QString *error)
{
    // The descriptor may be one udisks2 granted, for a card the user may not
    // open directly; it is read-only either way.
    QString why;
    const int fd = open_read_only(path, &why);
    if (fd < 0) {
        if (error)
            *error = why;
        return nullptr;
    }
    std::unique_ptr<FileSource> source(new FileSource);
    if (!source->m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = source->m_file.errorString();
        close(fd);
        return nullptr;
    }
    return source;
}

std::int64_t FileSource::read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len)
{
    for (;;) {
        const ssize_t n = pread(m_file.handle(), buf, len, static_cast<off_t>(pos));
        if (n >= 0 || errno != EINTR) {
            // What a pulled card, a reader gone from the bus or an unmounted
            // file system answers; a bad sector answers EIO.
            m_gone.store(n < 0 && (errno == ENODEV || errno == ENXIO || errno == ENOMEDIUM || errno == ENOTCONN),
                         std::memory_order_relaxed);
            return n;
        }
    }
}

std::int64_t MemorySource::read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len)
{
    if (pos >= m_size)
        return 0;
    const std::uint64_t n = std::min(len, m_size - pos);
    std::memcpy(buf, m_data + pos, n);
    return static_cast<std::int64_t>(n);
}
