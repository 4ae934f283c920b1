#include "rebuild/sound_frames.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

using media::Box;
using media::be16;
using media::be32;
using media::child;

namespace {

// Bytes of an AAC frame at most: 6144 bits per channel, for up to 48
// channels.
constexpr std::uint64_t AAC_FRAME_LONGEST = 6144 / 8 * 48;

// The first sample description of a track.
Box first_entry(const Box &trak)
{
    const Box stsd = media::descend(trak, {"mdia", "minf", "stbl", "stsd"});
    if (!stsd || stsd.payload_size() < 16)
        return Box{};
    return media::box_at(stsd.payload() + 8, stsd.payload_size() - 8, stsd.payload_size() - 8);
}

// Where a sound sample description's boxes begin in its payload: after the
// common fields, by its version (QuickTime's versions 1 and 2 add fields).
std::uint64_t sound_fields(const Box &entry)
{
    if (entry.payload_size() < 28)
        return 0;
    switch (be16(entry.payload() + 8)) {
    case 0: return 28;
    case 1: return 28 + 16;
    case 2: return 28 + 36;
    default: return 0;
    }
}

// One descriptor of an esds box: its tag, and its payload after the size's
// one to four bytes of seven bits each.
struct Descriptor {
    unsigned tag = 0;
    const unsigned char *at = nullptr;
    std::uint64_t size = 0;
};

bool read_descriptor(const unsigned char *p, std::uint64_t n, Descriptor *d)
{
    if (n < 2)
        return false;
    d->tag = p[0];
    std::uint64_t size = 0, i = 1;
    for (; i < 5 && i < n; ++i) {
        size = size << 7 | (p[i] & 0x7F);
        if (!(p[i] & 0x80))
            break;
    }
    if (i >= 5 || i >= n || size > n - i - 1)
        return false;
    d->at = p + i + 1;
    d->size = size;
    return true;
}

bool pcm_format(const Box &entry)
{
    for (const char *f : {"sowt", "twos", "in24", "in32", "lpcm", "raw ", "fl32", "fl64", "ipcm"})
        if (entry.is(f))
            return true;
    return false;
}

// The distinct samples-per-chunk counts of a track's stsc, smallest
// first; a table of more runs than read, or more counts than kept, gives
// those met first.
constexpr std::uint32_t STSC_RUNS_READ = 65536;
constexpr std::size_t CHUNK_COUNTS_KEPT = 32;

std::vector<std::uint32_t> chunk_counts(const Box &trak)
{
    std::vector<std::uint32_t> counts;
    const Box stsc = media::descend(trak, {"mdia", "minf", "stbl", "stsc"});
    if (!stsc || !stsc.whole() || stsc.payload_size() < 8)
        return counts;
    const std::uint64_t runs = std::min<std::uint64_t>({be32(stsc.payload() + 4), (stsc.payload_size() - 8) / 12,
                                                        STSC_RUNS_READ});
    for (std::uint64_t i = 0; i < runs && counts.size() < CHUNK_COUNTS_KEPT; ++i) {
        const std::uint32_t n = be32(stsc.payload() + 8 + 12 * i + 4);
        if (n != 0 && std::find(counts.begin(), counts.end(), n) == counts.end())
            counts.push_back(n);
    }
    std::sort(counts.begin(), counts.end());
    return counts;
}

// Bytes of one frame of all channels, as the entry states it.
std::uint32_t entry_bytes_per_frame(const Box &entry)
{
    const unsigned char *p = entry.payload();
    const std::uint64_t size = entry.payload_size();
    switch (sound_fields(entry)) {
    case 28: return std::uint32_t(be16(p + 16)) * be16(p + 18) / 8;
    case 28 + 16: return size >= 28 + 12 ? be32(p + 28 + 8) : 0;
    case 28 + 36:
        // Constant bytes per packet, when a packet is one frame.
        return size >= 28 + 36 && be32(p + 28 + 32) == 1 ? be32(p + 28 + 28) : 0;
    default: return 0;
    }
}

}  // namespace

std::vector<unsigned char> aac_config(const Box &mp4a)
{
    const std::uint64_t fields = sound_fields(mp4a);
    if (fields == 0 || fields > mp4a.payload_size())
        return {};
    Box esds;
    media::each_box(mp4a.payload() + fields, mp4a.payload_size() - fields, mp4a.payload_size() - fields,
                    [&](const Box &b) {
                        if (b.is("esds"))
                            esds = b;
                        else if (b.is("wave"))
                            esds = child(b, "esds");
                        return bool(esds);
                    });
    if (!esds || !esds.whole() || esds.payload_size() < 4)
        return {};
    // ES descriptor: its id and flags, then what the flags add, then the
    // decoder config (13 bytes of its own) that holds the decoder specific
    // info.
    Descriptor es, config, info;
    if (!read_descriptor(esds.payload() + 4, esds.payload_size() - 4, &es) || es.tag != 3 || es.size < 3)
        return {};
    const unsigned flags = es.at[2];
    std::uint64_t at = 3;
    if (flags & 0x80)
        at += 2;
    if (flags & 0x40)
        at += 1 + (at < es.size ? es.at[at] : 0);
    if (flags & 0x20)
        at += 2;
    if (at >= es.size || !read_descriptor(es.at + at, es.size - at, &config) || config.tag != 4 || config.size < 13)
        return {};
    if (!read_descriptor(config.at + 13, config.size - 13, &info) || info.tag != 5 || info.size == 0)
        return {};
    return std::vector<unsigned char>(info.at, info.at + info.size);
}

