/*
 * Keeps the bytes of each photo the reading pass finds out of its chunks and has a pool of worker
 * threads measure and thumbnail them while reading goes on. take_chunk copies a new photo's bytes,
 * up to the next find or the keep limit, into a buffer charged against the ceiling and queues it
 * as a job. A photo that runs past its chunk stays open and takes bytes from the next one. Workers
 * run measure_and_thumbnail outside the lock and store the result in m_outcomes. finish queues the
 * photos never handed over, then copies outcomes into photo_list in index order.
 */
#include "scan/photo_work.h"

#include "scan/photo_thumbnails.h"
#include "scan/scan_tables.h"

#include <QThread>
#include <algorithm>
#include <cstring>

PhotoWork::PhotoWork(ByteSource &source, std::uint64_t end, int parallel, PhotoKeepLimits limits)
    : m_source(source), m_end(end), m_limits(limits)
{
    // Clamped to PHOTO_MAX_LENGTH, the most save_photo_thumbnail accepts, so a kept buffer never
    // holds more than a thumbnail can use.
    m_limits.keep_most = std::min(m_limits.keep_most, PHOTO_MAX_LENGTH);
    // Zero or a negative count means idealThreadCount, and at least one worker even when that
    // reports fewer.
    const int workers = parallel > 0 ? parallel : std::max(1, QThread::idealThreadCount());
    for (int k = 0; k < workers; ++k)
        m_workers.emplace_back([this] { work(); });
}

// Workers test the queue and the rest range before m_closing, so any jobs still queued are done
// before the threads end. After finish, m_workers is empty and nothing is joined here.
PhotoWork::~PhotoWork()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_work.notify_all();
    for (std::thread &t : m_workers)
        t.join();
}

// With m_end 100 MiB and a photo 3 MiB before it, this keeps min(8 MiB, 3 MiB) = 3 MiB; at or past
// m_end it keeps nothing.
std::uint64_t PhotoWork::keep_length(std::uint64_t position) const
{
    // No further than a read of the photo would go: past the card's end a
    // read gives zeros where the buffer may hold the zeros of a short chunk.
    return position < m_end ? std::min(m_limits.keep_most, m_end - position) : 0;
}

// One photo may always pass while nothing is charged, even over the ceiling. With a 64 MiB
// ceiling, 60 MiB charged and room 8 MiB, the call waits until workers bring the charge down to 56
// MiB.
PhotoBytes PhotoWork::allocate(std::uint64_t room)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Every charged byte is in a job by now, so the workers give it back.
        m_changed.wait(lock, [&] { return m_charged == 0 || m_charged + room <= m_limits.ceiling; });
        m_charged += room;
        m_peak = std::max(m_peak, m_charged);
    }
    PhotoBytes bytes;
    // Zero room leaves data null; the open photo never gets zero, since its kept end lies past the
    // chunk's end.
    if (room != 0)
        bytes.data.reset(new unsigned char[room]);
    bytes.room = room;
    return bytes;
}

// m_outcomes grows here so that the worker's m_outcomes[index] exists. The charge is read before
// bytes is moved into the job.
void PhotoWork::hand_over(std::uint32_t index, std::uint64_t position, PhotoBytes bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_outcomes.size() <= index)
            m_outcomes.resize(std::size_t(index) + 1);
        const std::uint64_t charge = bytes.room;
        m_jobs.push_back(Job{index, position, std::move(bytes), charge});
    }
    m_work.notify_one();
}

void PhotoWork::take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len,
                           const std::vector<std::uint64_t> &finds)
{
    const std::uint64_t chunk_end = chunk_start + len;
    // The first find in the chunk at or after `from`, else the chunk's end.
    const auto next_find = [&](std::uint64_t from) {
        const auto it = std::lower_bound(finds.begin(), finds.end(), from);
        return it == finds.end() ? chunk_end : std::min(*it, chunk_end);
    };

    // The open photo stops at its keep limit or at the chunk's first find, whichever comes first,
    // and never takes more than its buffer's room. It is photo m_taken - 1 because the loop's
    // increment ran after it was opened.
    if (m_open) {
        const std::uint64_t kept_end = m_open_position + keep_length(m_open_position);
        const std::uint64_t stop = std::max(chunk_start, std::min(kept_end, next_find(chunk_start)));
        const std::uint64_t n = std::min(stop - chunk_start, m_open_bytes.room - m_open_bytes.size);
        std::memcpy(m_open_bytes.data.get() + m_open_bytes.size, buf, n);
        m_open_bytes.size += n;
        if (stop < chunk_end || m_open_bytes.size == m_open_bytes.room) {
            m_open = false;
            hand_over(m_taken - 1, m_open_position, std::move(m_open_bytes));
        }
    }

    const GrowingTable<PhotoInfo> &photos = photo_list;
    for (; m_taken < photo_num; ++m_taken) {
        const std::uint64_t position = photos[m_taken].position;
        // Such a photo gets no kept bytes; its worker reads all of it from the card.
        if (position < chunk_start || position >= chunk_end) {
            hand_over(m_taken, position, PhotoBytes{});  // not in this chunk: read from the card
            continue;
        }
        const std::uint64_t kept_end = position + keep_length(position);
        // Searching from position + 1 skips the photo's own find. A photo 32 KiB into the chunk
        // with the next find at 96 KiB keeps 64 KiB.
        const std::uint64_t stop = std::min(kept_end, next_find(position + 1));
        // Only when no find comes before the chunk's end and the keep limit lies past it; a limit
        // exactly at the chunk's end completes the photo here.
        if (stop == chunk_end && kept_end > chunk_end) {
            // Runs on into the next chunk: room for all it may keep.
            m_open_bytes = allocate(kept_end - position);
            m_open_bytes.size = chunk_end - position;
            std::memcpy(m_open_bytes.data.get(), buf + (position - chunk_start), m_open_bytes.size);
            m_open = true;
            m_open_position = position;
            continue;
        }
        PhotoBytes bytes = allocate(stop - position);
        bytes.size = stop - position;
        std::memcpy(bytes.data.get(), buf + (position - chunk_start), bytes.size);
        hand_over(m_taken, position, std::move(bytes));
    }
}

