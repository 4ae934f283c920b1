#include "recover/session_saver.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

SessionSaver::SessionSaver(const QString &path) : m_path(path), m_thread([this] { work(); }) {}

SessionSaver::~SessionSaver()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool SessionSaver::put(SessionSave save, qint64 held_ms, QString *error)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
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
    m_changed.wait(lock, [&] { return (m_queue.empty() && !m_writing) || !m_failed.isEmpty(); });
    *error = m_failed;
    return m_failed.isEmpty();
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
            if (m_queue.empty())
                return;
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
        const qint64 before = saves.front().fresh ? 0 : QFileInfo(m_path).size();
        const bool written = write_session(m_path, m_chain, saves, &why);
        // What a save costs: the scan is held while its state is taken,
        // the rest runs beside it.
        if (written) {
            qint64 unpacked = 0;
            for (const SessionSave &s : saves)
                unpacked += s.body.size();
            qDebug().nospace() << "session saved: " << QFileInfo(m_path).size() - before << " bytes (" << unpacked
                               << " unpacked); the scan held " << held_ms << " ms, written in " << took.elapsed()
                               << " ms; " << saves.size() << (saves.front().fresh ? " saves, a new file" : " saves appended");
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
            if (!written && m_failed.isEmpty())
                m_failed = why;
        }
        m_changed.notify_all();
    }
}
