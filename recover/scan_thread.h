// The scan thread: one run reads the source, groups and plans what it
// found, makes the thumbnails in the work folder and signals the end.
#pragma once

#include <QString>
#include <QThread>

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

protected:
    void run() override;

private:
    bool m_previews = true;
};
