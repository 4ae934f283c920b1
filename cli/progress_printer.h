// Turns the scan thread's signals into progress on stderr. On a terminal one
// line is rewritten in place: phase and percent, bytes read of the card,
// rate, what was found and the time left. Otherwise plain lines, one per
// change of phase or tenth, for scripts and logs.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <cstdio>

// The terminal line for the reading pass, without the carriage return.
struct ReadingState {
    std::uint64_t done = 0;
    std::uint64_t size = 0;
    std::int64_t elapsed_ms = 0;
    std::uint32_t videos = 0;
    std::uint32_t photos = 0;
};
QString reading_line(const ReadingState &state);

class ProgressPrinter
{
public:
    // Decides on its own whether stderr is a terminal.
    explicit ProgressPrinter(std::uint64_t size);
    ProgressPrinter(std::uint64_t size, bool terminal, std::FILE *out);

    void bytes(std::uint64_t done);
    void found(std::uint32_t videos, std::uint32_t photos);
    void code(int value);
    void finish();

private:
    void show(const QString &phase, int percent, bool force);
    void draw(const QString &line);

    bool m_terminal;
    std::FILE *m_out;
    QElapsedTimer m_clock;
    ReadingState m_state;
    QString m_phase;
    int m_percent = -1;
    std::int64_t m_drawn_ms = -1;
    int m_drawn_width = 0;
};
