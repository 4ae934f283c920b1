/*
 * Chooses the names that recovered files end up with and stamps them with their recorded time.
 * RecoveryNames, when asked for own names, first reserves every numbered name the writer uses. It
 * then gives each video and then each photo a name from name_for_find, made unique against all
 * names already taken. settle later renames a file written under its numbered name to that own
 * name and sets its modification time.
 */
#include "recover/file_names.h"

#include "rebuild/video_plan.h"
#include "recover/file_facts.h"
#include "recover/photo_extraction.h"
#include "recover/plan_writer.h"
#include "scan/scan_tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const NamedEntry *video_entry(int n)
{
    // An index outside video_plans or a plan with an error yields null, so no name is claimed for
    // it.
    if (n < 0 || std::size_t(n) >= video_plans.size())
        return nullptr;
    const VideoPlan &plan = video_plans[std::size_t(n)];
    if (!plan.error.isEmpty())
        return nullptr;
    return name_for_find(plan.piece, FindKind::Video, video_facts(plan).file_size);
}

const NamedEntry *photo_entry(int j)
{
    if (j < 0 || std::uint32_t(j) >= photo_num)
        return nullptr;
    const PhotoInfo &photo = static_cast<const GrowingTable<PhotoInfo> &>(photo_list)[std::size_t(j)];
    // An unwalked photo's length is only a guess, so it is named with size 0.
    return name_for_find(photo.position, FindKind::Photo, photo.walked ? photo.length : 0);
}

QString RecoveryNames::unclashed(const QString &wanted, const QSet<QString> &taken_lower)
{
    // Matching ignores case: taken_lower holds lowercase names.
    if (!taken_lower.contains(wanted.toLower()))
        return wanted;
    const int dot = wanted.lastIndexOf(QLatin1Char('.'));
    // The name is split at the last dot past the first character. With "CLIP.MP4" taken, the
    // result is "CLIP-2.MP4", then "CLIP-3.MP4"; ".hidden" has no extension.
    const QString base = dot > 0 ? wanted.left(dot) : wanted, ext = dot > 0 ? wanted.mid(dot) : QString();
    for (int k = 2;; ++k) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(base).arg(k).arg(ext);
        if (!taken_lower.contains(candidate.toLower()))
            return candidate;
    }
}

RecoveryNames::RecoveryNames(bool own_names, const std::vector<int> &videos, const std::vector<int> &photos)
    : m_own(own_names)
{
    if (!m_own)
        return;
    // Numbered names are reserved first, so an own name never lands on a file still written under
    // its number.
    for (const int n : videos)
        m_taken.insert(QFileInfo(rebuild_file_name(n)).fileName().toLower());
    for (const int j : photos)
        m_taken.insert(QFileInfo(photo_file_name(j)).fileName().toLower());
    auto claim = [&](const NamedEntry *e, const QString &key) {
        if (!e)
            return;
        const QString name = unclashed(e->name, m_taken);
        // Each claimed name is taken at once, so a later find wanting the same name gets a suffix.
        m_taken.insert(name.toLower());
        m_final.insert(key, name);
    };
    for (const int n : videos)
        claim(video_entry(n), QStringLiteral("v%1").arg(n));
    for (const int j : photos)
        claim(photo_entry(j), QStringLiteral("p%1").arg(j));
}

QString RecoveryNames::settle(const QString &written, bool video, int number, QString *error)
{
    const NamedEntry *entry = video ? video_entry(number) : photo_entry(number);
    QString path = written;
    const QString own = m_final.value(QStringLiteral("%1%2").arg(video ? 'v' : 'p').arg(number));
    // A raw stream keeps its number: an own ".MP4" name would say it is
    // what it is not.
    const QString numbered = video ? rebuild_file_name(number) : photo_file_name(number);
    if (!own.isEmpty() && written == numbered && QFileInfo::exists(written)) {
        const QString target = QFileInfo(written).dir().filePath(own);
        // Any file already at the target is removed first, since QFile::rename fails when the new
        // name exists.
        QFile::remove(target);
        // On failure the file keeps its numbered path, and that path is returned.
        if (QFile::rename(written, target))
            path = target;
        else if (error)
            *error = QStringLiteral("cannot rename %1 to %2").arg(written, own);
    }
    if (entry && QFileInfo::exists(path))
        set_recorded_time(path, entry->recorded);
    return path;
}

bool set_recorded_time(const QString &path, const RecordedTime &time)
{
    const QDateTime moment = time.moment();
    if (!moment.isValid())
        return false;
    QFile f(path);
    // setFileTime needs the file open; the result is false when either the open or the time change
    // fails.
    return f.open(QIODevice::ReadWrite) && f.setFileTime(moment, QFileDevice::FileModificationTime);
}
