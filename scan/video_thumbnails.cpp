#include "scan/video_thumbnails.h"

#include "scan/work_folder.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

namespace {
// How often the wait for one run looks at the others, when a run is queued
// that a free slot could begin.
constexpr int POLL_MS = 20;
}

struct VideoThumbnails::Run {
    std::uint32_t index;
    Paths paths;
    QProcess process;
    QElapsedTimer clock;
};

QString ffmpeg_program()
{
    const QFileInfo local(temp_dir + QStringLiteral("ffmpeg"));
    if (local.isFile() && local.isExecutable())
        return local.filePath();
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QStringList thumbnail_arguments(const QString &input, const QString &output)
{
    return {QStringLiteral("-ss"), QStringLiteral("1"), QStringLiteral("-i"), input,
            QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-vframes"), QStringLiteral("1"),
            QStringLiteral("-y"), QStringLiteral("-s"), QStringLiteral("120*90"), output};
}

QStringList thumbnail_arguments(std::uint32_t i)
{
    const QString n = temp_dir + QString::number(i);
    return thumbnail_arguments(n + QStringLiteral(".mp4"), n + QStringLiteral(".png"));
}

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

bool VideoThumbnails::done(std::uint32_t i) const
{
    if (!m_begun.count(i))
        return false;
    for (const std::unique_ptr<Run> &run : m_runs) {
        if (run->index == i)
            return false;
    }
    return true;
}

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
    m_paths[i] = paths;
    start(i);
}

void VideoThumbnails::poll()
{
    reap();
    fill_slots();
}

void VideoThumbnails::wait(std::uint32_t i)
{
    poll();
    if (m_ready.count(i))
        launch(i);
    for (;;) {
        poll();
        Run *run = running(i);
        if (!run)
            return;
        const qint64 left = std::max<qint64>(0, m_wait_ms - run->clock.elapsed());
        // With nothing queued and no one to tell, there is nothing to do
        // meanwhile.
        const bool idle = m_ready.empty() && !m_while_waiting;
        run->process.waitForFinished(int(idle ? left : std::min<qint64>(left, POLL_MS)));
        if (m_while_waiting)
            m_while_waiting();
    }
}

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
    m_ready.erase(i);
    m_begun.insert(i);
    // Looked up once: with no ffmpeg at all, a card of a thousand videos
    // must not try a thousand starts.
    if (!m_looked_up) {
        m_program = ffmpeg_program();
        m_looked_up = true;
    }
    std::unique_ptr<Run> run(new Run);
    run->index = i;
    run->paths = paths_of(i);
    m_paths.erase(i);
    run->process.setStandardInputFile(QProcess::nullDevice());
    run->process.setStandardOutputFile(QProcess::nullDevice());
    run->process.setStandardErrorFile(QProcess::nullDevice());
    if (m_program.isEmpty()) {
        qDebug() << "Failed to start";
        end_run(*run);
        return;
    }
    run->process.start(m_program, thumbnail_arguments(run->paths.input, run->paths.output));
    // The start is over in a moment, whether exec succeeds or fails.
    if (!run->process.waitForStarted(m_wait_ms)) {
        qDebug() << "Failed to start";
        end_run(*run);
        return;
    }
    run->clock.start();
    m_runs.push_back(std::move(run));
}

void VideoThumbnails::fill_slots()
{
    while (int(m_runs.size()) < m_slots && !m_ready.empty())
        launch(*m_ready.begin());
}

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
        if (run->index == i)
            return run.get();
    }
    return nullptr;
}

void VideoThumbnails::end_run(Run &run)
{
    if (run.process.state() != QProcess::NotRunning) {
        run.process.kill();
        run.process.waitForFinished(m_wait_ms);
    }
    if (run.paths.remove_input)
        QFile::remove(run.paths.input);
}

void video_thumbnail_step(std::uint32_t count, ScanProgress &progress)
{
    VideoThumbnails thumbnails;
    thumbnails.finish(count, progress);
}
