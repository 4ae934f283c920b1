// Opens the scan source (source_path()) for the jobs that read it: read-only,
// and with what the scan could not read skipped, so that a bad area costs
// its failed reads once, in the scan, and never again.
#pragma once

#include "scan/byte_source.h"

#include <QString>
#include <memory>

// Null with the reason when it cannot be opened.
std::unique_ptr<FileSource> open_scan_source(QString *error);
