// How much of a recording a recovered file gives back, track by track:
// sample k of each track of the original against sample k of the same
// track of the recovered file, each read through its own tables by the
// tests' box walker, byte for byte. What a player would get, whatever
// layout the recovered file has.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

// Byte ranges [first, second) of a file.
using FileRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Whether [begin, end) lies wholly inside one of `ranges`.
bool wholly_on_card(const FileRanges &ranges, std::uint64_t begin, std::uint64_t end);

struct TrackTally {
    QString handler;       // "vide", "soun", "tmcd", "meta", ...
    QString sample_entry;  // "avc1", "sowt", "gpmd", ...
    int total = 0;         // samples counted: those that lie wholly in the ranges given
    int exact = 0;         // of those, the same bytes in the recovered file
};

struct FileScore {
    std::vector<TrackTally> tracks;  // one per track of the original, in its order
    bool every_sample_exact = false;  // of every track, counted or not
    int samples() const;
    int exact() const;
};

// The moov box of `file`: the first top-level one, or empty.
QByteArray top_moov(const QByteArray &file);

// `original`'s samples against `recovered`'s. Only samples that lie wholly
// inside `counted` (the original's bytes still on the card) are counted;
// a null `counted` counts them all. Track i of the original is compared
// with the recovered file's next track of the same handler.
FileScore score_file(const QByteArray &original, const QByteArray &recovered, const FileRanges *counted = nullptr);

// The lines `ffmpeg -v error -i path -f null -` prints: 0 when the file
// decodes cleanly, -1 when ffmpeg cannot be run.
int decode_error_lines(const QString &path);
