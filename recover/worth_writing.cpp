#include "recover/worth_writing.h"

#include "rebuild/group_plans.h"
#include "recover/file_facts.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"

WorthWriting worth_writing(const RecoveryChoice &choice)
{
    WorthWriting w;
    std::vector<int> videos, photos;
    for (const int n : choice.videos_below(count_videos())) {
        // A plan that failed is tried all the same: its error is what the
        // user needs to hear.
        const bool planned = video_plans.size() == count_videos() && video_plans[std::size_t(n)].error.isEmpty();
        if (planned && video_facts(video_plans[std::size_t(n)]).verdict == Verdict::Empty)
            w.empty_videos.push_back(n);
        else
            videos.push_back(n);
    }
    for (const int j : choice.photos_below(photo_num)) {
        if (photo_list[std::uint32_t(j)].length == 0)
            w.empty_photos.push_back(j);
        else
            photos.push_back(j);
    }
    w.choice = RecoveryChoice::only(videos, photos);
    return w;
}
