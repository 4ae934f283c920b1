#include "recover/planning_progress.h"

#include "rebuild/frame_index.h"

std::vector<std::uint32_t> card_frames_taken(const CardMap &map)
{
    const std::vector<MapFrame> &frames = map.frames();
    std::vector<std::uint32_t> taken;
    if (frames.empty())
        return taken;
    // index_card_frames enters every frame but the last in map order, each
    // into its codec's index, and the last as the index's `last`; what is
    // still there is visited in the same order.
    std::vector<std::uint64_t> live[2];
    const VideoCodec codecs[2] = {VideoCodec::H264, VideoCodec::H265};
    for (int c = 0; c < 2; ++c)
        card_frames(codecs[c]).for_each([&](const FrameNode &f) { live[c].push_back(f.position); });
    std::size_t next[2] = {0, 0};
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        const int c = codec_of(frames[i].signature) == VideoCodec::H265 ? 1 : 0;
        if (next[c] < live[c].size() && live[c][next[c]] == frames[i].position)
            ++next[c];
        else
            taken.push_back(std::uint32_t(i));
    }
    if (!card_frames(codec_of(frames.back().signature)).last())
        taken.push_back(std::uint32_t(frames.size() - 1));
    return taken;
}

void index_card_frames_without(const CardMap &map, const std::vector<std::uint32_t> &taken)
{
    index_card_frames(map);
    const std::vector<MapFrame> &frames = map.frames();
    for (const std::uint32_t i : taken) {
        if (i >= frames.size())
            continue;
        FrameIndex &index = card_frames(codec_of(frames[i].signature));
        const FrameNode *frame = i + 1 == frames.size() ? index.last() : index.FindAt(frames[i].position);
        if (frame)
            index.Take(frame);
    }
}
