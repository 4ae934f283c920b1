// A recovery judged against the files a card was built from: each original
// recording is paired with the recovered file that gives back most of its
// samples, scored track by track, its verdict held to what it gives back
// ("intact" if and only if every sample of every track is exact), and
// decoded by ffmpeg when the whole recording was on the card.
#pragma once

#include "support/track_score.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

struct RecoveredFile {
    QString path;
    QString verdict;  // "intact", "partial", "empty", "rebuilt index", "no index"
};

// The video files of `tessaro-cli recover --json` output (those with chunks).
std::vector<RecoveredFile> recovered_videos(const QByteArray &recover_json);

struct OriginalRecording {
    QString name;
    QByteArray bytes;   // the file whose tables say where its samples lie
    FileRanges on_card;  // its bytes still on the card
    bool whole = false;  // every byte of it is on the card
    // Its moov box is on the card: only then can its samples come back as
    // its own, and only then are they counted.
    bool index_on_card = true;
};

struct RecordingScore {
    QString name;
    QString recovered;  // the recovered file paired with it; empty when none
    QString verdict;
    FileScore score;
    bool honest = true;      // the verdict says "intact" if and only if every sample is exact
    int decode_errors = -1;  // ffmpeg's error lines, for a recording wholly on the card; -1 otherwise
    bool whole = false;
    bool index_on_card = true;
};

struct CardScore {
    std::vector<RecordingScore> recordings;
    // Recovered files paired with no recording that call themselves intact.
    QStringList unpaired_intact;
    // Per track kind ("vide", "soun", ...): samples counted and exact, of
    // the recordings whose index is on the card.
    QMap<QString, std::pair<int, int>> totals() const;
    int dishonest() const;
};

// Pairs and scores; with `decode`, runs ffmpeg on the files of recordings
// wholly on the card.
CardScore score_card(const std::vector<OriginalRecording> &originals, const std::vector<RecoveredFile> &recovered,
                     bool decode);

// The byte ranges of a file, laid on the card at `extents` ([card_pos,
// file_offset, length] each), whose bytes on the card image are still the
// file's, compared in 512-byte sectors.
struct CardExtent {
    std::uint64_t card_pos = 0, file_offset = 0, length = 0;
};
FileRanges bytes_on_card(const QString &image, const std::vector<CardExtent> &extents, const QByteArray &file);
