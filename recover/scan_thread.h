// The scan thread: one run reads the source, groups and rebuilds what it
// found into the work folder, makes the thumbnails and signals the end.
#pragma once

#include <QString>
#include <QThread>

class creatimage_aa : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;

    // Work copies and thumbnails are for looking at the finds; a run that
    // only recovers goes without them and reads the card once less.
    void setMakePreviews(bool make) { m_previews = make; }
    // Keeps the scan's state in `path` as it goes (recover/scan_session.h):
    // a session of this source cut short goes on from where it stopped, a
    // finished one gives its results reading only the sectors that
    // identify the card. Empty: no session.
    void setSession(const QString &path) { m_session = path; }

signals:
    void UpdateSignal(qulonglong bytes_read);
    void UpdateSignal_num(int code);
    // What the scan has found so far: during the reading pass the recordings
    // whose moov box has been read, after it the videos grouped.
    void foundSoFar(uint videos, uint photos);
    // The source could not be opened; the scan ends without any other signal.
    void sourceFailed(const QString &reason);
    // The session file was refused (why, in words); the scan ends without
    // any other signal and the file is left as it was.
    void sessionRefused(const QString &reason);
    // The session file could not be written; the scan goes on without it.
    void sessionNotSaved(const QString &reason);
    // How the run began: from a session's reading pass at `offset`
    // (`finished`: from a finished session, nothing read but the card's
    // identity). Not sent without a session to go on from.
    void sessionResumed(qulonglong offset, bool finished);
    // The source stopped answering during the reading pass, which had read
    // the card up to `offset`; the scan ends without any other signal.
    void sourceStopped(qulonglong offset);

protected:
    void run() override;

private:
    bool m_previews = true;
    QString m_session;
};
