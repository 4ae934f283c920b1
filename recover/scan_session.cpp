/*
 * Saves a scan's state to a session file as a chain of saves, and loads and restores it from one.
 * SessionEncoder writes the first save of a file, and the first after a stage change or journal
 * growth, with the whole state. Every other save carries only what grew since the save before,
 * using the counts kept in m_kept. parse_session unpacks the records in file order and lays each
 * body onto one LoadedSession, checking it as it goes. restore_session then copies the result into
 * the process's global scan tables. The order of fields in begin, reading, write_results and
 * planning must match parse_session_body, read_results and read_planning field for field.
 */
#include "recover/scan_session.h"

#include "recover/planning_progress.h"
#include "recover/session_bytes.h"
#include "recover/session_records.h"
#include "scan/grouping.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <iterator>

namespace {

// Bytes hashed at each identity place.
constexpr std::uint64_t IDENTITY_SECTOR = 4096;
// A group yields at most MAX_KIND videos, so this bounds how many plans a session can hold.
constexpr std::size_t PLANS_MOST = std::size_t(GROUP_CEILING) * MAX_KIND;
// What a session unpacks to at most: the card map's ceilings, the tables
// and the plans of a full card stay far below it.
constexpr std::uint32_t SESSION_BODY_MOST = 1u << 30;
// The saves after a file's first one start it anew once they outgrow it,
// or this, whichever is more.
constexpr std::uint64_t JOURNAL_FLOOR = std::uint64_t(1) << 20;

// The first bytes of the sectors identify_source reads.
std::vector<std::uint64_t> identity_places(std::uint64_t size)
{
    std::vector<std::uint64_t> places;
    if (size == 0)
        return places;
    // Start of the last whole 4096-byte window, rounded down to 512; a source of 10000 bytes gives
    // (10000 - 4096) / 512 * 512 = 5632, and one of 4096 bytes or less gives 0.
    const std::uint64_t last = size > IDENTITY_SECTOR ? (size - IDENTITY_SECTOR) / 512 * 512 : 0;
    // Start, quarters and end; an empty source has returned already with no places.
    for (const std::uint64_t p : {std::uint64_t(0), size / 4, size / 2, size / 4 * 3, last}) {
        // Each place is rounded to 512 and capped at `last` so a full sector fits; for 10000
        // bytes, 7500 rounds to 7168 and is capped to 5632.
        const std::uint64_t at = std::min(p / 512 * 512, last);
        // The places never fall as p rises, so equal ones are adjacent; 10000 bytes yields 0,
        // 2048, 4608, 5632, and a 1000-byte source only 0.
        if (places.empty() || places.back() != at)
            places.push_back(at);
    }
    return places;
}

// Size, then the hash bytes: the first fields parse_session_body reads.
void write_identity(SessionWriter &w, const SourceIdentity &id)
{
    w.u64(id.size);
    w.bytes(reinterpret_cast<const unsigned char *>(id.sectors.constData()), std::size_t(id.sectors.size()));
}

// The find tables grow in order during the reading pass; a photo's length
// comes with the lengths measured (and with the whole state once the
// reading pass is over).
void write_tables(SessionWriter &w, std::size_t &starts_kept, std::size_t &qts_kept, std::size_t &photos_kept)
{
    // Each table sends only the entries past its kept count, each position as a step from the one
    // before; read_tables uses the same base (the last kept entry, or 0).
    const GrowingTable<StartMark> &starts = start_list;
    w.grown(starts_kept, start_num);
    std::uint64_t last = starts_kept != 0 ? starts[std::uint32_t(starts_kept - 1)].position : 0;
    for (std::uint32_t i = std::uint32_t(starts_kept); i < start_num; ++i) {
        w.step(last, starts[i].position);
        w.var(starts[i].kind);
    }
    // The next save starts after these; a fresh save has reset the counts to 0 so the whole table
    // goes out.
    starts_kept = start_num;
    const GrowingTable<std::uint64_t> &qts = qt_list;
    w.grown(qts_kept, qt_num);
    last = qts_kept != 0 ? qts[std::uint32_t(qts_kept - 1)] : 0;
    for (std::uint32_t i = std::uint32_t(qts_kept); i < qt_num; ++i)
        w.step(last, qts[i]);
    qts_kept = qt_num;
    const GrowingTable<PhotoInfo> &photos = photo_list;
    w.grown(photos_kept, photo_num);
    last = photos_kept != 0 ? photos[std::uint32_t(photos_kept - 1)].position : 0;
    for (std::uint32_t i = std::uint32_t(photos_kept); i < photo_num; ++i) {
        w.step(last, photos[i].position);
        w.var(photos[i].length);
        w.flag(photos[i].walked);
    }
    photos_kept = photo_num;
    // The dropped counts are small and are written whole in every save.
    for (const std::uint64_t d : {dropped_finds.starts, dropped_finds.qt, dropped_finds.photos, dropped_finds.groups})
        w.u64(d);
}

void read_tables(SessionReader &r, LoadedSession *s)
{
    std::size_t kept = 0;
    // kept is how many earlier entries this save builds on; resize drops any the reader had beyond
    // it, and a fresh save gives 0, which clears the table.
    std::size_t n = r.grown(s->starts.size(), START_CEILING, 2, &kept);
    s->starts.resize(kept);
    std::uint64_t last = kept != 0 ? s->starts.back().position : 0;
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        StartMark m;
        m.position = r.step(last);
        m.kind = r.var32();
        // A kind past KIND_VIDEO fails the reader; the loop stops once the reader is no longer ok.
        if (m.kind > KIND_VIDEO)
            r.fail();
        s->starts.push_back(m);
    }
    n = r.grown(s->qts.size(), QT_CEILING, 1, &kept);
    s->qts.resize(kept);
    last = kept != 0 ? s->qts.back() : 0;
    for (std::size_t i = 0; i < n && r.ok(); ++i)
        s->qts.push_back(r.step(last));
    n = r.grown(s->photos.size(), PHOTO_CEILING, 3, &kept);
    s->photos.resize(kept);
    last = kept != 0 ? s->photos.back().position : 0;
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        PhotoInfo p{};
        p.position = r.step(last);
        p.length = r.var();
        p.walked = r.flag();
        s->photos.push_back(p);
    }
    // These replace whatever an earlier save gave.
    for (std::uint64_t *d : {&s->dropped.starts, &s->dropped.qt, &s->dropped.photos, &s->dropped.groups})
        *d = r.u64();
}

