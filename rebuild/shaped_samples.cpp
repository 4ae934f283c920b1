#include "rebuild/shaped_samples.h"

#include "media/box.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// A track is sized when this share of its samples take one size, counted
// over at most SIZED_SAMPLES_COUNTED of them; fewer samples tell nothing.
constexpr std::uint32_t SIZED_SAMPLES_COUNTED = 1u << 16;
constexpr std::uint32_t SIZED_SAMPLES_FEWEST = 8;
constexpr std::uint32_t SIZED_SAMPLE_LONGEST = 64 * 1024;

// A sample of timed metadata in "gpmd" is a run of device records, one
// after the other, each of its own structure: "DEVC", a type byte, the
// size of one item, a 16-bit count of items, then the items padded to 4
// bytes.
std::uint32_t telemetry_sample(const unsigned char *b, std::uint64_t n)
{
    std::uint64_t at = 0;
    while (n - at >= 8 && std::memcmp(b + at, "DEVC", 4) == 0) {
        const unsigned char *r = b + at;
        const std::uint64_t items = std::uint64_t(r[5]) * (std::uint64_t(r[6]) << 8 | r[7]);
        const std::uint64_t length = 8 + (items + 3) / 4 * 4;
        if (length > n - at)
            break;
        at += length;
    }
    return std::uint32_t(std::min<std::uint64_t>(at, 0xFFFFFFFFu));
}

// Text a person reads: UTF-8 without control characters but line ends and tabs.
bool readable_text(const unsigned char *p, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
                return false;
            ++i;
            continue;
        }
        const std::uint64_t follow = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        if (follow == 0 || n - i <= follow)
            return false;
        for (std::uint64_t k = 1; k <= follow; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += follow + 1;
    }
    return true;
}

// A timed-text sample: a 16-bit length, the text, then boxes that style it.
std::uint32_t text_sample(const unsigned char *b, std::uint64_t n)
{
    if (n < 2)
        return 0;
    const std::uint64_t text = std::uint64_t(b[0]) << 8 | b[1];
    if (text > n - 2 || !readable_text(b + 2, text))
        return 0;
    static const char *const modifiers[] = {"styl", "hlit", "hclr", "krok", "dlay", "href", "tbox", "blnk", "twrp"};
    std::uint64_t at = 2 + text;
    while (n - at >= 8) {
        const std::uint64_t size = media::be32(b + at);
        const bool known = std::any_of(std::begin(modifiers), std::end(modifiers),
                                       [&](const char *m) { return std::memcmp(b + at + 4, m, 4) == 0; });
        if (!known || size < 8 || size > n - at)
            break;
        at += size;
    }
    return std::uint32_t(at);
}

}  // namespace

ShapedTrack shape_of(const media::Track &track)
{
    ShapedTrack t;
    if (std::memcmp(track.format(), "gpmd", 4) == 0) {
        t.shape = SampleShape::Telemetry;
    } else if (std::memcmp(track.format(), "tx3g", 4) == 0 || std::memcmp(track.format(), "text", 4) == 0) {
        t.shape = SampleShape::Text;
    } else if (track.has_samples() && track.sample_count() >= SIZED_SAMPLES_FEWEST) {
        const std::uint32_t counted = std::min(track.sample_count(), SIZED_SAMPLES_COUNTED);
        std::map<std::uint32_t, std::uint32_t> sizes;
        for (std::uint32_t i = 0; i < counted; ++i)
            ++sizes[track.sample_size(i)];
        const auto most = std::max_element(sizes.begin(), sizes.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        if (most->first != 0 && most->first <= SIZED_SAMPLE_LONGEST && most->second >= counted / 10 * 9) {
            t.shape = SampleShape::Sized;
            t.size = most->first;
        }
    }
    return t;
}

std::uint32_t shaped_sample(const ShapedTrack &track, const unsigned char *b, std::uint64_t n)
{
    switch (track.shape) {
    case SampleShape::Telemetry:
        return telemetry_sample(b, n);
    case SampleShape::Text:
        return text_sample(b, n);
    case SampleShape::Sized:
        return n >= track.size ? track.size : 0;
    case SampleShape::None:
        break;
    }
    return 0;
}
