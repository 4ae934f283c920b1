#include "recover/scan_session.h"

#include "recover/planning_progress.h"
#include "recover/session_bytes.h"
#include "recover/session_records.h"
#include "scan/grouping.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char MAGIC[8] = {'T', 'S', 'R', 'O', 'S', 'C', 'A', 'N'};
// The magic, the format, then what the window asks about before a scan
// (the stage, how far the reading got, the card's size), then the length of
// the packed contents.
constexpr int HEADER_BYTES = 8 + 4 + 1 + 8 + 8 + 8;
constexpr int SUM_BYTES = 32;
constexpr std::uint64_t IDENTITY_SECTOR = 4096;
constexpr std::size_t PLANS_MOST = std::size_t(GROUP_CEILING) * MAX_KIND;
// What a session unpacks to at most: the card map's ceilings, the tables
// and the plans of a full card stay far below it.
constexpr std::uint32_t SESSION_BODY_MOST = 1u << 30;

// The first bytes of the sectors identify_source reads.
std::vector<std::uint64_t> identity_places(std::uint64_t size)
{
    std::vector<std::uint64_t> places;
    if (size == 0)
        return places;
    const std::uint64_t last = size > IDENTITY_SECTOR ? (size - IDENTITY_SECTOR) / 512 * 512 : 0;
    for (const std::uint64_t p : {std::uint64_t(0), size / 4, size / 2, size / 4 * 3, last}) {
        const std::uint64_t at = std::min(p / 512 * 512, last);
        if (places.empty() || places.back() != at)
            places.push_back(at);
    }
    return places;
}

void write_identity(SessionWriter &w, const SourceIdentity &id)
{
    w.u64(id.size);
    w.bytes(reinterpret_cast<const unsigned char *>(id.sectors.constData()), std::size_t(id.sectors.size()));
}

void write_tables(SessionWriter &w)
{
    const GrowingTable<StartMark> &starts = start_list;
    w.u64(start_num);
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < start_num; ++i) {
        w.step(last, starts[i].position);
        w.var(starts[i].kind);
    }
    const GrowingTable<std::uint64_t> &qts = qt_list;
    w.u64(qt_num);
    last = 0;
    for (std::uint32_t i = 0; i < qt_num; ++i)
        w.step(last, qts[i]);
    const GrowingTable<PhotoInfo> &photos = photo_list;
    w.u64(photo_num);
    last = 0;
    for (std::uint32_t i = 0; i < photo_num; ++i) {
        w.step(last, photos[i].position);
        w.var(photos[i].length);
        w.flag(photos[i].walked);
    }
    for (const std::uint64_t d : {dropped_finds.starts, dropped_finds.qt, dropped_finds.photos, dropped_finds.groups})
        w.u64(d);
    write_card_map(w, card_map);
    write_grids(w, scan_grids);
}

void read_tables(SessionReader &r, LoadedSession *s)
{
    s->starts.resize(r.count(START_CEILING, 2));
    std::uint64_t last = 0;
    for (StartMark &m : s->starts) {
        m.position = r.step(last);
        m.kind = r.var32();
        if (m.kind > KIND_VIDEO)
            r.fail();
    }
    s->qts.resize(r.count(QT_CEILING, 1));
    last = 0;
    for (std::uint64_t &q : s->qts)
        q = r.step(last);
    s->photos.resize(r.count(PHOTO_CEILING, 3));
    last = 0;
    for (PhotoInfo &p : s->photos) {
        p.position = r.step(last);
        p.length = r.var();
        p.walked = r.flag();
    }
    for (std::uint64_t *d : {&s->dropped.starts, &s->dropped.qt, &s->dropped.photos, &s->dropped.groups})
        *d = r.u64();
    s->map = read_card_map(r);
    s->grids = read_grids(r);
}

// Writes `bytes` to a new file beside `path`, syncs it and puts it in
// place of `path`: a crash at any point leaves the old file or the new one.
bool write_atomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString fresh = path + QStringLiteral(".new");
    QFile out(fresh);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(fresh, out.errorString());
        return false;
    }
    const bool written = out.write(bytes) == bytes.size() && out.flush() && fsync(out.handle()) == 0;
    const QString why = out.errorString();
    out.close();
    if (!written) {
        *error = QStringLiteral("cannot write %1: %2").arg(fresh, why);
        QFile::remove(fresh);
        return false;
    }
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot put %1 in place: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(fresh);
        return false;
    }
    // The rename itself lasts once the folder is synced.
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

