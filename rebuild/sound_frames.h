// The frames of a sound track laid one after the other in a recording's
// mdat, told apart as the track's sample description allows: AAC frames
// carry no length, so a decoder (libavcodec's) reads each one to find where
// it ends; PCM frames all take the sample description's bytes per frame.
// Other formats are not delimited.
#pragma once

#include "media/box.h"

#include <cstdint>
#include <memory>
#include <vector>

class SoundFrames
{
public:
    // The sound track of a trak box held whole; not usable() when the
    // track is no sound track or its format cannot be delimited.
    explicit SoundFrames(const media::Box &trak);
    ~SoundFrames();
    SoundFrames(const SoundFrames &) = delete;
    SoundFrames &operator=(const SoundFrames &) = delete;

    bool usable() const { return m_kind != Kind::None; }
    bool pcm() const { return m_kind == Kind::Pcm; }
    std::uint32_t bytes_per_frame() const { return m_bytes_per_frame; }
    // The frames a PCM chunk of the track holds, each count its table
    // gives once, smallest first: a camera writes its sound in chunks of a
    // few lengths, which tell where a chunk between two pictures ends.
    const std::vector<std::uint32_t> &chunk_frames() const { return m_chunk_frames; }

    // The sizes of the AAC frames that follow each other from `p` on,
    // within `n` bytes, as far as they hold; bytes after the last one belong
    // to something else. PCM frames are counted by bytes_per_frame().
    std::vector<std::uint32_t> delimit(const unsigned char *p, std::uint64_t n);

private:
    enum class Kind { None, Aac, Pcm };
    struct Decoder;

    Kind m_kind = Kind::None;
    std::uint32_t m_bytes_per_frame = 0;  // PCM
    std::vector<std::uint32_t> m_chunk_frames;  // PCM
    std::unique_ptr<Decoder> m_decoder;   // AAC
};

// The AudioSpecificConfig of an "mp4a" sample entry: the decoder specific
// info of its "esds" box (inside "wave" in a QuickTime file); empty without
// one.
std::vector<unsigned char> aac_config(const media::Box &mp4a);
