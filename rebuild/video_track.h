// The rebuild follows a recording by its video track: the first track of
// the moov box whose handler is "vide" (media/track.h).
#pragma once

#include "media/track.h"
#include "scan/stream_signatures.h"

using VideoTrack = media::Track;