// `more` are the lengths measured since `kept`, appended in photo order.
void write_measured(SessionWriter &w, std::size_t &kept, const std::vector<PhotoLength> &more)
{
    w.grown(kept, kept + more.size());
    for (const PhotoLength &p : more) {
        w.var(p.length);
        w.flag(p.walked);
    }
    kept += more.size();
}

void read_measured(SessionReader &r, LoadedSession *s)
{
    std::size_t kept = 0;
    // There cannot be more measured lengths than photos found.
    const std::size_t n = r.grown(s->measured.size(), s->photos.size(), 2, &kept);
    s->measured.resize(kept);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        PhotoLength p{};
        p.length = r.var();
        p.walked = r.flag();
        s->measured.push_back(p);
    }
}

}  // namespace

std::uint64_t identity_bytes(std::uint64_t size)
{
    return identity_places(size).size() * std::min(IDENTITY_SECTOR, size);
}

SourceIdentity identify_source(ByteSource &source, std::uint64_t size)
{
    SourceIdentity id;
    id.size = size;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<unsigned char> sector(IDENTITY_SECTOR);
    for (const std::uint64_t at : identity_places(size)) {
        const std::uint64_t n = std::min(IDENTITY_SECTOR, size - at);
        read_source(source, at, sector.data(), n, size);
        hash.addData(reinterpret_cast<const char *>(sector.data()), int(n));
    }
    id.sectors = hash.result();
    return id;
}