struct SoundFrames::Decoder {
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    bool open(const std::vector<unsigned char> &config)
    {
        const AVCodec *aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!aac || config.empty())
            return false;
        // The decoder is asked about bytes that are often no AAC at all:
        // what it would say of them is no news.
        av_log_set_level(AV_LOG_QUIET);
        context = avcodec_alloc_context3(aac);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!context || !packet || !frame)
            return false;
        context->extradata = static_cast<std::uint8_t *>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return false;
        std::memcpy(context->extradata, config.data(), config.size());
        context->extradata_size = int(config.size());
        context->thread_count = 1;
        return avcodec_open2(context, aac, nullptr) == 0;
    }

    // Sends [p, p + n) as one packet.
    bool send(const unsigned char *p, std::uint64_t n)
    {
        avcodec_flush_buffers(context);
        av_packet_unref(packet);
        if (av_new_packet(packet, int(n)) != 0)
            return false;
        std::memcpy(packet->data, p, n);
        return avcodec_send_packet(context, packet) == 0;
    }

    // The next frame of the packet sent: 1, with the bytes of the packet
    // that were left when it began; 0 when the packet is used up; -1 when
    // the bytes left are no frame.
    int next(std::uint64_t *left)
    {
        const int got = avcodec_receive_frame(context, frame);
        if (got == AVERROR(EAGAIN))
            return 0;
        if (got != 0 || frame->nb_samples <= 0 || frame->pkt_size <= 0)
            return -1;
        *left = std::uint64_t(frame->pkt_size);
        return 1;
    }

    // Whether the first frame of [p, p + n) decodes: a frame cut short
    // runs out of bytes before its end element.
    bool first_decodes(const unsigned char *p, std::uint64_t n)
    {
        std::uint64_t left = 0;
        return send(p, n) && next(&left) == 1;
    }

    // The length of the frame at p that decodes but is followed by no
    // frame: the shortest run of bytes from p that decodes.
    std::uint64_t length_alone(const unsigned char *p, std::uint64_t n)
    {
        std::uint64_t lo = 1, hi = std::min(n, AAC_FRAME_LONGEST);
        if (!first_decodes(p, hi))
            return 0;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (first_decodes(p, mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
};

SoundFrames::SoundFrames(const Box &trak)
{
    const Box entry = first_entry(trak);
    if (!entry)
        return;
    if (entry.is("mp4a")) {
        auto decoder = std::make_unique<Decoder>();
        if (decoder->open(aac_config(entry))) {
            m_decoder = std::move(decoder);
            m_kind = Kind::Aac;
        }
        return;
    }
    if (!pcm_format(entry))
        return;
    // A table of one size for every sample gives the bytes per frame as
    // the recording counted them.
    const Box stsz = media::descend(trak, {"mdia", "minf", "stbl", "stsz"});
    const std::uint32_t uniform = stsz && stsz.payload_size() >= 8 ? be32(stsz.payload() + 4) : 0;
    m_bytes_per_frame = uniform > 1 ? uniform : entry_bytes_per_frame(entry);
    if (m_bytes_per_frame != 0)
        m_kind = Kind::Pcm;
    m_chunk_frames = chunk_counts(trak);
}

SoundFrames::~SoundFrames() = default;

std::vector<std::uint32_t> SoundFrames::delimit(const unsigned char *p, std::uint64_t n)
{
    std::vector<std::uint32_t> sizes;
    if (m_kind != Kind::Aac || n == 0 || n > std::uint64_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE
        || !m_decoder->send(p, n))
        return sizes;
    // Each frame begins where the one before it ended: the packet's bytes
    // left as it begins tell its place, the next frame's its end.
    std::uint64_t begun = 0, left = 0;
    bool have = false;
    for (;;) {
        const int got = m_decoder->next(&left);
        if (got == 1) {
            if (have)
                sizes.push_back(std::uint32_t(begun - left));
            begun = left;
            have = true;
            continue;
        }
        if (!have)
            break;
        const unsigned char *last = p + (n - begun);
        if (got == 0) {
            // The last frame took the rest, with the zeros after it: a
            // frame's last byte holds its end element, never zero.
            std::uint64_t size = begun;
            while (size > 0 && last[size - 1] == 0)
                --size;
            if (size != 0)
                sizes.push_back(std::uint32_t(size));
        } else if (const std::uint64_t size = m_decoder->length_alone(last, begun)) {
            sizes.push_back(std::uint32_t(size));
        }
        break;
    }
    return sizes;
}
