/*
 * Runs ffmpeg to make one-frame video thumbnails, several processes at once, all driven from the
 * calling thread by polling rather than by signals. An index moves from m_ready (queued) through
 * launch() into a Run held in m_runs and into m_begun, and reap() ends each Run that finished or
 * ran too long. end_run() removes inputs the run owned, or puts the unwritten pictures of a failed
 * shared run back into m_ready, marked to run alone. start() and wait() both call poll(), so
 * queued work advances whenever the caller looks.
 */
#include "scan/video_thumbnails.h"

#include "media/track.h"
#include "scan/work_folder.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {
// How often the wait for one run looks at the others, when a run is queued
// that a free slot could begin.
constexpr int POLL_MS = 20;
}

// indexes and paths are parallel: paths[k] belongs to indexes[k]. The clock starts only once the
// process has started, so it measures the finish limit alone.
struct VideoThumbnails::Run {
    std::vector<std::uint32_t> indexes;
    std::vector<Paths> paths;
    QProcess process;
    QElapsedTimer clock;
    bool holds(std::uint32_t i) const { return std::find(indexes.begin(), indexes.end(), i) != indexes.end(); }
};

// A copy placed in the work folder wins over one found on PATH, provided it is an executable
// regular file.
QString ffmpeg_program()
{
    const QFileInfo local(temp_dir + QStringLiteral("ffmpeg"));
    if (local.isFile() && local.isExecutable())
        return local.filePath();
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// "-ss" before "-i" seeks the input to one second before decoding, and "-y" overwrites a picture
// left by an earlier run.
QStringList thumbnail_arguments(const QString &input, const QString &output)
{
    return {QStringLiteral("-ss"), QStringLiteral("1"), QStringLiteral("-i"), input,
            QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-vframes"), QStringLiteral("1"),
            QStringLiteral("-y"), QStringLiteral("-s"), QStringLiteral("120*90"), output};
}

// Each "-ss 1" applies to the "-i" that follows it, so every input seeks on its own; output k maps
// only from input k, so with three inputs the maps are "0:V", "1:V" and "2:V".
QStringList shared_thumbnail_arguments(const QStringList &inputs, const QStringList &outputs)
{
    QStringList a;
    for (const QString &input : inputs)
        a << QStringLiteral("-ss") << QStringLiteral("1") << QStringLiteral("-i") << input;
    for (int k = 0; k < outputs.size(); ++k)
        a << QStringLiteral("-map") << QString::number(k) + QStringLiteral(":V") << QStringLiteral("-f")
          << QStringLiteral("image2") << QStringLiteral("-vframes") << QStringLiteral("1") << QStringLiteral("-y")
          << QStringLiteral("-s") << QStringLiteral("120*90") << outputs[k];
    return a;
}

// Counts the tracks whose handler type is "vide"; a box with none, or with two, gives false.
bool holds_one_video_track(const unsigned char *moov, std::uint64_t size)
{
    int videos = 0;
    for (const media::Track &t : media::Track::all_of(moov, size))
        videos += std::memcmp(t.handler(), "vide", 4) == 0;
    return videos == 1;
}

QStringList thumbnail_arguments(std::uint32_t i)
{
    const QString n = temp_dir + QString::number(i);
    return thumbnail_arguments(n + QStringLiteral(".mp4"), n + QStringLiteral(".png"));
}

// Paths given through start(i, paths) win; otherwise the default pair n.mp4 / n.png is used,
// neither shareable nor removed.
VideoThumbnails::Paths VideoThumbnails::paths_of(std::uint32_t i) const
{
    const auto it = m_paths.find(i);
    if (it != m_paths.end())
        return it->second;
    const QString n = temp_dir + QString::number(i);
    return Paths{n + QStringLiteral(".mp4"), n + QStringLiteral(".png"), false};
}

VideoThumbnails::VideoThumbnails(int parallel, int wait_ms)
    : m_slots(parallel > 0 ? parallel : std::max(1, QThread::idealThreadCount())), m_wait_ms(wait_ms)
{
}

VideoThumbnails::~VideoThumbnails()
{
    stop();
}

// The runs are ended before the queue is cleared because end_run() can put a failed shared run's
// inputs back into m_paths; the loop that follows then removes those inputs too.
void VideoThumbnails::stop()
{
    for (const std::unique_ptr<Run> &run : m_runs)
        end_run(*run);
    m_runs.clear();
    for (const auto &queued : m_paths) {
        if (queued.second.remove_input)
            QFile::remove(queued.second.input);
    }
    m_paths.clear();
    m_ready.clear();
}

// A shared run counts every input it holds, so a run of 8 inputs plus 3 queued gives 11.
std::size_t VideoThumbnails::pending() const
{
    std::size_t inputs = m_ready.size();
    for (const std::unique_ptr<Run> &run : m_runs)
        inputs += run->indexes.size();
    return inputs;
}

// end_run() erases an index it queues again from m_begun, so done() turns false again until the
// lone retry ends.
bool VideoThumbnails::done(std::uint32_t i) const
{
    if (!m_begun.count(i))
        return false;
    for (const std::unique_ptr<Run> &run : m_runs) {
        if (run->holds(i))
            return false;
    }
    return true;
}

// m_ready is a set and begun indexes return early, so repeating start(i) queues nothing twice.
void VideoThumbnails::start(std::uint32_t i)
{
    if (m_begun.count(i))
        return;
    m_ready.insert(i);
    poll();
}

void VideoThumbnails::start(std::uint32_t i, const Paths &paths)
{
    if (m_begun.count(i))
        return;
    // The paths are stored before queueing, so the poll() inside start(i) already launches with
    // them.
    m_paths[i] = paths;
    start(i);
}

void VideoThumbnails::poll()
{
    reap();
    fill_slots();
}

// Returns once no run holds i: never queued, finished, killed, or failed to start. If a failed
// shared run put i back into m_ready, the next pass launches it even with every slot taken.
void VideoThumbnails::wait(std::uint32_t i)
{
    for (;;) {
        poll();
        // Queued, or put back by a shared run that failed.
        if (m_ready.count(i))
            launch(i);
        Run *run = running(i);
        if (!run)
            return;
        const qint64 left = std::max<qint64>(0, m_wait_ms - run->clock.elapsed());
        // With nothing queued and no one to tell, there is nothing to do
        // meanwhile.
        const bool idle = m_ready.empty() && !m_while_waiting;
        // With left at 0 this returns at once, and the next reap() kills the run that has outlived
        // m_wait_ms.
        run->process.waitForFinished(int(idle ? left : std::min<qint64>(left, POLL_MS)));
        if (m_while_waiting)
            m_while_waiting();
    }
}

// Every index below count that was never begun is queued first, including those never passed to
// start(); the waits then go in index order, so the progress codes rise one by one.
void VideoThumbnails::finish(std::uint32_t count, ScanProgress &progress)
{
    progress.code(CODE_VIDEO_THUMBS);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!m_begun.count(i))
            m_ready.insert(i);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Begun at once, even beyond the slots, when runs of later videos
        // hold them all (their inputs were written first).
        wait(i);
        progress.code(CODE_VIDEO_THUMBS + static_cast<int>(i));
    }
}

