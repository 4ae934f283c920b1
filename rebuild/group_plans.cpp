/*
 * Plans the videos of the scan's groups. prepare_plans must run first: it clears video_plans,
 * mends cut moov boxes when there is a source, pairs starts with moov boxes into moov_choices,
 * adds orphan groups and indexes the card's frames. plan_group then analyses one group's stretch
 * and appends exactly one plan per piece, reading that piece's moov choice at the index given by
 * the number of plans already made. plan_all_groups does both, in group order.
 */
#include "rebuild/group_plans.h"

#include "rebuild/frame_index.h"
#include "rebuild/lost_index.h"
#include "rebuild/moov_mend.h"
#include "rebuild/moov_pairing.h"
#include "rebuild/orphan_boxes.h"
#include "scan/step_grids.h"
#include "rebuild/region_analysis.h"
#include "rebuild/video_plan.h"
#include "scan/card_map.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"

#include <vector>

PlanInputs scan_plan_inputs(ByteSource &source, std::uint64_t end, bool card_wide)
{
    // Each codec gets its stretch index and, only with card_wide, the whole card's; the map,
    // buffers and lookups come from the process's globals.
    FrameSets frames;
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::H265}) {
        frames.stretch[FrameSets::slot(codec)] = &stretch_frames(codec);
        frames.card[FrameSets::slot(codec)] = card_wide ? &card_frames(codec) : nullptr;
    }
    return PlanInputs{source, end, card_map, frames, PlanScratch{read_buf, READ_BUF_SIZE, chunk_buf, CHUNK_BUF_SIZE},
                      next_start_after, photo_before};
}

void plan_group(std::uint32_t g, ByteSource *source, std::uint64_t end)
{
    analyse_group(g, source, end);
    const VideoGroup &group = group_list[g];
    for (int k = 0; k < group_pieces(g); ++k) {
        // Even without a source a plan is appended, so every piece adds one plan and
        // video_plans.size() stays the piece's index into moov_choices.
        if (!source) {
            VideoPlan plan;
            plan.piece = group.piece_pos[k];
            plan.error = QStringLiteral("the source cannot be read");
            video_plans.push_back(std::move(plan));
            continue;
        }
        // The box the pairing chose, when it is not the stretch's own.
        const std::size_t n = video_plans.size();
        const unsigned char *moov = moov_buf[k];
        std::uint64_t moov_size = group.moov_size[k];
        // A piece with no box of its own gets position 0.
        std::uint64_t moov_at = moov_size != 0 ? group.moov_pos[k] : 0;
        std::vector<unsigned char> chosen;
        // No box on the card is left for the piece: its index may never
        // have been written, its frames standing in an mdat box of their
        // own. (A box that fits no chunk may still be its own: a recording
        // in one chunk that starts with no frame start fits so.)
        const bool no_fit = n < moov_choices.size() ? !moov_choices[n].found : moov_size == 0;
        VideoPlan lost;
        // Orphan groups never take this path; when a lost index is planned, it replaces the normal
        // plan for this piece.
        if (no_fit && group_kind(g) != GROUP_ORPHAN && plan_lost_index(*source, end, card_map, group.piece_pos[k], &lost)) {
            video_plans.push_back(std::move(lost));
            continue;
        }
        if (n < moov_choices.size()) {
            const MoovChoice &c = moov_choices[n];
            moov_size = c.found ? c.size : 0;
            moov_at = c.found ? c.position : 0;
            // The box is read from the card only when it is not the stretch's own at the same
            // position; otherwise moov_buf[k] serves.
            if (c.found && !(c.from_stretch && c.position == group.moov_pos[k])) {
                chosen.resize(c.size);
                card_map.moov_bytes(card_map.moovs()[c.box], source, end, chosen.data());
                moov = chosen.data();
            }
        }
        const bool start_lost = group_kind(g) == GROUP_ORPHAN;
        std::vector<ToldExtents> told;
        // Orphan groups' starts are lost, so no file-system extents are looked up for them.
        if (!start_lost)
            for (const NamedEntry *e : file_system_extents_at(group.piece_pos[k]))
                told.push_back(e->extents);
        video_plans.push_back(plan_video(scan_plan_inputs(*source, end, true), group.piece_pos[k], moov, moov_size,
                                         moov_at, start_lost, told));
    }
}

void prepare_plans(ByteSource *source, std::uint64_t end, const CutBoxRests *rests)
{
    video_plans.clear();
    // Only the mend needs the source; the later steps run even when it is null.
    if (source)
        mend_cut_moovs(card_map, *source, end, scan_grids, rests);
    moov_choices = pair_moovs(card_map, source, end);
    add_orphan_groups(card_map, moov_choices, source, end, scan_grids);
    // Card frames are indexed last, from the map as the steps before left it.
    index_card_frames(card_map);
}

void plan_all_groups(ByteSource *source, std::uint64_t end)
{
    prepare_plans(source, end);
    for (std::uint32_t g = 0; g < group_count(); ++g)
        plan_group(g, source, end);
}
