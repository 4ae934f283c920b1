/*
 * Runs one scan and turns what it reported into stderr lines and an exit status. run_scan connects
 * the scan thread's signals to a ProgressPrinter for live output and to a ScanRun record that
 * keeps the outcome. It then runs the thread through run_worker and closes the printer.
 * report_scan_run reads that record afterwards. peak_memory_bytes asks the kernel for the
 * process's resident high-water mark.
 */
#include "cli/scan_run.h"

#include "cli/commands.h"
#include "cli/progress_printer.h"
#include "cli/run_worker.h"
#include "cli/source_choice.h"
#include "drives/drive_table.h"
#include "recover/scan_thread.h"

#include <cstdio>
#include <sys/resource.h>

ScanRun run_scan(bool previews, const QString &session)
{
    ScanRun run;
    ProgressPrinter printer(source_size());
    creatimage_aa thread;
    thread.setMakePreviews(previews);
    thread.setSession(session);
    // Every lambda captures run and printer by reference, so the thread must emit nothing after
    // run_worker returns and these locals go out of scope.
    QObject::connect(&thread, &creatimage_aa::UpdateSignal, &thread,
                     [&](qulonglong done) { printer.bytes(done); });
    QObject::connect(&thread, &creatimage_aa::foundSoFar, &thread,
                     [&](uint videos, uint photos) { printer.found(videos, photos); });
    QObject::connect(&thread, &creatimage_aa::UpdateSignal_num, &thread, [&](int code) { printer.code(code); });
    // Each failure signal only records its reason here; deciding which one is reported is left to
    // report_scan_run.
    QObject::connect(&thread, &creatimage_aa::sourceFailed, &thread, [&](const QString &why) { run.failure = why; });
    QObject::connect(&thread, &creatimage_aa::sessionRefused, &thread, [&](const QString &why) { run.refused = why; });
    QObject::connect(&thread, &creatimage_aa::sessionNotSaved, &thread,
                     [&](const QString &why) { run.not_saved = why; });
    QObject::connect(&thread, &creatimage_aa::sessionResumed, &thread, [&](qulonglong offset, bool finished) {
        run.resumed = true;
        run.from_finished = finished;
        run.resumed_at = offset;
    });
    QObject::connect(&thread, &creatimage_aa::sourceStopped, &thread, [&](qulonglong offset) {
        run.stopped = true;
        run.stopped_at = offset;
    });
    run_worker(thread);
    printer.finish();
    return run;
}

int report_scan_run(const ScanRun &run, const QString &session)
{
    // This is a warning only: it does not return, so it prints ahead of whatever outcome follows.
    if (!run.not_saved.isEmpty())
        std::fprintf(stderr, "tessaro-cli: the session could not be saved: %s\n", qPrintable(run.not_saved));
    // The checks run in this order and the first match returns, so a failure to open hides a
    // refused session, and a refused session hides a stop.
    if (!run.failure.isEmpty()) {
        report_cannot_open(source_path(), run.failure);
        return EXIT_SOURCE;
    }
    if (!run.refused.isEmpty()) {
        std::fprintf(stderr, "tessaro-cli: %s\n", qPrintable(run.refused));
        return EXIT_SOURCE;
    }
    if (run.stopped) {
        const std::uint64_t size = source_size();
        // The percentage guards against a size of 0. For example, 3000000000 read of 8000000000
        // gives 3000000000*100/8000000000 = 37 %.
        std::fprintf(stderr, "tessaro-cli: %s stopped answering; the scan had read %llu of %llu bytes (%d %%)%s\n",
                     qPrintable(source_path()), static_cast<unsigned long long>(run.stopped_at),
                     static_cast<unsigned long long>(size), size ? int(run.stopped_at * 100 / size) : 0,
                     session.isEmpty() ? ""
                                       : qPrintable(QStringLiteral("; %1 keeps it, and the same command goes on "
                                                                   "from there once the card answers again")
                                                            .arg(session)));
        return EXIT_SOURCE;
    }
    // This is reached only after a run that ended well. A finished session's format has no %llu,
    // so the offset passed to it is ignored.
    if (run.resumed)
        std::fprintf(stderr,
                     run.from_finished ? "tessaro-cli: the results come from the finished session %s\n"
                                       : "tessaro-cli: the scan went on from the session %s at byte %llu\n",
                     qPrintable(session), static_cast<unsigned long long>(run.resumed_at));
    return EXIT_OK;
}

std::uint64_t peak_memory_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;  // Linux counts in KiB
}
