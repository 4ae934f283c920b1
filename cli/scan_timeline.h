// When the scan's results came, for bench/run-paced: with
// $TESSARO_TIMELINE set to a file, the scan writes one line per event,
// seconds since the scan began:
//   read BYTES T        the reading pass has read the card up to BYTES
//   reading-done T
//   seen T START BOX_END  the pass made a picture of the recording from START to its box's end
//   found N T BOX_END START  video N planned; its moov box ends at BOX_END on the card (0: not
//                       found), its file starts at START
//   thumb N T MADE      video N's thumbnail in place (MADE 1), or given up
//                       (0: a recording too short for a picture at 1 s, one
//                       ffmpeg cannot read)
//   done T
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

class creatimage_aa;

class ScanTimeline
{
public:
    // Writes nothing when the variable is unset or the file cannot be made.
    explicit ScanTimeline(creatimage_aa &thread);
    ~ScanTimeline();
    ScanTimeline(const ScanTimeline &) = delete;
    ScanTimeline &operator=(const ScanTimeline &) = delete;

private:
    double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }
    std::FILE *m_out = nullptr;
    QElapsedTimer m_clock;
};