QByteArray pack(const SessionSave &save)
{
    // Positions in order and repeated sizes pack well; the fastest level
    // keeps a save of a large card's state short.
    const QByteArray packed = qCompress(save.body, 1);
    QByteArray file(MAGIC, sizeof MAGIC);
    SessionWriter head;
    head.u32(SESSION_FORMAT);
    head.u8(std::uint8_t(save.stage));
    head.u64(save.offset);
    head.u64(save.size);
    head.u64(std::uint64_t(packed.size()));
    file += head.data();
    file += packed;
    file += QCryptographicHash::hash(file, QCryptographicHash::Sha256);
    return file;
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
    s->groups.resize(r.count(GROUP_CEILING, 8 * (3 + MAX_KIND + 2 * MOOV_SLOTS)));
    for (VideoGroup &g : s->groups) {
        g.head_pos = r.u64();
        for (std::uint64_t &p : g.piece_pos)
            p = r.u64();
        g.tail_pos = r.u64();
        for (int m = 0; m < MOOV_SLOTS; ++m) {
            g.moov_pos[m] = r.u64();
            g.moov_size[m] = r.u64();
            if (g.moov_size[m] > MOOV_BUF_SIZE)
                r.fail();  // read into a buffer of that size
        }
    }
    std::uint64_t groups = 0;
    for (std::uint32_t &n : s->group_num)
        groups += n = r.u32();
    for (std::uint32_t *n : {&s->triple_num, &s->qt_group_num, &s->single_num, &s->orphan_num})
        groups += *n = r.u32();
    if (groups != s->groups.size())
        r.fail();
    s->video_total = r.u32();
    s->plans.resize(r.count(PLANS_MOST, 100));
    for (VideoPlan &plan : s->plans)
        plan = read_plan(r, s->map);
    s->names = read_names(r);
}

// The videos of the first `groups` groups, as grouping.h counts them: each
// group of k recordings of a camera that films k at once has k, any other
// group one.
std::uint64_t videos_of_first(std::uint64_t groups, const LoadedSession &s)
{
    std::uint64_t videos = 0;
    for (int k = 1; k <= MAX_KIND; ++k) {
        const std::uint64_t n = std::min<std::uint64_t>(groups, s.group_num[k - 1]);
        videos += n * std::uint64_t(k);
        groups -= n;
    }
    return videos + groups;
}

void read_planning(SessionReader &r, LoadedSession *s)
{
    s->measured.resize(r.count(s->photos.size(), 2));
    for (PhotoLength &p : s->measured) {
        p.length = r.var();
        p.walked = r.flag();
    }
    s->choices = read_choices(r, s->map, PLANS_MOST);
    s->groups_planned = r.u32();
    s->frames_taken = read_rising(r, s->map.frames.size());
    // The plans are those of the groups planned, no more and no fewer.
    if (s->groups_planned > s->groups.size() || videos_of_first(s->groups_planned, *s) != s->plans.size())
        r.fail();
}

}  // namespace

