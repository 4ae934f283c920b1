// A file written as spans of bytes at their offsets, with holes between:
// the input a thumbnail run reads, whose gaps its decoder never touches.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

struct FileSpan {
    std::uint64_t at;
    const unsigned char *bytes;
    std::uint64_t length;
};

// Writes `spans` (in any order) into a new file at `path`, replacing one
// there; the file ends where the last span ends. False when it cannot be
// written whole (and then no file is left).
bool write_sparse_file(const QString &path, const std::vector<FileSpan> &spans);
