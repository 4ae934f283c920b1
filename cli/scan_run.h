// Runs the scan thread on the chosen source inside the tool's event loop.
#pragma once

#include <QString>
#include <cstdint>

struct ScanRun {
    QString failure;       // the source could not be opened
    QString refused;       // the session file was refused: why
    QString not_saved;     // the session file could not be written: why
    bool stopped = false;  // the source stopped answering at `stopped_at`
    std::uint64_t stopped_at = 0;
    bool resumed = false;  // went on from a session: at `resumed_at`, or from a finished one
    bool from_finished = false;
    std::uint64_t resumed_at = 0;

    bool ok() const { return failure.isEmpty() && refused.isEmpty() && !stopped; }
};

// Without `previews` the scan makes no work copy and no thumbnail. With a
// `session` file the scan keeps its state there and goes on from it.
ScanRun run_scan(bool previews = true, const QString &session = QString());

// Says on stderr why a run did not end well, and returns the exit status;
// EXIT_OK when it did.
int report_scan_run(const ScanRun &run, const QString &session);

// The process's peak resident memory so far, in bytes.
std::uint64_t peak_memory_bytes();