namespace {

void read_results(SessionReader &r, LoadedSession *s)
{
    std::size_t kept = 0;
    // A group is its head, pieces, tail and box slots: 8 bytes each.
    const std::size_t n = r.grown(s->groups.size(), GROUP_CEILING, 8 * (2 + MAX_KIND + 2 * MOOV_SLOTS), &kept);
    s->groups.resize(kept);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        VideoGroup g{};
        g.head_pos = r.u64();
        for (std::uint64_t &p : g.piece_pos)
            p = r.u64();
        g.tail_pos = r.u64();
        for (int m = 0; m < MOOV_SLOTS; ++m) {
            g.moov_pos[m] = r.u64();
            g.moov_size[m] = r.u64();
            // A box size past MOOV_BUF_SIZE fails the reader.
            if (g.moov_size[m] > MOOV_BUF_SIZE)
                r.fail();  // read into a buffer of that size
        }
        s->groups.push_back(g);
    }
    // Each count is stored and added up; together they must equal the groups held, or the save is
    // refused.
    std::uint64_t groups = 0;
    for (std::uint32_t &n : s->group_num)
        groups += n = r.u32();
    for (std::uint32_t *n : {&s->triple_num, &s->qt_group_num, &s->single_num, &s->orphan_num})
        groups += *n = r.u32();
    if (groups != s->groups.size())
        r.fail();
    s->video_total = r.u32();
    // Plans are decoded against the card map just read, so the map must come first.
    const std::size_t plans = r.grown(s->plans.size(), PLANS_MOST, 100, &kept);
    s->plans.resize(kept);
    for (std::size_t i = 0; i < plans && r.ok(); ++i)
        s->plans.push_back(read_plan(r, s->map));
    // The names come only in a save that starts a file (see write_results); later saves keep those
    // already loaded.
    if (r.flag())
        s->names = read_names(r);
}

// The videos of the first `groups` groups, as grouping.h counts them: each
// group of k recordings of a camera that films k at once has k, any other
// group one.
std::uint64_t videos_of_first(std::uint64_t groups, const LoadedSession &s)
{
    // Groups are taken one-video kinds first; with group_num {3, 2, …} and groups 4, three give 3
    // videos, one gives 2, so the result is 5.
    std::uint64_t videos = 0;
    for (int k = 1; k <= MAX_KIND; ++k) {
        const std::uint64_t n = std::min<std::uint64_t>(groups, s.group_num[k - 1]);
        videos += n * std::uint64_t(k);
        groups -= n;
    }
    // Groups past those of any k count one video each.
    return videos + groups;
}

// Fields in the order SessionEncoder::planning writes them after write_results.
void read_planning(SessionReader &r, LoadedSession *s)
{
    read_measured(r, s);
    read_choices(r, s->map, PLANS_MOST, s->choices);
    s->groups_planned = r.u32();
    read_more_rising(r, s->map.frames.size(), s->frames_taken);
    // The plans are those of the groups planned, no more and no fewer.
    if (s->groups_planned > s->groups.size() || videos_of_first(s->groups_planned, *s) != s->plans.size())
        r.fail();
}

}  // namespace

QString parse_session(const QByteArray &file, LoadedSession *s, bool check_sum)
{
    // split_session_file reports the first fault it finds; records are still walked until it is
    // seen.
    std::vector<SessionRecord> records;
    QString wrong = split_session_file(file, SESSION_FORMAT, &records, &s->torn, check_sum);
    for (const SessionRecord &record : records) {
        if (!wrong.isEmpty())
            break;
        // Each record's body is unpacked with SESSION_BODY_MOST as its ceiling; an empty result
        // counts as damage and ends the load at once.
        const QByteArray body = unpack_record(record.packed, SESSION_BODY_MOST);
        if (body.isEmpty())
            return QStringLiteral("it is damaged (its contents do not unpack)");
        wrong = parse_session_body(body, s);
        // The header is checked against the state this body left, so a header that disagrees with
        // its contents is refused.
        if (wrong.isEmpty()
            && (record.head.stage != std::uint8_t(s->stage) || s->offset != record.head.offset
                || s->identity.size != record.head.size))
            wrong = QStringLiteral("it is damaged (its header does not match its contents)");
    }
    return wrong;
}

