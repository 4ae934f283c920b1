// The scan's video thumbnails once its videos are planned: a picture the
// reading pass made from a recording's head becomes video n's n.png when it
// is the one n's plan gives; otherwise ffmpeg reads the plan's first seconds
// (from the card) or, for a plan that makes no MP4 file, its work copy n.mp4.
#pragma once

#include "rebuild/video_plan.h"
#include "scan/byte_source.h"
#include "scan/scan_progress.h"
#include "scan/video_thumbnails.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class VideoHeads;

class PlanThumbnails
{
public:
    // `heads` (null: none were kept) must outlive this; `ready(n)` is called
    // on the calling thread when n.png is in place, or its run is over
    // without one; `idle` now and then while it waits for a run.
    PlanThumbnails(VideoHeads *heads, std::function<void(std::uint32_t)> ready = {},
                   std::function<void()> idle = {});
    ~PlanThumbnails();

    // Video n's plan was made.
    void planned(std::uint32_t n, const VideoPlan &plan);
    // Emits 20002, then for videos 0 .. count - 1 in order: waits for its
    // picture and emits 20002 + i whatever came of it.
    void finish(std::uint32_t count, ScanProgress &progress);

    std::uint32_t from_heads() const { return m_from_heads; }
    std::uint32_t from_card() const { return m_from_card; }

private:
    void settle(std::uint32_t n, bool wait);
    void make_from_plan(std::uint32_t n, const VideoPlan &plan);

    VideoHeads *m_heads;
    std::function<void(std::uint32_t)> m_ready;
    std::unique_ptr<FileSource> m_source;
    std::uint64_t m_end = 0;
    std::unordered_multimap<std::uint64_t, std::size_t> m_by_start;  // head pictures by start
    std::vector<bool> m_taken;                                       // head pictures given to a video
    std::map<std::uint32_t, std::size_t> m_head_of;                  // video -> head picture, not settled yet
    std::vector<bool> m_settled;                                     // n.png in place or given up
    std::set<std::uint32_t> m_unsettled;
    VideoThumbnails m_runs;
    std::uint32_t m_from_heads = 0, m_from_card = 0;
};