QString parse_session(const QByteArray &file, LoadedSession *s, bool check_sum)
{
    if (file.size() < int(sizeof MAGIC) || std::memcmp(file.constData(), MAGIC, sizeof MAGIC) != 0)
        return file.isEmpty() ? QStringLiteral("it is empty") : QStringLiteral("it is not a Tessaro session file");
    if (file.size() < HEADER_BYTES)
        return QStringLiteral("it is truncated");
    SessionReader head(file.constData() + sizeof MAGIC, HEADER_BYTES - sizeof MAGIC);
    const std::uint32_t format = head.u32();
    const std::uint8_t stage = head.u8();
    const std::uint64_t offset = head.u64();
    const std::uint64_t size = head.u64();
    const std::uint64_t length = head.u64();
    if (format > SESSION_FORMAT)
        return QStringLiteral("it was made by a newer version of Tessaro (session format %1; this version reads "
                              "format %2)").arg(format).arg(SESSION_FORMAT);
    if (format < SESSION_FORMAT)
        return QStringLiteral("it was made by an older version of Tessaro (session format %1)").arg(format);
    if (std::uint64_t(file.size()) < HEADER_BYTES + std::uint64_t(SUM_BYTES) || length > std::uint64_t(file.size()) - HEADER_BYTES - SUM_BYTES)
        return QStringLiteral("it is truncated");
    if (length != std::uint64_t(file.size()) - HEADER_BYTES - SUM_BYTES)
        return QStringLiteral("it is damaged (its length does not match)");
    const QByteArray packed = QByteArray::fromRawData(file.constData() + HEADER_BYTES, int(length));
    if (check_sum
        && QCryptographicHash::hash(QByteArray::fromRawData(file.constData(), file.size() - SUM_BYTES),
                                    QCryptographicHash::Sha256)
                   != file.right(SUM_BYTES))
        return QStringLiteral("it is damaged (its checksum does not match)");
    // The packed data says how long it unpacks to: no more than a session can hold.
    if (packed.size() < 4)
        return QStringLiteral("it is damaged (its contents do not unpack)");
    const std::uint32_t unpacked = std::uint32_t(std::uint8_t(packed[0])) << 24 | std::uint32_t(std::uint8_t(packed[1])) << 16
                                   | std::uint32_t(std::uint8_t(packed[2])) << 8 | std::uint8_t(packed[3]);
    if (unpacked > SESSION_BODY_MOST)
        return QStringLiteral("it is damaged (its contents do not unpack)");
    const QByteArray body = qUncompress(packed);
    if (body.isEmpty())
        return QStringLiteral("it is damaged (its contents do not unpack)");
    const QString wrong = parse_session_body(body, s);
    if (wrong.isEmpty() && (std::uint8_t(s->stage) != stage || s->offset != offset || s->identity.size != size))
        return QStringLiteral("it is damaged (its header does not match its contents)");
    return wrong;
}

QString parse_session_body(const QByteArray &body, LoadedSession *s)
{
    SessionReader r(body.constData(), std::size_t(body.size()));
    s->identity.size = r.u64();
    const std::vector<unsigned char> sectors = r.bytes(64);
    s->identity.sectors = QByteArray(reinterpret_cast<const char *>(sectors.data()), int(sectors.size()));
    s->stage = SessionStage(r.below(3));
    s->offset = r.u64();
    s->unreadable = read_areas(r, s->identity.size);
    s->unreadable_bytes = r.u64();
    if (s->offset > s->identity.size || s->offset % UNIT != 0)
        r.fail();
    read_tables(r, s);
    if (s->stage == SessionStage::Reading) {
        s->reading.offset = s->offset;
        s->reading.map = read_builder(r, s->map);
        read_lost(r, &s->reading.lost);
        s->reading.table = read_partitions(r);
        s->reading.boots = read_boots(r);
        s->measured.resize(r.count(s->photos.size(), 9));
        for (PhotoLength &p : s->measured) {
            p.length = r.u64();
            p.walked = r.flag();
        }
        if (s->reading.map.at != s->offset)
            r.fail();
    } else {
        read_results(r, s);
        if (s->stage == SessionStage::Planning)
            read_planning(r, s);
    }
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
    if (session->identity.size != identity.size)
        return QStringLiteral("the session file %1 is refused: it belongs to another card (one of %2 bytes; this "
                              "source has %3)").arg(path).arg(session->identity.size).arg(identity.size);
    if (session->identity.sectors != identity.sectors)
        return QStringLiteral("the session file %1 is refused: it belongs to another card (the sectors that identify "
                              "a card differ)").arg(path);
    return QString();
}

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
    video_done = std::uint32_t(s.plans.size());
    video_plans = std::move(s.plans);
    card_names = std::move(s.names);
    if (s.stage != SessionStage::Planning)
        return;
    moov_choices = std::move(s.choices);
    index_card_frames_without(card_map, s.frames_taken);
}

namespace {

SessionWriter session_head(const SourceIdentity &identity, SessionStage stage, std::uint64_t offset)
{
    SessionWriter w;
    write_identity(w, identity);
    w.u8(std::uint8_t(stage));
    w.u64(offset);
    write_areas(w, scan_unreadable.areas());
    w.u64(unreadable_bytes);
    write_tables(w);
    return w;
}

}  // namespace

