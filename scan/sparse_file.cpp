/*
 * Writes each span at its offset in a fresh file and sets the file's length to the furthest span
 * end, leaving the gaps unwritten.
 */
#include "scan/sparse_file.h"

#include <QFile>

#include <algorithm>

bool write_sparse_file(const QString &path, const std::vector<FileSpan> &spans)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::uint64_t end = 0;
    bool ok = true;
    for (const FileSpan &s : spans) {
        if (s.length == 0)
            continue;
        // After the first failure, && skips every later seek and write, but end still grows.
        ok = ok && file.seek(qint64(s.at))
             && file.write(reinterpret_cast<const char *>(s.bytes), qint64(s.length)) == qint64(s.length);
        end = std::max(end, s.at + s.length);
    }
    ok = ok && file.resize(qint64(end));
    file.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}