QString parse_session_body(const QByteArray &body, LoadedSession *s)
{
    SessionReader r(body.constData(), std::size_t(body.size()));
    // The first body sets identity and stage; each later one must repeat them.
    const bool first = s->saves == 0;
    const SourceIdentity before = s->identity;
    const SessionStage stage_before = s->stage;
    s->identity.size = r.u64();
    const std::vector<unsigned char> sectors = r.bytes(64);
    s->identity.sectors = QByteArray(reinterpret_cast<const char *>(sectors.data()), int(sectors.size()));
    // Only stages 0 to 2 are accepted.
    s->stage = SessionStage(r.below(3));
    // The saves of one file are of one card and one stage.
    if (!first && (s->identity.size != before.size || s->identity.sectors != before.sectors || s->stage != stage_before))
        r.fail();
    s->offset = r.u64();
    s->unreadable = read_areas(r, s->identity.size);
    s->unreadable_bytes = r.u64();
    // The resume point must lie within the card and on a UNIT boundary.
    if (s->offset > s->identity.size || s->offset % UNIT != 0)
        r.fail();
    read_tables(r, s);
    read_card_map(r, s->map);
    s->grids = read_grids(r);
    // A reading save carries the reading pass's own state; the others carry the groups and plans,
    // and planning also what the plans used up.
    if (s->stage == SessionStage::Reading) {
        s->reading.offset = s->offset;
        s->reading.map = read_builder(r, s->map);
        read_lost(r, &s->reading.lost);
        s->reading.table = read_partitions(r);
        if (r.flag())
            s->reading.boots = read_boots(r);
        read_measured(r, s);
        // The builder must stand where the save says the pass stands.
        if (s->reading.map.at != s->offset)
            r.fail();
    } else {
        read_results(r, s);
        if (s->stage == SessionStage::Planning)
            read_planning(r, s);
    }
    // Counted even when the body fails, which only matters for bodies parsed afterwards.
    ++s->saves;
    // Every byte must be used, no more and no fewer.
    if (!r.ok() || !r.at_end())
        return QStringLiteral("it is damaged (its contents do not hold together)");
    return QString();
}

QString load_session(const QString &path, const SourceIdentity &identity, LoadedSession *session)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("the session file %1 cannot be read: %2").arg(path, in.errorString());
    // A session holds at most the card map's ceilings and the plans: a file
    // far beyond that is no session of ours.
    if (in.size() > (std::int64_t(1) << 31))
        return QStringLiteral("the session file %1 is not a Tessaro session file").arg(path);
    const QByteArray file = in.readAll();
    const QString wrong = parse_session(file, session);
    if (!wrong.isEmpty())
        return QStringLiteral("the session file %1 is refused: %2").arg(path, wrong);
    // Size and hash are compared separately so the message can give both sizes.
    if (session->identity.size != identity.size)
        return QStringLiteral("the session file %1 is refused: it belongs to another card (one of %2 bytes; this "
                              "source has %3)").arg(path).arg(session->identity.size).arg(identity.size);
    if (session->identity.sectors != identity.sectors)
        return QStringLiteral("the session file %1 is refused: it belongs to another card (the sectors that identify "
                              "a card differ)").arg(path);
    // A torn last save only warns: the saves before it were loaded.
    if (session->torn)
        qWarning().noquote() << QStringLiteral("the last save of the session file %1 was cut short; the scan goes on "
                                               "from the save before it").arg(path);
    return QString();
}

