// The tracks of an MP4 or QuickTime file, read by the tests' own small box
// walker rather than by the engine's parser they hold to it: chunk offsets
// from "stco" or "co64", each sample's offset and size from "stsc" and
// "stsz" or "stz2". Every box is bounded by its parent and every table by its
// box; a table that claims more than it holds is cut, and samples stop where
// the tables stop agreeing.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// The tests' one box walker, written apart from the engine's so that it can
// judge what the engine writes.
namespace mp4 {

// A big-endian number of `bytes` bytes.
inline std::uint64_t be(const unsigned char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// One box inside a parent's payload.
struct Box {
    const unsigned char *at = nullptr;
    std::uint64_t size = 0;    // 0: no box
    std::uint64_t header = 8;  // 16 with a 64-bit size
    explicit operator bool() const { return size != 0; }
    bool is(const char *type) const { return size != 0 && std::memcmp(at + 4, type, 4) == 0; }
    const unsigned char *payload() const { return at + header; }
    std::uint64_t payload_size() const { return size - header; }
};

// Calls on_box for each box in [begin, begin + len) until it returns true.
// A size of 1 takes the 64-bit size after the type, 0 runs to the end of
// the parent; a size below its header or past the parent ends the walk.
template <typename OnBox>
void each_box(const unsigned char *begin, std::uint64_t len, OnBox &&on_box)
{
    std::uint64_t at = 0;
    while (len - at >= 8) {
        Box b{begin + at, be(begin + at, 4), 8};
        if (b.size == 1) {
            if (len - at < 16)
                return;
            b.size = be(begin + at + 8, 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = len - at;
        }
        if (b.size < b.header || b.size > len - at)
            return;
        if (on_box(b))
            return;
        at += b.size;
    }
}

// The first box of `type` in [begin, begin + len), or none.
Box first_box(const unsigned char *begin, std::uint64_t len, const char *type);
// The first child of `type`, skipping `skip` bytes of the parent's own
// fields first; or none.
Box child(const Box &parent, const char *type, std::uint64_t skip = 0);
// child(child(...)) along a path such as {"mdia", "minf", "stbl"}.
Box path(Box box, std::initializer_list<const char *> types);

}  // namespace mp4

struct TrackSample {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t chunk = 0;  // index into Mp4Track::chunks
};

struct Mp4Track {
    char handler[5] = {};               // "vide", "soun", "tmcd", "meta", "text", ...
    char sample_entry[5] = {};          // "avc1", "hvc1", "mp4a", "sowt", "tmcd", "gpmd", ...
    std::vector<std::uint64_t> chunks;  // chunk offsets, in table order
    std::vector<TrackSample> samples;   // in table order
};

// The first "vide" track of `moov` (a whole moov box); without one, an
// empty track.
Mp4Track read_video_track(const QByteArray &moov);

// Every track of `moov`, in the order of its "trak" boxes.
std::vector<Mp4Track> read_tracks(const QByteArray &moov);

// The first track of `file`'s moov box whose handler is `handler`
// ("soun", "meta"); without one, an empty track.
Mp4Track track_of(const QByteArray &file, const char *handler);

// Offset and size of the first top-level box of `type` in `file`, following
// 64-bit sizes and a last box that runs to the end; false when there is none
// or the boxes before it do not add up.
bool find_top_box(const QByteArray &file, const char type[4], std::uint64_t *at, std::uint64_t *size);
