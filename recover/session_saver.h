// Writes a scan's session saves on a thread of its own: packing, hashing
// and syncing a large card's state then never holds up the reading pass.
// One save is written at a time: a save handed over while the last is
// still being written waits for it, so that the file on disk is never more
// than one save behind the scan.
#pragma once

#include "recover/scan_session.h"

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

class SessionSaver
{
public:
    explicit SessionSaver(const QString &path);
    // Waits for the save being written.
    ~SessionSaver();
    SessionSaver(const SessionSaver &) = delete;
    SessionSaver &operator=(const SessionSaver &) = delete;

    // Hands `save` over, `held_ms` being what making it cost the scan; waits
    // for the save being written. False with the reason once a save failed:
    // nothing more is written.
    bool put(SessionSave save, qint64 held_ms, QString *error);
    // Waits until every save handed over is written or dropped for a newer
    // one; false with the reason when one failed.
    bool wait(QString *error);

private:
    void work();

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    SessionSave m_next;
    qint64 m_next_held_ms = 0;
    bool m_has_next = false;
    bool m_writing = false;
    bool m_closing = false;
    QString m_failed;
    std::thread m_thread;
};
