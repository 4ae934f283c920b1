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

signals:
    void UpdateSignal(qulonglong bytes_read);
    void UpdateSignal_num(int code);
    // What the scan has found so far: during the reading pass the recordings
    // whose moov box has been read, after it the videos grouped.
    void foundSoFar(uint videos, uint photos);
    // The source could not be opened; the scan ends without any other signal.
    void sourceFailed(const QString &reason);
    // Results as they are found, before the final 20001 that makes the
    // tables the window's to read: photo n measured (its thumbnail abN.png
    // written, when thumbnails are made); video n planned; video n's
    // thumbnail n.png in place, or given up.
    void photoFound(uint n, qulonglong position, qulonglong length, bool walked);
    void videoFound(uint n, const FoundVideo &video);
    void videoThumbnailReady(uint n);

protected:
    void run() override;

private:
    bool m_previews = true;
};
