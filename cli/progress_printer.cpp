/*
 * Shows scan progress on m_out. bytes() records the bytes read and, on a terminal, redraws the
 * reading line at most every REDRAW_MS. found() only stores the counts that the next line shows.
 * code() maps each phase code to a phase name and percent for show(). draw() rewrites the terminal
 * line in place after a carriage return, while show() writes plain lines when the output is not a
 * terminal. finish() ends a drawn terminal line.
 */
#include "cli/progress_printer.h"

#include "recover/file_facts.h"
#include "recover/time_remaining.h"
#include "scan/scan_progress.h"

#include <unistd.h>

namespace {

// A terminal line redrawn more often than this only flickers.
constexpr std::int64_t REDRAW_MS = 200;

QString counts(std::uint32_t videos, std::uint32_t photos)
{
    return QStringLiteral("%1 %2, %3 %4")
            .arg(videos)
            .arg(videos == 1 ? QStringLiteral("video") : QStringLiteral("videos"))
            .arg(photos)
            .arg(photos == 1 ? QStringLiteral("photo") : QStringLiteral("photos"));
}

}  // namespace

QString reading_line(const ReadingState &s)
{
    // done is clamped to size, so an overshoot shows 100, and a zero size shows 100 instead of
    // dividing by zero. For example, 3 GB done of 8 GB shows 37.
    const int percent = s.size ? int(qMin<std::uint64_t>(s.done, s.size) * 100 / s.size) : 100;
    QString line = QStringLiteral("reading %1%  %2 of %3").arg(percent, 3).arg(size_text(s.done), size_text(s.size));
    if (s.elapsed_ms > 0 && s.done > 0) {
        // Average rate in bytes per second since the start: 50,000,000 bytes in 2,000 ms gives
        // 25,000,000 per second.
        const auto per_second = std::uint64_t(double(s.done) * 1000.0 / double(s.elapsed_ms));
        line += QStringLiteral("  %1/s").arg(size_text(per_second));
    }
    line += QStringLiteral("  ") + counts(s.videos, s.photos);
    const QString left = time_remaining(s.done, s.size, s.elapsed_ms);
    if (!left.isEmpty())
        line += QStringLiteral("  %1 left").arg(left);
    return line;
}

ProgressPrinter::ProgressPrinter(std::uint64_t size) : ProgressPrinter(size, isatty(STDERR_FILENO) == 1, stderr) {}

ProgressPrinter::ProgressPrinter(std::uint64_t size, bool terminal, std::FILE *out) : m_terminal(terminal), m_out(out)
{
    m_state.size = size;
    m_clock.start();
}

void ProgressPrinter::bytes(std::uint64_t done)
{
    const std::int64_t elapsed_ms = m_clock.elapsed();
    m_state.done = done;
    m_state.elapsed_ms = elapsed_ms;
    // m_drawn_ms starts at -1, so the first call on a terminal always draws.
    if (m_terminal && (m_drawn_ms < 0 || elapsed_ms - m_drawn_ms >= REDRAW_MS)) {
        m_drawn_ms = elapsed_ms;
        draw(reading_line(m_state));
    }
}

void ProgressPrinter::found(std::uint32_t videos, std::uint32_t photos)
{
    m_state.videos = videos;
    m_state.photos = photos;
}

void ProgressPrinter::code(int value)
{
    if (value == CODE_SCAN_DONE)
        return;
    const std::uint32_t videos = m_state.videos, photos = m_state.photos;
    // The ranges are tested from the highest code down. With 4 photos, code CODE_PHOTO_THUMB + 1
    // gives (1 + 1) * 100 / 4 = 50. Reading codes double into a percent, so 25 gives 50. Codes
    // between the reading and thumbnail ranges count from 50, so 75 gives 50. A zero count shows
    // 100.
    if (value >= CODE_PHOTO_THUMB)
        show(QStringLiteral("photo thumbnails"), photos ? int((value - CODE_PHOTO_THUMB + 1) * 100 / photos) : 100,
             false);
    else if (value >= CODE_VIDEO_THUMBS)
        show(QStringLiteral("video thumbnails"), videos ? int((value - CODE_VIDEO_THUMBS) * 100 / videos) : 100,
             false);
    else if (value <= CODE_READING_DONE)
        show(QStringLiteral("reading"), value * 2, value == CODE_READING_DONE);
    else
        show(QStringLiteral("rebuilding videos"), (value - 50) * 2, false);
}

void ProgressPrinter::show(const QString &phase, int percent, bool force)
{
    percent = qBound(0, percent, 100);
    const bool new_phase = phase != m_phase;
    if (m_terminal) {
        // The reading pass draws its own line from the bytes read; the end
        // of it is drawn once more so that the line shows 100%.
        if (phase == QLatin1String("reading")) {
            if (force) {
                m_state.done = m_state.size;
                m_state.elapsed_ms = m_clock.elapsed();
                draw(reading_line(m_state));
            }
        } else if (new_phase || percent != m_percent) {
            draw(QStringLiteral("%1 %2%  %3").arg(phase).arg(percent, 3).arg(counts(m_state.videos, m_state.photos)));
        }
    } else {
        // Without a terminal, a change within the same tenth in the same phase prints nothing.
        // Going from 34 to 38 stays silent, while going from 38 to 41 prints a line.
        if (!new_phase && percent / 10 == m_percent / 10)
            return;
        std::fprintf(m_out, "%s %d%%\n", qPrintable(phase), percent);
        std::fflush(m_out);
    }
    m_phase = phase;
    m_percent = percent;
}

void ProgressPrinter::draw(const QString &line)
{
    // Spaces over what a longer line before left on the screen.
    const QByteArray text = line.toUtf8();
    // If the previous line was 60 bytes and this one is 52, 8 spaces cover the old tail.
    const int pad = qMax(0, m_drawn_width - text.size());
    std::fprintf(m_out, "\r%s%*s", text.constData(), pad, "");
    std::fflush(m_out);
    m_drawn_width = text.size();
}

void ProgressPrinter::finish()
{
    // A newline is written only after something was drawn, so the next output starts on a fresh
    // line. Plain lines already end in newlines.
    if (m_terminal && m_drawn_width > 0)
        std::fputc('\n', m_out);
    std::fflush(m_out);
}