SessionSave reading_session(const SourceIdentity &identity, std::uint64_t offset, const CardMapBuilder &map,
                            const LostDirectories &lost, const PartitionTable &table, const BootCopies &boots,
                            const std::vector<PhotoLength> &measured)
{
    const SessionStage stage = SessionStage::Reading;
    SessionWriter w = session_head(identity, stage, offset);
    write_builder(w, map.state());
    write_lost(w, lost);
    write_partitions(w, table);
    write_boots(w, boots);
    w.u64(measured.size());
    for (const PhotoLength &p : measured) {
        w.u64(p.length);
        w.flag(p.walked);
    }
    return SessionSave{w.data(), stage, offset, identity.size};
}

namespace {

// What a scan has once its reading pass is over: the groups, the plans made
// so far and the names.
void write_results(SessionWriter &w, EncodedPlans *plans)
{
    const std::uint32_t groups = group_count();
    w.u64(groups);
    for (std::uint32_t g = 0; g < groups; ++g) {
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
    for (const std::uint32_t n : group_num)
        w.u32(n);
    for (const std::uint32_t n : {triple_num, qt_group_num, single_num, orphan_num})
        w.u32(n);
    w.u32(video_total);
    if (plans) {
        plans->write(w);
    } else {
        EncodedPlans all;
        all.write(w);
    }
    write_names(w, card_names);
}

std::uint64_t end_offset(const SourceIdentity &identity)
{
    return identity.size / UNIT * UNIT;
}

}  // namespace

void EncodedPlans::write(SessionWriter &w)
{
    if (!m_looked_up) {
        m_copies = moov_copies_of(card_map);
        m_looked_up = true;
    }
    for (; m_count < video_plans.size(); ++m_count)
        write_plan(m_bytes, video_plans[m_count], m_copies);
    w.u64(m_count);
    w.raw(m_bytes.data());
}

SessionSave planning_session(const SourceIdentity &identity, std::uint32_t groups_planned,
                             const std::vector<PhotoLength> &measured, EncodedPlans &plans)
{
    const SessionStage stage = SessionStage::Planning;
    SessionWriter w = session_head(identity, stage, end_offset(identity));
    write_results(w, &plans);
    w.u64(measured.size());
    for (const PhotoLength &p : measured) {
        w.var(p.length);
        w.flag(p.walked);
    }
    write_choices(w, moov_choices);
    w.u32(groups_planned);
    write_rising(w, card_frames_taken(card_map));
    return SessionSave{w.data(), stage, end_offset(identity), identity.size};
}

SessionSave finished_session(const SourceIdentity &identity, EncodedPlans *plans)
{
    SessionWriter w = session_head(identity, SessionStage::Finished, end_offset(identity));
    write_results(w, plans);
    return SessionSave{w.data(), SessionStage::Finished, end_offset(identity), identity.size};
}

bool write_session(const QString &path, const SessionSave &save, QString *error)
{
    return write_atomically(path, pack(save), error);
}

bool save_finished_session(const QString &path, const SourceIdentity &identity, QString *error)
{
    return write_session(path, finished_session(identity), error);
}

int session_percent(const LoadedSession &session)
{
    if (session.stage == SessionStage::Finished || session.identity.size == 0)
        return 100;
    return int(session.offset * 100 / session.identity.size);
}

SessionPeek peek_session(const QString &path)
{
    SessionPeek peek;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return peek;
    const QByteArray head = in.read(HEADER_BYTES);
    if (head.size() < HEADER_BYTES || std::memcmp(head.constData(), MAGIC, sizeof MAGIC) != 0)
        return peek;
    SessionReader r(head.constData() + sizeof MAGIC, std::size_t(head.size()) - sizeof MAGIC);
    const std::uint32_t format = r.u32();
    peek.stage = SessionStage(r.below(3));
    const std::uint64_t offset = r.u64();
    const std::uint64_t size = r.u64();
    if (!r.ok() || format != SESSION_FORMAT || size == 0 || offset > size)
        return peek;
    peek.readable = true;
    peek.percent = peek.stage == SessionStage::Finished ? 100 : int(offset * 100 / size);
    return peek;
}

QString card_session_path(const QString &folder, const SourceIdentity &identity)
{
    return QDir(folder).filePath(QStringLiteral("%1-%2.session")
                                         .arg(identity.size)
                                         .arg(QString::fromLatin1(identity.sectors.toHex().left(16))));
}
