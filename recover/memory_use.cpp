/*
 * Reads the process's resident and peak memory from its /proc status lines and logs both in whole
 * millions of bytes, one line per scan step.
 */
#include "recover/memory_use.h"

#include <QDebug>
#include <QFile>

MemoryUse memory_use()
{
    MemoryUse use;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return use;
    // Lines like "VmRSS:     12345 kB".
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Both tags are six characters long, so mid(6) leaves the count in kB: "VmRSS:     12345
        // kB" gives 12641280 bytes.
        std::uint64_t *into = line.startsWith("VmRSS:") ? &use.resident : line.startsWith("VmHWM:") ? &use.peak
                                                                                                     : nullptr;
        if (into)
            *into = line.mid(6).trimmed().split(' ').value(0).toULongLong() * 1024;
    }
    return use;
}

void log_memory_use(const char *after_step)
{
    const MemoryUse use = memory_use();
    qDebug().nospace() << "memory after " << after_step << ": resident " << use.resident / 1000000 << " MB, peak "
                       << use.peak / 1000000 << " MB";
}