// Writes into the global tables by index after scan_reset; a reading session stops after the map,
// a finished one also gets its groups and plans, a planning one also its choices and frame index.
void restore_session(LoadedSession &s)
{
    for (std::size_t i = 0; i < s.starts.size(); ++i)
        start_list[i] = s.starts[i];
    start_num = std::uint32_t(s.starts.size());
    for (std::size_t i = 0; i < s.qts.size(); ++i)
        qt_list[i] = s.qts[i];
    qt_num = std::uint32_t(s.qts.size());
    for (std::size_t i = 0; i < s.photos.size(); ++i)
        photo_list[i] = s.photos[i];
    photo_num = std::uint32_t(s.photos.size());
    dropped_finds = s.dropped;
    card_map.restore(std::move(s.map));
    scan_grids = s.grids;
    scan_unreadable.assign(s.unreadable);
    unreadable_bytes = s.unreadable_bytes;
    if (s.stage == SessionStage::Reading)
        return;
    for (std::size_t g = 0; g < s.groups.size(); ++g)
        group_list[g] = s.groups[g];
    std::copy(std::begin(s.group_num), std::end(s.group_num), group_num);
    triple_num = s.triple_num;
    qt_group_num = s.qt_group_num;
    single_num = s.single_num;
    orphan_num = s.orphan_num;
    video_total = s.video_total;
    // Plans already made count as videos done.
    video_done = std::uint32_t(s.plans.size());
    video_plans = std::move(s.plans);
    card_names = std::move(s.names);
    if (s.stage != SessionStage::Planning)
        return;
    moov_choices = std::move(s.choices);
    // The frames the earlier plans took are left out of the index, so they are not handed out
    // twice.
    index_card_frames_without(card_map, s.frames_taken);
}

namespace {

std::uint64_t end_offset(const SourceIdentity &identity)
{
    // The card's size rounded down to a whole UNIT: the offset saved once reading is over.
    return identity.size / UNIT * UNIT;
}

}  // namespace

SessionWriter SessionEncoder::begin(SessionStage stage, std::uint64_t offset, const CardMapBuilder::State *builder,
                                    bool *fresh)
{
    *fresh = !m_started || stage != m_stage || stage == SessionStage::Finished
             || m_since_base > std::max(m_base_bytes, JOURNAL_FLOOR);
    if (*fresh)
        m_kept = Kept();
    m_started = true;
    m_stage = stage;
    SessionWriter w;
    // Common prefix, in the order parse_session_body reads it.
    write_identity(w, m_identity);
    w.u8(std::uint8_t(stage));
    w.u64(offset);
    write_areas(w, scan_unreadable.areas());
    w.u64(unreadable_bytes);
    write_tables(w, m_kept.starts, m_kept.qts, m_kept.photos);
    write_card_map(w, card_map, m_kept.map);
    write_grids(w, scan_grids);
    // The entries the next save need not write again: all but a frame whose
    // length is still open, the boxes from the first still being copied and
    // the pages' last word, whose next pages the pass has still to judge.
    const std::size_t frames = card_map.frames().size(), words = card_map.escape_free().words().size();
    // These counts are for the next save, taken after this one was written.
    m_kept.map = MapKept{frames, card_map.moovs().size(), card_map.copies().size(), words != 0 ? words - 1 : 0};
    if (builder) {
        // An open frame's length can still change, so it is written again next time.
        if (builder->frame_open && frames != 0)
            m_kept.map.frames = frames - 1;
        // Boxes and copies from the earliest pending copy onward may still change, so they are
        // held back.
        for (const CardMapBuilder::PendingCopy &c : builder->pending) {
            m_kept.map.moovs = std::min(m_kept.map.moovs, c.moov);
            m_kept.map.copies = std::min<std::size_t>(m_kept.map.copies, c.copy);
        }
    }
    return w;
}

