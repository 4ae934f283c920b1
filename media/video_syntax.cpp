#include "media/video_syntax.h"

namespace {

class H264Syntax final : public VideoSyntax
{
public:
    VideoCodec codec() const override { return VideoCodec::H264; }
    const char *raw_format() const override { return "h264"; }
    // One header byte: forbidden bit, reference idc, type in 5 bits; type 0
    // is unspecified. Slices 1 to 5, IDR 5, delimiter 9.
    const NalRules &nal_rules() const override
    {
        static const NalRules rules{1, 0, 0x1F, 0, 0x1F, 1, 5, 5, 5, 9};
        return rules;
    }
    bool sample_starts(const unsigned char *b) const override { return h264_delimiter_at(b); }
    // SEI 6, sequence and picture parameter sets 7 and 8.
    bool leads_picture(unsigned type) const override { return type >= 6 && type <= 8; }
    bool begins_picture(const unsigned char *b) const override
    {
        const unsigned type = b[4] & 0x1F;
        // A first slice has first_mb_in_slice 0: ue(v) "1".
        return leads_picture(type) || type == 9 || ((type == 1 || type == 5) && (b[5] & 0x80) != 0);
    }
    bool continues_picture(const unsigned char *b) const override
    {
        const unsigned type = b[4] & 0x1F;
        return (type == 1 || type == 5) && (b[5] & 0x80) == 0;
    }
};

class H265Syntax final : public VideoSyntax
{
public:
    VideoCodec codec() const override { return VideoCodec::H265; }
    const char *raw_format() const override { return "hevc"; }
    // Two header bytes: forbidden bit, type in 6 bits, layer id, temporal
    // id + 1 (never 0). VCL types 0 to 31, IRAP (BLA, IDR, CRA) 16 to 21,
    // delimiter 35.
    const NalRules &nal_rules() const override
    {
        static const NalRules rules{2, 1, 0x3F, 1, 0x07, 0, 31, 16, 21, 35};
        return rules;
    }
    bool sample_starts(const unsigned char *b) const override { return h265_delimiter_at(b); }
    // Video, sequence and picture parameter sets 32 to 34, prefix SEI 39.
    bool leads_picture(unsigned type) const override { return (type >= 32 && type <= 34) || type == 39; }
    bool begins_picture(const unsigned char *b) const override
    {
        const unsigned type = (b[4] >> 1) & 0x3F;
        // A slice segment that starts its picture: first_slice_segment_in_pic_flag.
        return leads_picture(type) || type == 35 || (type <= 21 && (b[6] & 0x80) != 0);
    }
    // A suffix SEI (40), or a slice segment that does not start a picture.
    bool continues_picture(const unsigned char *b) const override
    {
        const unsigned type = (b[4] >> 1) & 0x3F;
        return type == 40 || (type <= 21 && (b[6] & 0x80) == 0);
    }
};

}  // namespace

const VideoSyntax &VideoSyntax::of(VideoCodec codec)
{
    static const H264Syntax h264;
    static const H265Syntax h265;
    if (codec == VideoCodec::H265)
        return h265;
    return h264;
}

bool VideoSyntax::key_frame(const unsigned char *sample, std::uint64_t size) const
{
    return chain(0, size, [sample](std::uint64_t p, unsigned) { return sample + p; }).key;
}

NalSyntax::NalSyntax(VideoCodec codec) : NalSyntax(VideoSyntax::of(codec).nal_rules()) {}
