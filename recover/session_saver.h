// Writes a scan's session saves on threads of their own: packing, hashing
// and syncing never hold up the reading pass. Saves are written in the
// order they are handed over; those that wait while one is written go out
// together in one write, and a save that starts the file anew makes those
// handed over before it needless. An appended save is in the file (for
// any later run, though not yet on the disk) as soon as it is written; a
// second thread syncs it, so that the next save need not wait for the disk.
#pragma once

#include "recover/scan_session.h"

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class SessionSaver
{
public:
    explicit SessionSaver(const QString &path);
    // Writes and syncs what was handed over, then ends.
    ~SessionSaver();
    SessionSaver(const SessionSaver &) = delete;
    SessionSaver &operator=(const SessionSaver &) = delete;

    // Hands `save` over, `held_ms` being what making it cost the scan. It
    // waits only while more than QUEUED_MOST bytes wait to be written (a
    // disk far slower than the card). False with the reason once a save
    // failed: nothing more is written.
    bool put(SessionSave save, qint64 held_ms, QString *error);
    // Waits until every save handed over is written and synced; false with
    // the reason when one failed.
    bool wait(QString *error);
    // Whether a save is being written or waits to be (not: synced).
    bool busy();

    static constexpr std::size_t QUEUED_MOST = 64u << 20;

private:
    void work();
    void sync();
    void failed(const QString &why);

    QString m_path;
    SessionChain m_chain{SESSION_FORMAT};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SessionSave> m_queue;
    std::size_t m_queued_bytes = 0;
    qint64 m_queued_held_ms = 0;
    bool m_writing = false;
    bool m_unsynced = false, m_syncing = false;
    bool m_closing = false, m_written_all = false;
    QString m_failed;
    std::thread m_thread, m_sync_thread;
};
