// Video thumbnails: ffmpeg writes the frame at one second of a video's file
// as a 120 x 90 PNG, as many runs at once as the machine has cores. By
// default run n reads the work copy n.mp4 and writes n.png in the work
// folder; a run may be given other paths.
#pragma once

#include "scan/scan_progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <vector>

class QProcess;

// The ffmpeg to run: the copy in the work folder when there is one, else
// ffmpeg from PATH; empty when there is neither.
QString ffmpeg_program();

// The argument list for a run from `input` to `output` (no shell: paths
// may hold any character).
QStringList thumbnail_arguments(const QString &input, const QString &output);
// For work copy i.
QStringList thumbnail_arguments(std::uint32_t i);
// One ffmpeg for several inputs, each to its output, each picture the one
// its own run gives: each input seeks by itself, and each output takes its
// input's video streams that are not cover art. For an input with one video
// track that is the stream one ffmpeg of that input alone chooses.
QStringList shared_thumbnail_arguments(const QStringList &inputs, const QStringList &outputs);
// Inputs one ffmpeg takes at most: the pictures of a shared run all come
// when it ends.
constexpr int THUMBNAILS_SHARED_MOST = 8;
// Whether a file with this moov box may share an ffmpeg (Paths::shareable):
// its box holds exactly one video track.
bool holds_one_video_track(const unsigned char *moov, std::uint64_t size);

// The runs of one scan. Everything happens on the calling thread, which
// needs no event loop: runs are reaped whenever start() or finish() looks
// at them.
class VideoThumbnails
{
public:
    // `parallel` runs at once, 0: one per core. A run gets `wait_ms` to
    // start and as long again to finish before it is killed.
    explicit VideoThumbnails(int parallel = 0, int wait_ms = 30000);
    ~VideoThumbnails();  // kills and reaps what still runs
    VideoThumbnails(const VideoThumbnails &) = delete;
    VideoThumbnails &operator=(const VideoThumbnails &) = delete;

    struct Paths {
        QString input, output;
        bool remove_input = false;  // the input is the run's alone: removed when it ends
        // The input holds one video track: its picture may come from an
        // ffmpeg that makes others' too (the same picture as a run of its
        // own; the start of ffmpeg is most of a short clip's cost).
        bool shareable = false;
    };

    // Work copy i is written: its run may begin, now or when a slot frees.
    void start(std::uint32_t i);
    // The same for a run of other paths.
    void start(std::uint32_t i, const Paths &paths);
    // Waits for run i to end, beginning it at once when it is queued;
    // returns at once for a run never started.
    void wait(std::uint32_t i);
    // Starts what a slot frees for and reaps what ended, without waiting.
    void poll();
    // Whether run i began (or failed to) and is over.
    bool done(std::uint32_t i) const;
    // Kills and reaps what runs, drops what is queued.
    void stop();
    // Called every so often while wait() waits.
    void set_while_waiting(std::function<void()> hook) { m_while_waiting = std::move(hook); }
    // Inputs queued or being read by a run.
    std::size_t pending() const;
    // Emits 20002, then for videos 0 .. count - 1 in order: starts what has
    // not started, waits for run i and emits 20002 + i whatever came of it.
    void finish(std::uint32_t count, ScanProgress &progress);

private:
    struct Run;
    void reap();
    void launch(std::uint32_t i);
    void launch(const std::vector<std::uint32_t> &batch);
    void fill_slots();
    Run *running(std::uint32_t i);
    void end_run(Run &run);

    std::function<void()> m_while_waiting;
    int m_slots;
    int m_wait_ms;
    bool m_looked_up = false;
    QString m_program;
    Paths paths_of(std::uint32_t i) const;
    std::map<std::uint32_t, Paths> m_paths;  // of runs given their own
    std::set<std::uint32_t> m_ready;  // input written, run not begun
    std::set<std::uint32_t> m_begun;  // run begun (or failed to)
    std::set<std::uint32_t> m_alone;  // a shared run failed them: each runs alone
    std::vector<std::unique_ptr<Run>> m_runs;
};

// Emits 20002, then runs ffmpeg for videos 0 .. count - 1, emitting
// 20002 + i after each whatever came of it.
void video_thumbnail_step(std::uint32_t count, ScanProgress &progress);
