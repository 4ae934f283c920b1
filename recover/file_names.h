// The names, folders and recording times the card's file systems remember
// for the scan's videos and photos, and what a recovery does with them:
// each written file takes its recording time as its modification time,
// and, when asked, its own name, flat in the recovery folder.
#pragma once

#include "scan/found_names.h"

#include <QString>
#include <QStringList>
#include <QSet>
#include <vector>

// Null when the card does not say for certain (found_names.h).
const NamedEntry *video_entry(int n);
const NamedEntry *photo_entry(int j);

// The final file names of one recovery. Every file's own number name is
// held first, so an own name never takes the place of another file of this
// recovery; own names then go in the files' order, a clash (compared
// without case) getting "-2", "-3" before the extension.
class RecoveryNames
{
public:
    RecoveryNames(bool own_names, const std::vector<int> &videos, const std::vector<int> &photos);

    // After video or photo `number` was written as `written` (its number
    // name): moves it to its own name where it has one and own names are
    // wanted (a file of that name from an earlier recovery is replaced), and
    // sets its modification time to its recording time. Returns the path it
    // ends under; `error` says what failed, the file staying as it is.
    QString settle(const QString &written, bool video, int number, QString *error);

    // "GX010047.MP4" taken once: "GX010047-2.MP4" the second time.
    static QString unclashed(const QString &wanted, const QSet<QString> &taken_lower);

private:
    bool m_own;
    QSet<QString> m_taken;  // lower case
    QHash<QString, QString> m_final;  // "v5" / "p3" -> own file name
};

// Sets the file's modification time to the recording time; false when the
// time is unknown or cannot be set.
bool set_recorded_time(const QString &path, const RecordedTime &time);
