/*
 * Stands in for a card and for the pass's checkpoints at once: the read at `m_at` blocks until
 * `chunk_done` has reported offset `m_at`, clears `scan_flag`, then returns the bytes.
 */
#include "support/cancelling_source.h"

#include "scan/scan_tables.h"

#include <QElapsedTimer>
#include <QThread>

CancellingSource::CancellingSource(const QByteArray &card, std::uint64_t cancel_at)
    : MemorySource(reinterpret_cast<const unsigned char *>(card.constData()), std::uint64_t(card.size())),
      m_at(cancel_at)
{
}

std::int64_t CancellingSource::read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len)
{
    // If no report comes, `wait_for` gives up after 10 s and the cancel follows anyway.
    if (pos == m_at) {
        wait_for(m_told);
        scan_flag = 0;
    }
    return MemorySource::read_once(pos, buf, len);
}

void CancellingSource::chunk_done(std::uint64_t offset, const CardMapBuilder &, const LostDirectories &,
                                  const PartitionTable &, const BootCopies &, bool)
{
    if (offset == m_at)
        m_told = true;
}

bool wait_for(const std::atomic<bool> &flag)
{
    QElapsedTimer clock;
    clock.start();
    // Polls once a millisecond instead of blocking on a condition.
    while (!flag && clock.elapsed() < 10000)
        QThread::msleep(1);
    return flag;
}