SessionSave SessionEncoder::done(SessionWriter &w, SessionStage stage, std::uint64_t offset, bool fresh)
{
    SessionSave save;
    save.body = w.data();
    save.fresh = fresh;
    save.head.stage = std::uint8_t(stage);
    save.head.offset = offset;
    save.head.size = m_identity.size;
    // done and total are only set once reading is over; peek_session reads them from the header.
    if (stage != SessionStage::Reading) {
        save.head.done = std::uint32_t(video_plans.size());
        save.head.total = video_total;
    }
    // A fresh save becomes the new base; later saves add to m_since_base until begin starts the
    // file anew.
    if (fresh) {
        m_base_bytes = std::uint64_t(save.body.size());
        m_since_base = 0;
    } else {
        m_since_base += std::uint64_t(save.body.size());
    }
    return save;
}

SessionSave SessionEncoder::reading(std::uint64_t offset, const CardMapBuilder &map, const LostDirectories &lost,
                                    const PartitionTable &table, const BootCopies &boots, PhotoWork &photos)
{
    const SessionStage stage = SessionStage::Reading;
    const CardMapBuilder::State state = map.state();
    bool fresh = false;
    SessionWriter w = begin(stage, offset, &state, &fresh);
    write_builder(w, state);
    write_lost(w, lost, m_kept.lost);
    // The last run is kept back while it is still open, to be written again.
    m_kept.lost = lost.runs().size() - (lost.open() && !lost.runs().empty() ? 1 : 0);
    write_partitions(w, table);
    // The boot regions are kept from the first chunks on: written again
    // only when they changed.
    const bool boots_changed = !m_kept.boots_written || boots != m_kept.boots;
    w.flag(boots_changed);
    if (boots_changed) {
        write_boots(w, boots);
        m_kept.boots = boots;
        m_kept.boots_written = true;
    }
    // Only lengths measured since the last save.
    write_measured(w, m_kept.measured, photos.measured_from(m_kept.measured));
    return done(w, stage, offset, fresh);
}

void SessionEncoder::write_results(SessionWriter &w)
{
    const std::uint32_t groups = group_count();
    w.grown(m_kept.groups, groups);
    for (std::uint32_t g = std::uint32_t(m_kept.groups); g < groups; ++g) {
        // Read through the const table's access.
        const VideoGroup &group = static_cast<const GrowingTable<VideoGroup> &>(group_list)[g];
        w.u64(group.head_pos);
        for (const std::uint64_t p : group.piece_pos)
            w.u64(p);
        w.u64(group.tail_pos);
        for (int m = 0; m < MOOV_SLOTS; ++m) {
            w.u64(group.moov_pos[m]);
            w.u64(group.moov_size[m]);
        }
    }
    // Planning a group fills in its boxes: a group is as it stays once
    // planned (planning() keeps only those).
    m_kept.groups = groups;
    for (const std::uint32_t n : group_num)
        w.u32(n);
    for (const std::uint32_t n : {triple_num, qt_group_num, single_num, orphan_num})
        w.u32(n);
    w.u32(video_total);
    // A plan is never changed once made: each is encoded once, and the
    // card's moov boxes looked up once, when the map holds still.
    if (!m_looked_up) {
        m_copies = moov_copies_of(card_map);
        m_looked_up = true;
    }
    // Plans made since the last call are encoded once into m_plans; each end offset marks where
    // that plan stops.
    for (std::size_t n = m_plan_ends.size(); n < video_plans.size(); ++n) {
        write_plan(m_plans, video_plans[n], m_copies);
        m_plan_ends.push_back(std::size_t(m_plans.data().size()));
    }
    w.grown(m_kept.plans, m_plan_ends.size());
    // Bytes after the last kept plan; a fresh save has 0 kept, so every plan goes out.
    const std::size_t from = m_kept.plans != 0 ? m_plan_ends[m_kept.plans - 1] : 0;
    w.raw(QByteArray::fromRawData(m_plans.data().constData() + from, int(m_plans.data().size() - from)));
    m_kept.plans = m_plan_ends.size();
    // The names are read at the end of the reading pass and stay.
    w.flag(!m_kept.names);
    if (!m_kept.names)
        write_names(w, card_names);
    m_kept.names = true;
}

