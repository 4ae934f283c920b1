// The session file: a scan's state kept on disk as it goes, so that a scan
// cut short (a crash, a card pulled, a closed window) goes on from where it
// stopped, and a finished one reopens without reading the card again.
//
// It holds the source's identity, how far the reading pass got, what could
// not be read, the find tables, the card map and, once the scan is over,
// the groups, the plans of the videos and the names the file systems give;
// while the videos are planned, the plans made so far and what they used up.
// It is written whole to a new file, synced and renamed over the old one,
// so a crash leaves the last complete save. A file that is cut short,
// damaged, made by a newer version or made for another card is refused with
// the reason and never used.
#pragma once

#include "scan/byte_source.h"
#include "scan/card_map.h"
#include "scan/found_names.h"
#include "scan/photo_work.h"
#include "scan/reading_phase.h"
#include "scan/scan_tables.h"
#include "scan/step_grids.h"
#include "rebuild/moov_pairing.h"
#include "rebuild/video_plan.h"
#include "recover/session_bytes.h"
#include "recover/session_records.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

constexpr std::uint32_t SESSION_FORMAT = 5;

// What tells one card from another without reading it: its size and a hash
// of a few sectors at fixed places (its start, quarters and end).
struct SourceIdentity {
    std::uint64_t size = 0;
    QByteArray sectors;  // SHA-256 of the sectors
};
SourceIdentity identify_source(ByteSource &source, std::uint64_t size);
// Bytes identify_source reads of a source of `size` bytes.
std::uint64_t identity_bytes(std::uint64_t size);

// Planning: the reading pass is over and the videos are being planned.
enum class SessionStage : std::uint8_t { Reading = 0, Finished = 1, Planning = 2 };

// A session file's contents, checked, before they go into the process's tables.
struct LoadedSession {
    SourceIdentity identity;
    SessionStage stage = SessionStage::Reading;
    std::uint64_t offset = 0;  // where the reading pass goes on
    std::vector<CardArea> unreadable;
    std::uint64_t unreadable_bytes = 0;
    std::vector<StartMark> starts;
    std::vector<std::uint64_t> qts;
    std::vector<PhotoInfo> photos;
    DroppedFinds dropped{};
    CardMap::Contents map;
    StepGrids grids;
    // While reading:
    ReadingState reading;
    std::vector<PhotoLength> measured;  // and while planning
    // While planning, what the groups before `groups_planned` used up: the
    // box each video was paired with and the card's frames their plans took.
    std::vector<MoovChoice> choices;
    std::uint32_t groups_planned = 0;
    std::vector<std::uint32_t> frames_taken;
    // Once planning, and once finished (the plans made so far):
    std::vector<VideoGroup> groups;
    std::uint32_t group_num[MAX_KIND] = {};
    std::uint32_t triple_num = 0, qt_group_num = 0, single_num = 0, orphan_num = 0, video_total = 0;
    std::vector<VideoPlan> plans;
    CardNames names;
};

// Reads the session file at `path` made for the source `identity` says.
// Empty when it was loaded; else why it was refused, in words.
QString load_session(const QString &path, const SourceIdentity &identity, LoadedSession *session);
// The same on the bytes of a file (`check_sum`: refused when its checksum
// does not match), and on its contents once unpacked: what the fuzz target
// feeds.
QString parse_session(const QByteArray &file, LoadedSession *session, bool check_sum = true);
QString parse_session_body(const QByteArray &body, LoadedSession *session);

// Puts a loaded session into the scan tables, card_map, scan_grids,
// scan_unreadable, video_plans and card_names (after scan_reset); one
// stopped while planning also into moov_choices and the card's frame
// indexes, so that the planning goes on from group `groups_planned`.
void restore_session(LoadedSession &session);

// A save of a scan's state: its contents, taken on the scan's thread while
// the tables hold still, then packed and written by write_session, which
// may run on a thread of its own.
struct SessionSave {
    QByteArray body;
    SessionStage stage = SessionStage::Reading;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The plans of video_plans kept encoded as a session holds them. A plan is
// never changed once made: each save while the videos are planned encodes
// only the plans made since the last, and the card's moov boxes are looked
// up once. Made once the planning is ready, when the card map holds still.
class EncodedPlans
{
public:
    // Encodes the plans made since the last call; `w` then gets them all.
    void write(SessionWriter &w);

private:
    SessionWriter m_bytes;
    std::size_t m_count = 0;
    MoovCopies m_copies;
    bool m_looked_up = false;
};

// The state of a reading pass that stands at `offset`, with the photos
// `measured` so far.
SessionSave reading_session(const SourceIdentity &identity, std::uint64_t offset, const CardMapBuilder &map,
                            const LostDirectories &lost, const PartitionTable &table, const BootCopies &boots,
                            const std::vector<PhotoLength> &measured);
// The state of a scan whose reading pass is over and whose groups before
// `groups_planned` are planned, with the photos `measured` so far.
SessionSave planning_session(const SourceIdentity &identity, std::uint32_t groups_planned,
                             const std::vector<PhotoLength> &measured, EncodedPlans &plans);
// The state of a finished scan (`plans`: those encoded so far, or null).
SessionSave finished_session(const SourceIdentity &identity, EncodedPlans *plans = nullptr);

// Writes `save` to `path` atomically. False with the reason when it could not.
bool write_session(const QString &path, const SessionSave &save, QString *error);
// write_session(path, finished_session(identity), error).
bool save_finished_session(const QString &path, const SourceIdentity &identity, QString *error);

// How far a session's reading pass got, 0 to 100: for "Continue the earlier scan (43 %)".
int session_percent(const LoadedSession &session);

// What the start of a session file says, read without the rest: for the
// window's question before a scan. Nothing in it is checked yet: the scan
// loads the file and refuses it when it does not hold together.
struct SessionPeek {
    bool readable = false;
    SessionStage stage = SessionStage::Reading;
    int percent = 0;
};
SessionPeek peek_session(const QString &path);

// Where the window keeps the session of the card `identity` tells: one per
// card, in `folder`.
QString card_session_path(const QString &folder, const SourceIdentity &identity);
