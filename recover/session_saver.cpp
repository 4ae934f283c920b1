/*
 * Queues session saves handed over by the scan and writes them on a worker thread, while a second
 * thread syncs the file after appended saves. put adds to the queue, waiting while the queued
 * bytes exceed QUEUED_MOST, and wait blocks until everything is written and synced. All state is
 * shared under m_mutex, and one condition variable, m_changed, wakes every waiter on any change.
 * The first failure reason is kept and makes both put and wait report failure.
 */
#include "recover/session_saver.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

SessionSaver::SessionSaver(const QString &path)
    : m_path(path), m_thread([this] { work(); }), m_sync_thread([this] { sync(); })
{
}

SessionSaver::~SessionSaver()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    // Joins the writer first: it drains the queue, then sets m_written_all, which lets the sync
    // thread finish any last sync and return.
    m_changed.notify_all();
    m_thread.join();
    m_sync_thread.join();
}

bool SessionSaver::put(SessionSave save, qint64 held_ms, QString *error)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The limit is checked before this save is added, so one large save can push the queued
        // bytes past it.
        m_changed.wait(lock, [&] { return m_queued_bytes <= QUEUED_MOST || !m_failed.isEmpty(); });
        if (!m_failed.isEmpty()) {
            *error = m_failed;
            return false;
        }
        // The whole state makes what waits before it needless.
        if (save.fresh) {
            m_queue.clear();
            m_queued_bytes = 0;
        }
        m_queued_bytes += std::size_t(save.body.size());
        m_queued_held_ms += held_ms;
        m_queue.push_back(std::move(save));
    }
    m_changed.notify_all();
    return true;
}

bool SessionSaver::wait(QString *error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
        return (m_queue.empty() && !m_writing && !m_unsynced && !m_syncing) || !m_failed.isEmpty();
    });
    *error = m_failed;
    return m_failed.isEmpty();
}

bool SessionSaver::busy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writing || !m_queue.empty();
}

void SessionSaver::failed(const QString &why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed.isEmpty())
        m_failed = why;
}

void SessionSaver::work()
{
    for (;;) {
        std::vector<SessionSave> saves;
        qint64 held_ms = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // What was handed over is written before the saver closes.
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_closing; });
            // The queue can be empty here only when closing. Setting m_written_all is what
            // releases the sync thread.
            if (m_queue.empty()) {
                m_written_all = true;
                break;
            }
            saves.swap(m_queue);
            held_ms = m_queued_held_ms;
            m_queued_bytes = 0;
            m_queued_held_ms = 0;
            m_writing = true;
        }
        m_changed.notify_all();
        QElapsedTimer took;
        took.start();
        QString why;
        const bool fresh = saves.front().fresh;
        // Used only to report how much the file grew; a fresh save counts from zero.
        const qint64 before = fresh ? 0 : QFileInfo(m_path).size();
        // A new file is synced before it is put in place; appended saves
        // are synced by the other thread.
        const bool written = write_session(m_path, m_chain, saves, &why, false);
        // What a save costs: the scan is held while its state is taken,
        // the rest runs beside it.
        if (written) {
            qint64 unpacked = 0;
            for (const SessionSave &s : saves)
                unpacked += s.body.size();
            qDebug().nospace() << "session saved: " << QFileInfo(m_path).size() - before << " bytes (" << unpacked
                               << " unpacked); the scan held " << held_ms << " ms, written in " << took.elapsed()
                               << " ms; " << saves.size() << (fresh ? " saves, a new file" : " saves appended");
        } else {
            failed(why);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
            // Only appended saves need the other thread's sync.
            if (written && !fresh)
                m_unsynced = true;
        }
        m_changed.notify_all();
    }
    m_changed.notify_all();
}

void SessionSaver::sync()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_unsynced || m_written_all; });
            // Returns only when nothing is left unsynced and the writer is done.
            if (!m_unsynced)
                return;
            // Cleared before syncing, so a write that lands during the sync sets it again and gets
            // a sync of its own.
            m_unsynced = false;
            m_syncing = true;
        }
        QString why;
        if (!sync_session_file(m_path, &why))
            failed(why);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_syncing = false;
        }
        m_changed.notify_all();
    }
}