SessionSave SessionEncoder::planning(std::uint32_t groups_planned, PhotoWork &photos)
{
    const SessionStage stage = SessionStage::Planning;
    const std::uint64_t offset = end_offset(m_identity);
    bool fresh = false;
    SessionWriter w = begin(stage, offset, nullptr, &fresh);
    write_results(w);
    // Groups past those planned are left for the next save to send again.
    m_kept.groups = std::min<std::size_t>(m_kept.groups, groups_planned);
    write_measured(w, m_kept.measured, photos.measured_from(m_kept.measured));
    write_choices(w, moov_choices, m_kept.choices);
    m_kept.choices = moov_choices.size();
    w.u32(groups_planned);
    // The frames taken grow as plans are made: those taken since the save before.
    std::vector<std::uint32_t> taken = card_frames_taken(card_map);
    std::vector<std::uint32_t> added;
    std::set_difference(taken.begin(), taken.end(), m_kept.taken.begin(), m_kept.taken.end(),
                        std::back_inserter(added));
    write_rising(w, added);
    m_kept.taken = std::move(taken);
    return done(w, stage, offset, fresh);
}

// begin always makes this save fresh, so it holds the whole state.
SessionSave SessionEncoder::finished()
{
    const SessionStage stage = SessionStage::Finished;
    const std::uint64_t offset = end_offset(m_identity);
    bool fresh = false;
    SessionWriter w = begin(stage, offset, nullptr, &fresh);
    write_results(w);
    return done(w, stage, offset, fresh);
}

SessionSave finished_session(const SourceIdentity &identity)
{
    // A new encoder has kept nothing, so the save is whole.
    SessionEncoder encoder(identity);
    return encoder.finished();
}

bool write_session(const QString &path, SessionChain &chain, const std::vector<SessionSave> &saves, QString *error,
                   bool sync)
{
    QByteArray bytes;
    // Only the first save can start the file anew; the others are appended after it.
    const bool fresh = !saves.empty() && saves.front().fresh;
    for (std::size_t i = 0; i < saves.size(); ++i)
        bytes += chain.pack(saves[i].head, saves[i].body, i == 0 && fresh);
    return fresh ? write_session_file(path, bytes, error) : append_session_file(path, bytes, error, sync);
}

bool save_finished_session(const QString &path, const SourceIdentity &identity, QString *error)
{
    SessionChain chain(SESSION_FORMAT);
    return write_session(path, chain, {finished_session(identity)}, error);
}

SessionPeek peek_session(const QString &path)
{
    SessionPeek peek;
    SessionHead head;
    // A stage past 2, a size of 0 (which would divide by zero below) or an offset past the size
    // leaves the peek unreadable.
    if (!peek_session_file(path, SESSION_FORMAT, &head) || head.stage > 2 || head.size == 0 || head.offset > head.size)
        return peek;
    peek.readable = true;
    peek.stage = SessionStage(head.stage);
    // An offset of 3 GiB on a 12 GiB card gives 25.
    peek.percent = peek.stage == SessionStage::Finished ? 100 : int(head.offset * 100 / head.size);
    // The planned count shown is capped at the total.
    peek.planned = std::min(head.done, head.total);
    peek.to_plan = head.total;
    return peek;
}

QString card_session_path(const QString &folder, const SourceIdentity &identity)
{
    // One file per card: its size and the first 16 hex digits of the hash, as
    // "<size>-<hex>.session".
    return QDir(folder).filePath(QStringLiteral("%1-%2.session")
                                         .arg(identity.size)
                                         .arg(QString::fromLatin1(identity.sectors.toHex().left(16))));
}