void PhotoWork::end_of_reading()
{
    // Clearing m_open makes a second call do nothing.
    if (!m_open)
        return;
    m_open = false;
    hand_over(m_taken - 1, m_open_position, std::move(m_open_bytes));
}

void PhotoWork::work()
{
    const GrowingTable<PhotoInfo> &photos = photo_list;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [&] { return !m_jobs.empty() || m_rest < m_rest_end || m_closing; });
            // Queued jobs come before the rest range. A rest job carries no bytes and no charge,
            // so PhotoRead reads the photo from the card.
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            } else if (m_rest < m_rest_end) {
                // The reading pass is over: photo_list stays where it is,
                // and only its lengths are written, by finish().
                job.index = m_rest++;
                job.position = photos[job.index].position;
                job.charge = 0;
            } else {
                return;
            }
        }
        PhotoRead read(m_source, m_end, job.position, std::move(job.bytes));
        const PhotoMeasure measure = measure_and_thumbnail(read, m_thumbnails ? photo_thumbnail_path(job.index) : QString());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Outcome &outcome = m_outcomes[job.index];
            outcome.length = measure.length;
            outcome.walked = measure.walked;
            outcome.done = true;
            // Returning the charge and then notifying m_changed wakes allocate as well as the
            // waits in finish and measured_from.
            m_charged -= job.charge;
        }
        m_changed.notify_all();
    }
}

void PhotoWork::finish(ScanProgress &progress)
{
    // The open photo must be queued first so that it is not also put in the rest range.
    end_of_reading();
    const std::uint32_t count = photo_num;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_outcomes.size() < count)
            m_outcomes.resize(count);
        // Photos from m_taken on were never handed over; m_outcomes is grown first so that their
        // workers can index it.
        m_rest = std::min(m_taken, count);
        m_rest_end = count;
        m_taken = count;
    }
    m_work.notify_all();
    // Waiting photo by photo keeps the codes in table order however the workers finish.
    for (std::uint32_t i = 0; i < count; ++i) {
        Outcome outcome;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_outcomes[i].done; });
            outcome = m_outcomes[i];
        }
        photo_list[i].length = outcome.length;
        photo_list[i].walked = outcome.walked;
        // Photos that report() already sent get no second photo_measured, but their code is still
        // emitted.
        if (!outcome.reported)
            progress.photo_measured(i, photo_list[i].position, outcome.length, outcome.walked);
        progress.code(CODE_PHOTO_THUMB + static_cast<int>(i));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_work.notify_all();
    for (std::thread &t : m_workers)
        t.join();
    // Cleared so that the destructor joins nothing.
    m_workers.clear();
}

// Expects from to be no more than the count of taken photos. The lock is held across the loop;
// each wait releases it until that photo is done.
std::vector<PhotoLength> PhotoWork::measured_from(std::size_t from)
{
    // The photo kept open is still taking bytes from the next chunk.
    const std::size_t count = m_open ? m_taken - 1 : m_taken;
    std::vector<PhotoLength> lengths;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (std::size_t i = from; i < count; ++i) {
        m_changed.wait(lock, [&] { return m_outcomes[i].done; });
        lengths.push_back(PhotoLength{m_outcomes[i].length, m_outcomes[i].walked});
    }
    return lengths;
}

void PhotoWork::resume_after(const std::vector<PhotoLength> &measured)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries are done and unreported, so workers never queue them and report() sends them again;
    // m_taken starts take_chunk at the next photo.
    m_outcomes.assign(measured.size(), Outcome{});
    for (std::size_t i = 0; i < measured.size(); ++i)
        m_outcomes[i] = Outcome{measured[i].length, measured[i].walked, true, false};
    m_taken = std::uint32_t(measured.size());
    m_open = false;
    // Reported again, so that the window lists what the earlier run found.
    m_reported = 0;
}

// Collects under the lock and calls progress outside it. m_reported moves only past the leading
// run of reported photos: with 0 and 1 reported, 2 pending and 3 done, photo 3 is sent now and
// m_reported stays 2.
void PhotoWork::report(ScanProgress &progress)
{
    struct Measured {
        std::uint32_t index;
        std::uint64_t length;
        bool walked;
    };
    std::vector<Measured> measured;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint32_t count = std::uint32_t(m_outcomes.size());
        bool prefix = true;
        for (std::uint32_t i = m_reported; i < count; ++i) {
            Outcome &o = m_outcomes[i];
            if (o.done && !o.reported) {
                o.reported = true;
                measured.push_back({i, o.length, o.walked});
            }
            prefix = prefix && o.reported;
            if (prefix)
                m_reported = i + 1;
        }
    }
    // photo_list's positions are the reading pass's own table: it is not
    // growing while the pass is here.
    for (const Measured &m : measured)
        progress.photo_measured(m.index, photo_list[m.index].position, m.length, m.walked);
}

std::uint64_t PhotoWork::kept_peak() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}