void VideoThumbnails::launch(std::uint32_t i)
{
    launch(std::vector<std::uint32_t>{i});
}

// The batch leaves m_ready and enters m_begun before ffmpeg is looked for, so an index whose
// launch fails is still reported done rather than queued forever.
void VideoThumbnails::launch(const std::vector<std::uint32_t> &batch)
{
    std::unique_ptr<Run> run(new Run);
    QStringList inputs, outputs;
    for (const std::uint32_t i : batch) {
        m_ready.erase(i);
        m_begun.insert(i);
        run->indexes.push_back(i);
        run->paths.push_back(paths_of(i));
        m_paths.erase(i);
        inputs << run->paths.back().input;
        outputs << run->paths.back().output;
    }
    // Looked up once: with no ffmpeg at all, a card of a thousand videos
    // must not try a thousand starts.
    if (!m_looked_up) {
        m_program = ffmpeg_program();
        m_looked_up = true;
    }
    run->process.setStandardInputFile(QProcess::nullDevice());
    run->process.setStandardOutputFile(QProcess::nullDevice());
    run->process.setStandardErrorFile(QProcess::nullDevice());
    // The Run never reaches m_runs, so no slot is held for it.
    if (m_program.isEmpty()) {
        qDebug() << "Failed to start";
        end_run(*run);
        return;
    }
    run->process.start(m_program, batch.size() == 1 ? thumbnail_arguments(inputs[0], outputs[0])
                                                    : shared_thumbnail_arguments(inputs, outputs));
    // The start is over in a moment, whether exec succeeds or fails.
    if (!run->process.waitForStarted(m_wait_ms)) {
        qDebug() << "Failed to start";
        end_run(*run);
        return;
    }
    run->clock.start();
    m_runs.push_back(std::move(run));
}

