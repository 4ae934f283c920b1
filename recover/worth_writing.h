// Which of the chosen files a recovery writes: a video or photo of which
// nothing was found on the card would come out as a file that holds
// nothing of it, so it is left out and the user told which.
#pragma once

#include "recover/recovery_thread.h"

#include <vector>

struct WorthWriting {
    RecoveryChoice choice;          // the chosen files that hold something
    std::vector<int> empty_videos;  // chosen, left out: nothing of them found
    std::vector<int> empty_photos;
};

// From the scan's plans and photo table. A video the scan did not plan, or
// whose plan failed, is kept: the recovery plans it itself or says why not.
WorthWriting worth_writing(const RecoveryChoice &choice);
