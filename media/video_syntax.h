// What the program asks of a recording's video, the same questions for
// every codec: does a sample start here, how long is it, does it hold a key
// picture, in which order are its pictures shown. H.264 and H.265 each
// answer them once (video_syntax.cpp); nothing above media/ tells the codecs
// apart to ask them.
#pragma once

#include "media/nal_syntax.h"
#include "media/picture_order.h"
#include "media/video_codec.h"

#include <cstdint>

// The access-unit delimiters as encoders write them first in a sample,
// behind their 4-byte length: H.264's is length 2, type 9 and the picture
// type; H.265's is length 3, type 35 in layer 0 with a temporal id of 1 to
// 7, then a picture type of 0 to 2 and the stop bit. Both tests read
// DELIMITER_SPAN bytes; the stream search runs them at every byte.
constexpr unsigned DELIMITER_SPAN = 7;

inline bool h264_delimiter_at(const unsigned char *b)
{
    return (b[0] | b[1] | b[2]) == 0 && b[3] == 0x02 && b[4] == 0x09;
}

inline bool h265_delimiter_at(const unsigned char *b)
{
    return (b[0] | b[1] | b[2]) == 0 && b[3] == 0x03 && b[4] == 0x46 && b[5] >= 1 && b[5] <= 7
           && (b[6] & 0x1F) == 0x10 && b[6] < 0x60;
}

// The units of a sample from a point on, as far as they stand.
struct SampleChain {
    std::uint64_t end = 0;  // where the last unit that stands ends
    bool key = false;       // a key picture's slice among them
    bool picture = false;   // a coded slice among them
};

class VideoSyntax
{
public:
    // A codec of None is read as H.264.
    static const VideoSyntax &of(VideoCodec codec);
    virtual ~VideoSyntax() = default;

    virtual VideoCodec codec() const = 0;
    // ffmpeg's name for a raw stream of the codec.
    virtual const char *raw_format() const = 0;
    virtual const NalRules &nal_rules() const = 0;
    NalSyntax nal() const { return NalSyntax(nal_rules()); }

    // Does a sample start here: DELIMITER_SPAN bytes at b begin with the
    // codec's access-unit delimiter.
    virtual bool sample_starts(const unsigned char *b) const = 0;

    // How long is it: the units that stand from `from` on, each ending by
    // `bound`, read through read(p, n) as NalSyntax::each_nal reads.
    template <typename Read>
    SampleChain chain(std::uint64_t from, std::uint64_t bound, Read &&read) const
    {
        const NalSyntax units = nal();
        SampleChain chain;
        chain.end = from;
        units.each_nal(from, bound, read, [&](const NalUnit &unit) {
            chain.key = chain.key || units.is_key(unit.type);
            chain.picture = chain.picture || units.is_slice(unit.type);
            chain.end = unit.next();
            return true;
        });
        return chain;
    }

    // Units of a sample in the order encoders write them, each judged at
    // b: its 4-byte length, its header and the byte after it.
    // Whether a unit of this type may stand ahead of a picture's first
    // slice (an SEI, a parameter set).
    virtual bool leads_picture(unsigned type) const = 0;
    // Whether the unit may begin a sample: a delimiter, a unit that leads a
    // picture, or the first slice of a picture.
    virtual bool begins_picture(const unsigned char *b) const = 0;
    // Whether the unit goes on with the picture begun: a further slice of
    // it, or an SEI that follows it (H.265's suffix SEI).
    virtual bool continues_picture(const unsigned char *b) const = 0;

    // Key frame: whether a sample in memory holds a key picture's slice
    // among the units that stand from its start.
    bool key_frame(const unsigned char *sample, std::uint64_t size) const;

    // Picture order: reads the slice headers of one recording's samples in
    // decode order.
    PictureOrder picture_order() const { return PictureOrder(codec()); }
};
