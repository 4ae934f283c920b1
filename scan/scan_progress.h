// Where the scan's steps send their progress: the scan thread turns these
// into its signals; tests record them.
#pragma once

#include <cstdint>

class ScanProgress
{
public:
    virtual ~ScanProgress() = default;
    virtual void bytes_read(std::uint64_t offset) = 0;  // UpdateSignal
    virtual void code(int value) = 0;                   // UpdateSignal_num

    // Finds as they are made, for a window that lists them during the scan
    // (the final codes still follow): photo i measured, its thumbnail
    // written; video n planned (video_plans[n]); n.png in place (or given
    // up). From the scan's own thread.
    virtual void photo_measured(std::uint32_t, std::uint64_t /*position*/, std::uint64_t /*length*/,
                                bool /*walked*/) {}
    virtual void video_planned(std::uint32_t) {}
    virtual void video_thumbnail(std::uint32_t) {}
    // Called now and then while the scan waits for a helper (an ffmpeg
    // run), so that finds made meanwhile are told.
    virtual void idle() {}
};

// The phase codes of UpdateSignal_num beyond the percentages.
constexpr int CODE_READING_DONE = 50;
constexpr int CODE_SCAN_DONE = 20001;
constexpr int CODE_VIDEO_THUMBS = 20002;  // then 20002 + i after video i
constexpr int CODE_PHOTO_THUMB = 30000;   // 30000 + i after photo i
