#include "cli/scan_run.h"

#include "cli/progress_printer.h"
#include "cli/run_worker.h"
#include "cli/scan_timeline.h"
#include "drives/drive_table.h"
#include "recover/scan_thread.h"

#include <sys/resource.h>


bool run_scan(QString *failure, bool previews)
{
    ProgressPrinter printer(source_size());
    creatimage_aa thread;
    thread.setMakePreviews(previews);
    ScanTimeline timeline(thread);
    QObject::connect(&thread, &creatimage_aa::UpdateSignal, &thread,
                     [&](qulonglong done) { printer.bytes(done); });
    QObject::connect(&thread, &creatimage_aa::foundSoFar, &thread,
                     [&](uint videos, uint photos) { printer.found(videos, photos); });
    QObject::connect(&thread, &creatimage_aa::UpdateSignal_num, &thread, [&](int code) { printer.code(code); });
    QObject::connect(&thread, &creatimage_aa::sourceFailed, &thread, [&](const QString &why) { *failure = why; });
    run_worker(thread);
    printer.finish();
    return failure->isEmpty();
}

std::uint64_t peak_memory_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;  // Linux counts in KiB
}
