// The scan thread: one run reads the source, groups and plans what it
// found, makes the thumbnails in the work folder and signals the end.
#pragma once

#include "rebuild/video_plan.h"
#include "recover/file_facts.h"

#include <QMetaType>
#include <QString>
#include <QThread>
#include <memory>

// A video the scan has planned, for the window to list and preview before
// the scan ends: its facts, and a copy of its plan of its own (the scan's
// table goes on growing meanwhile).
struct FoundVideo {
    VideoFacts facts;
    std::shared_ptr<const VideoPlan> plan;
};
Q_DECLARE_METATYPE(FoundVideo)

class creatimage_aa : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;

    // Thumbnails are for looking at the finds; a run that only recovers
    // goes without them.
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
    // Results as they are found, before the final 20001 that makes the
    // tables the window's to read: photo n measured (its thumbnail abN.png
    // written, when thumbnails are made); video n planned; video n's
    // thumbnail n.png in place, or given up.
    void photoFound(uint n, qulonglong position, qulonglong length, bool walked);
    void videoFound(uint n, const FoundVideo &video);
    void videoThumbnailReady(uint n);
    // A recording the reading pass has read from its start to its moov box,
    // while the pass goes on and long before the plans give it a number:
    // where its file starts and its box ends on the card, and the picture
    // made of it, which becomes its video's n.png when the plan gives the
    // same bytes. Sent during the reading pass and after it, until the
    // recording's video is planned; the picture is the scan's and moves
    // once its video is planned.
    void videoSeen(qulonglong start, qulonglong boxEnd, const QString &picture);

protected:
    void run() override;

private:
    bool m_previews = true;
    QString m_session;
};
