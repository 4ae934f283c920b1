#include "media/sample_shape.h"

#include <cstring>

namespace media {

namespace {

// A raw AAC frame is a run of syntax elements closed by the END element
// (id 7), then zero bits up to the byte boundary. It opens with the first
// channel element (a single or a pair channel element, instance 0) or with
// a fill element. Bytes that are zeros or belong to something else rarely
// both open and end that way.
Shape aac_frame_shape(const unsigned char *b, std::uint64_t n)
{
    const unsigned element = b[0] >> 5, instance = (b[0] >> 1) & 15;
    constexpr unsigned SINGLE = 0, PAIR = 1, FILL = 6;
    if (n < 2 || !(((element == SINGLE || element == PAIR) && instance == 0) || element == FILL))
        return Shape::Fails;
    std::uint32_t last = (std::uint32_t(b[n - 2]) << 8) | b[n - 1];
    if (last == 0)
        return Shape::Fails;
    while ((last & 1) == 0)
        last >>= 1;
    return (last & 7) == 7 ? Shape::Holds : Shape::Fails;
}

struct PcmLayout {
    unsigned width = 0;  // bytes per value; 0: unknown
    bool big_endian = true;
};

PcmLayout pcm_layout(const char *format)
{
    if (std::memcmp(format, "twos", 4) == 0)
        return {2, true};
    if (std::memcmp(format, "sowt", 4) == 0)
        return {2, false};
    if (std::memcmp(format, "in24", 4) == 0)
        return {3, true};
    if (std::memcmp(format, "in32", 4) == 0)
        return {4, true};
    return {};
}

std::int64_t pcm_value(const unsigned char *b, PcmLayout layout)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < layout.width; ++i)
        v = (v << 8) | b[layout.big_endian ? i : layout.width - 1 - i];
    const unsigned bits = 8 * layout.width;
    const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    return static_cast<std::int64_t>(v ^ sign) - static_cast<std::int64_t>(sign);
}

// Below this many instants a run says too little to judge.
constexpr std::uint64_t PCM_INSTANTS_JUDGED = 64;
// The energy of the steps between instants over the energy of the sound
// itself: about 2 for bytes that jump at random, far below 1 for what a
// microphone hears (its energy lies at low frequencies).
constexpr double PCM_STEP_RATIO = 1.0;

}  // namespace

bool is_pcm(const char *format) { return pcm_layout(format).width != 0; }

Shape pcm_run_shape(const char *format, const unsigned char *bytes, std::uint64_t size, std::uint32_t frame_bytes)
{
    const PcmLayout layout = pcm_layout(format);
    if (layout.width == 0 || frame_bytes == 0 || frame_bytes % layout.width != 0)
        return Shape::Untold;
    const std::uint64_t instants = size / frame_bytes, channels = frame_bytes / layout.width;
    if (instants < PCM_INSTANTS_JUDGED)
        return Shape::Untold;
    double energy = 0, steps = 0;
    for (std::uint64_t c = 0; c < channels; ++c) {
        const auto value = [&](std::uint64_t i) {
            return double(pcm_value(bytes + i * frame_bytes + c * layout.width, layout));
        };
        double mean = 0;
        for (std::uint64_t i = 0; i < instants; ++i)
            mean += value(i);
        mean /= double(instants);
        for (std::uint64_t i = 0; i < instants; ++i) {
            const double v = value(i) - mean;
            energy += v * v;
            if (i > 0) {
                const double step = value(i) - value(i - 1);
                steps += step * step;
            }
        }
    }
    return energy > 0 && steps < PCM_STEP_RATIO * energy ? Shape::Holds : Shape::Untold;
}

Shape sample_shape(const char *format, const unsigned char *bytes, std::uint64_t size)
{
    if (std::memcmp(format, "mp4a", 4) == 0)
        return aac_frame_shape(bytes, size);
    // GoPro's telemetry opens every sample with its device container.
    if (std::memcmp(format, "gpmd", 4) == 0)
        return size >= 8 && std::memcmp(bytes, "DEVC", 4) == 0 ? Shape::Holds : Shape::Fails;
    return Shape::Untold;
}

}  // namespace media
