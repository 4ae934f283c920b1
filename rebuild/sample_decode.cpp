/*
 * Tells whether a track's samples decode, by handing them to an external ffmpeg process.
 * decode_key_frame rebuilds them as an Annex B stream: the track's parameter sets, then each NAL
 * unit of the samples, each behind a 00 00 00 01 start code. ffmpeg decodes that stream from its
 * standard input to a null output and prints only errors. Any step that cannot run gives Unknown,
 * while ffmpeg's output and exit code choose Clean or Damaged.
 */
#include "rebuild/sample_decode.h"

#include "media/video_syntax.h"
#include "scan/video_thumbnails.h"

#include <QProcess>

namespace {

// One limit in milliseconds, used both for ffmpeg to start and for it to finish.
constexpr int DECODE_MS = 20000;

void append_unit(QByteArray &stream, const char *unit, int size)
{
    stream.append("\x00\x00\x00\x01", 4);
    stream.append(unit, size);
}

}  // namespace

Decoded decode_key_frame(const VideoTrack &track, const QByteArray &samples)
{
    const QString program = ffmpeg_program();
    if (program.isEmpty())
        return Decoded::Unknown;
    // An Annex B stream: start codes in place of the lengths.
    QByteArray stream;
    for (const VideoTrack::ParameterSet &set : track.parameter_sets())
        append_unit(stream, reinterpret_cast<const char *>(set.bytes), set.size);
    const VideoSyntax &syntax = VideoSyntax::of(track.codec());
    const NalWalk walk = syntax.nal().each_nal(reinterpret_cast<const unsigned char *>(samples.constData()),
                                      std::uint64_t(samples.size()), [&](const NalUnit &unit) {
                                          append_unit(stream, samples.constData() + unit.payload(), int(unit.size));
                                          return true;
                                      });
    // A walk that stops short means the samples are no chain of length-prefixed units, so nothing
    // is sent.
    if (!walk.whole())
        return Decoded::Unknown;
    QProcess ffmpeg;
    // Errors come out on stderr, and merging the channels lets readAll see them.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(program, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                           QStringLiteral("-f"), QString::fromLatin1(syntax.raw_format()),
                           QStringLiteral("-i"), QStringLiteral("pipe:0"),
                           QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForStarted(DECODE_MS))
        return Decoded::Unknown;
    ffmpeg.write(stream);
    // Closing the write channel is ffmpeg's end of input; without it ffmpeg would wait for more
    // until the time limit.
    ffmpeg.closeWriteChannel();
    if (!ffmpeg.waitForFinished(DECODE_MS)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(1000);
        return Decoded::Unknown;
    }
    if (ffmpeg.exitStatus() != QProcess::NormalExit)
        return Decoded::Unknown;
    // Clean needs both no printed output and exit code 0; anything else is Damaged.
    return ffmpeg.readAll().trimmed().isEmpty() && ffmpeg.exitCode() == 0 ? Decoded::Clean : Decoded::Damaged;
}
