// Runs the scan thread on the chosen source inside the tool's event loop.
#pragma once

#include <QString>
#include <cstdint>

// False with the reason when the source could not be opened. Without
// `previews` the scan makes no work copy and no thumbnail.
bool run_scan(QString *failure, bool previews = true);

// The process's peak resident memory so far, in bytes.
std::uint64_t peak_memory_bytes();
