// The index a plan's file plays with: the recording's own when its file
// holds every chunk its tables list, else one cut to the chunks it holds
// (playable_index.h), so that no player is handed filler for samples.
#pragma once

#include "rebuild/playable_index.h"
#include "rebuild/video_plan.h"
#include "scan/byte_source.h"

#include <cstdint>

// The playable index of `plan` written with its first `limit` table chunks
// (a work copy, whose index lists the chunks after those as its own does,
// or the whole recording). Its moov is empty when the plan's own index
// serves: the plan has a rebuilt index or none, keeps its moov box in its
// head, holds every chunk, or its tables cannot be cut.
// With the card (`source`, ending at `end`), the located chunks next to a
// missing one, where a piece broke off and the bytes at its spacing may be
// another file's, have their video samples checked, and those that do not
// hold are left out too; without it (the facts shown before writing) they
// are taken as the plan places them. A chunk of another track is held where
// the plan placed it (track_places.h) and the video chunks whose spacing put
// it there hold.
PlayableIndex playable_index_of(const VideoPlan &plan, std::uint32_t limit, ByteSource *source = nullptr,
                                std::uint64_t end = 0);
