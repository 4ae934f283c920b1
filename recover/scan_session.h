// The session file: a scan's state kept on disk as it goes, so that a scan
// cut short (a crash, a card pulled, a closed window) goes on from where it
// stopped, and a finished one reopens without reading the card again.
//
// It holds the source's identity, how far the reading pass got, what could
// not be read, the find tables, the card map and, once the scan is over,
// the groups, the plans of the videos and the names the file systems give;
// while the videos are planned, the plans made so far and what they used up.
// Its saves follow one another in the file (recover/session_file.h), so a
// crash leaves it as it stood at the last complete save. A file that is cut
// short before its first save ends, damaged, made by a newer version or
// made for another card is refused with the reason and never used.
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
#include "recover/session_file.h"
#include "recover/session_records.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

constexpr std::uint32_t SESSION_FORMAT = 9;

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
    // The last save was cut short (a machine stopped while it was written):
    // the session stands as the save before left it.
    bool torn = false;
    std::size_t saves = 0;  // read so far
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
// The same on the bytes of a file (`check_sum`: refused when a checksum
// does not match), and on the contents of one save once unpacked, put onto
// what the saves before it gave: what the fuzz target feeds.
QString parse_session(const QByteArray &file, LoadedSession *session, bool check_sum = true);
QString parse_session_body(const QByteArray &body, LoadedSession *session);

// Puts a loaded session into the scan tables, card_map, scan_grids,
// scan_unreadable, video_plans and card_names (after scan_reset); one
// stopped while planning also into moov_choices and the card's frame
// indexes, so that the planning goes on from group `groups_planned`.
void restore_session(LoadedSession &session);

// A save of a scan's state, taken on the scan's thread while the tables
// hold still, then packed and written by write_session, which may run on a
// thread of its own. `fresh`: it holds the whole state and starts the file
// anew; else it holds what changed since the save before and is appended.
struct SessionSave {
    QByteArray body;
    SessionHead head;
    bool fresh = true;
};

// Takes the saves of one scan. The first save of a file holds the whole
// state; each one after it only what changed since the save before: the
// entries the tables gained (and those that could still change, written
// again), the plans made since, and the small state of the reading pass
// whole. A save costs what changed, not what the scan knows. The stage
// changing, or the saves after the first outgrowing it (past 1 MiB), start
// the file anew with the whole state, so that a file holds at most about
// twice what a single save of the whole would.
class SessionEncoder
{
public:
    explicit SessionEncoder(const SourceIdentity &identity) : m_identity(identity) {}

    // A reading pass that stands at `offset`.
    SessionSave reading(std::uint64_t offset, const CardMapBuilder &map, const LostDirectories &lost,
                        const PartitionTable &table, const BootCopies &boots, PhotoWork &photos);
    // A scan whose reading pass is over and whose groups before
    // `groups_planned` are planned.
    SessionSave planning(std::uint32_t groups_planned, PhotoWork &photos);
    // A finished scan: always the whole state, in a file of its own.
    SessionSave finished();

private:
    struct Kept {
        std::size_t starts = 0, qts = 0, photos = 0, measured = 0, lost = 0, groups = 0, plans = 0, choices = 0;
        MapKept map;
        bool boots_written = false;
        BootCopies boots;
        bool names = false;
        std::vector<std::uint32_t> taken;
    };
    SessionWriter begin(SessionStage stage, std::uint64_t offset, const CardMapBuilder::State *builder, bool *fresh);
    void write_results(SessionWriter &w);
    SessionSave done(SessionWriter &w, SessionStage stage, std::uint64_t offset, bool fresh);

    SourceIdentity m_identity;
    bool m_started = false;
    SessionStage m_stage = SessionStage::Reading;
    Kept m_kept;
    std::uint64_t m_base_bytes = 0, m_since_base = 0;
    // The plans encoded so far, each ending at its offset in m_plans: a plan
    // is never changed once made. The card map's boxes are looked up once,
    // when the planning begins and the map holds still.
    SessionWriter m_plans;
    std::vector<std::size_t> m_plan_ends;
    MoovCopies m_copies;
    bool m_looked_up = false;
};

// The state of a finished scan, whole.
SessionSave finished_session(const SourceIdentity &identity);

// Writes `saves`, those of one file, in order after those written with
// `chain` before: a fresh one starts the file anew (new file, synced,
// renamed over the old one); the others are appended and synced. False
// with the reason when they could not be.
// `sync` false: appended saves are left to sync_session_file.
bool write_session(const QString &path, SessionChain &chain, const std::vector<SessionSave> &saves, QString *error,
                   bool sync = true);
// write_session(path, finished_session(identity), error).
bool save_finished_session(const QString &path, const SourceIdentity &identity, QString *error);

// What the last save of a session file says, read without the contents:
// for the window's question before a scan. Nothing in it is checked yet:
// the scan loads the file and refuses it when it does not hold together.
struct SessionPeek {
    bool readable = false;
    SessionStage stage = SessionStage::Reading;
    int percent = 0;  // of the card the reading pass read
    // While planning: the videos planned of those to plan.
    std::uint32_t planned = 0, to_plan = 0;
};
SessionPeek peek_session(const QString &path);

// Where the window keeps the session of the card `identity` tells: one per
// card, in `folder`.
QString card_session_path(const QString &folder, const SourceIdentity &identity);
