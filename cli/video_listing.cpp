/*
 * Presents one found video's facts for the scan and recover summaries. video_line makes it a
 * fixed-width text row, and write_video_facts makes it keys of a JSON object. facts_of_video and
 * write_placed_by look a video up by index in video_plans and do nothing with an index outside it.
 */
#include "cli/video_listing.h"

#include "cli/json_writer.h"
#include "rebuild/video_plan.h"

#include <map>
#include <string>

QString video_line(int number, const VideoFacts &facts, const QString &verdict)
{
    const RecordingFacts &r = facts.recording;
    // A positive width pads on the left, so each column is right-aligned; number 3 becomes "  3",
    // which keeps the rows lined up.
    return QStringLiteral("  %1  %2  %3  %4  %5  %6  %7")
            .arg(number, 3)
            .arg(duration_text(r.duration_ms), 7)
            .arg(resolution_text(r.width, r.height), 9)
            .arg(codec_text(r.codec), 5)
            .arg(frame_rate_text(r.frame_rate), 9)
            .arg(size_text(facts.file_size), 8)
            .arg(verdict);
}

void write_video_facts(JsonWriter &w, const VideoFacts &facts)
{
    const RecordingFacts &r = facts.recording;
    w.key("duration_ms");
    w.value(r.duration_ms);
    w.key("width");
    w.value(std::uint64_t(r.width));
    w.key("height");
    w.value(std::uint64_t(r.height));
    w.key("codec");
    // An unknown codec is written as an empty string rather than its text name.
    w.value(r.codec == VideoCodec::None ? QString() : codec_text(r.codec));
    w.key("frame_rate");
    // Three decimals keep rates such as 29.97 exact to the millisecond-scale precision shown.
    w.decimal(r.frame_rate, 3);
    w.key("size");
    w.value(facts.file_size);
    // The playback keys are written only when a playable index exists, so a reader must treat
    // playable_ms, gaps, dropped_frames and sound_only as optional.
    if (facts.playable_index) {
        w.key("playable_ms");
        w.value(facts.playable_ms);
        w.key("gaps");
        w.begin_array();
        for (const auto &gap : facts.gaps) {
            w.begin_array();
            w.value(gap.first);
            w.value(gap.second);
            w.end_array();
        }
        w.end_array();
        w.key("dropped_frames");
        w.value(std::uint64_t(facts.dropped_frames));
        w.key("sound_only");
        // "sound_only" is the inverse of picture_kept: true when the picture track was dropped.
        w.flag(!facts.picture_kept);
    }
    if (!facts.tracks_left_out.isEmpty()) {
        w.key("tracks_left_out");
        w.begin_array();
        for (const QString &handler : facts.tracks_left_out)
            w.value(handler);
        w.end_array();
    }
}

VideoFacts facts_of_video(int n)
{
    // An index out of range, negative included, yields default facts rather than failing.
    if (n < 0 || std::size_t(n) >= video_plans.size())
        return VideoFacts();
    return video_facts(video_plans[std::size_t(n)]);
}

void write_placed_by(JsonWriter &w, int n)
{
    // In these cases nothing is written, not even the "placed_by" key.
    if (n < 0 || std::size_t(n) >= video_plans.size() || video_plans[std::size_t(n)].tracks.empty())
        return;
    // std::map keeps the rule names sorted, so the JSON keys come out in the same order on every
    // run.
    std::map<std::string, std::uint64_t> counts;
    for (const PlannedTrack &t : video_plans[std::size_t(n)].tracks)
        for (const TrackChunk &c : t.chunks)
            ++counts[place_rule_name(c.rule)];
    w.key("placed_by");
    w.begin_object();
    for (const auto &[rule, count] : counts) {
        w.key(rule.c_str());
        w.value(count);
    }
    w.end_object();
}
