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
        m_changed.wait(lock, [&] { return !m_has_next && !m_writing; });
        if (!m_failed.isEmpty()) {
            *error = m_failed;
            return false;
        }
        m_next = std::move(save);
        m_next_held_ms = held_ms;
        m_has_next = true;
    }
    m_changed.notify_all();
    return true;
}

bool SessionSaver::wait(QString *error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_has_next && !m_writing; });
    *error = m_failed;
    return m_failed.isEmpty();
}

void SessionSaver::work()
{
    for (;;) {
        SessionSave save;
        qint64 held_ms = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // What was handed over is written before the saver closes.
            m_changed.wait(lock, [&] { return m_has_next || m_closing; });
            if (!m_has_next)
                return;
            save = std::move(m_next);
            held_ms = m_next_held_ms;
            m_has_next = false;
            m_writing = true;
        }
        QElapsedTimer took;
        took.start();
        QString why;
        const bool written = write_session(m_path, save, &why);
        // What a save costs: the scan is held while its state is taken,
        // the rest runs beside it.
        if (written)
            qDebug().nospace() << "session saved: " << QFileInfo(m_path).size() << " bytes (" << save.body.size()
                               << " unpacked); the scan held " << held_ms << " ms, written in " << took.elapsed()
                               << " ms";
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
            if (!written && m_failed.isEmpty())
                m_failed = why;
        }
        m_changed.notify_all();
    }
}