// m_ready is ordered, so the lowest queued index leads each batch. A batch forms only if that
// leader is shareable; shareable indexes after it join in order until there are
// THUMBNAILS_SHARED_MOST, and the rest stay queued.
void VideoThumbnails::fill_slots()
{
    std::vector<std::uint32_t> batch;
    while (int(m_runs.size()) < m_slots && !m_ready.empty()) {
        // The first queued, and with it the queued that may share its
        // ffmpeg, in order.
        batch.assign(1, *m_ready.begin());
        const auto shares = [&](std::uint32_t i) { return paths_of(i).shareable && !m_alone.count(i); };
        if (shares(batch[0])) {
            for (auto it = std::next(m_ready.begin());
                 it != m_ready.end() && int(batch.size()) < THUMBNAILS_SHARED_MOST; ++it)
                if (shares(*it))
                    batch.push_back(*it);
        }
        launch(batch);
    }
}

// A run is ended either when its process is over or when its clock passes m_wait_ms; both paths go
// through end_run(), so its inputs are handled the same way.
void VideoThumbnails::reap()
{
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        Run &run = **it;
        const bool over = run.process.state() == QProcess::NotRunning || run.process.waitForFinished(0);
        if (!over && run.clock.elapsed() < m_wait_ms) {
            ++it;
            continue;
        }
        // A run that hangs must not hold a slot or the codes up.
        end_run(run);
        it = m_runs.erase(it);
    }
}

VideoThumbnails::Run *VideoThumbnails::running(std::uint32_t i)
{
    for (const std::unique_ptr<Run> &run : m_runs) {
        if (run->holds(i))
            return run.get();
    }
    return nullptr;
}

// Only a shared run of two or more inputs is retried, and only for inputs whose output does not
// exist; a single run's failure is final. A picture a failed shared run did write is kept, and its
// input is removed if the run owned it.
void VideoThumbnails::end_run(Run &run)
{
    if (run.process.state() != QProcess::NotRunning) {
        run.process.kill();
        run.process.waitForFinished(m_wait_ms);
    }
    // A shared run that failed, or was killed, must not cost a picture its
    // own run would have made: those it did not write run again, alone.
    const bool failed = run.process.exitStatus() != QProcess::NormalExit || run.process.exitCode() != 0;
    for (std::size_t k = 0; k < run.indexes.size(); ++k) {
        const Paths &paths = run.paths[k];
        if (run.indexes.size() > 1 && failed && !QFileInfo::exists(paths.output)) {
            m_alone.insert(run.indexes[k]);
            m_begun.erase(run.indexes[k]);
            m_paths[run.indexes[k]] = paths;
            m_ready.insert(run.indexes[k]);
        } else if (paths.remove_input) {
            QFile::remove(paths.input);
        }
    }
}

// A fresh VideoThumbnails with default slots and limits, used only for the default n.mp4 paths.
void video_thumbnail_step(std::uint32_t count, ScanProgress &progress)
{
    VideoThumbnails thumbnails;
    thumbnails.finish(count, progress);
}
