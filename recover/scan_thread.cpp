#include "recover/scan_thread.h"

#include "drives/drive_table.h"
#include "recover/extraction_step.h"
#include "recover/post_reading.h"
#include "recover/scan_session.h"
#include "recover/scan_source.h"
#include "recover/session_saver.h"
#include "scan/byte_source.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/grouping.h"
#include "scan/kept_bytes.h"
#include "scan/photo_work.h"
#include "scan/reading_phase.h"
#include "scan/scan_tables.h"
#include "scan/video_heads.h"
#include "scan/work_folder.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace {

const int found_video_type = qRegisterMetaType<FoundVideo>();

class SignalProgress : public ScanProgress
{
public:
    SignalProgress(creatimage_aa *thread, PhotoWork *photos) : m_thread(thread), m_photos(photos) {}
    void bytes_read(std::uint64_t offset) override
    {
        m_offset = offset;
        emit m_thread->UpdateSignal(offset);
        emit m_thread->foundSoFar(uint(card_map.moovs().size()), photo_num);
        if (m_photos)
            m_photos->report(*this);
    }
    void photo_measured(std::uint32_t i, std::uint64_t position, std::uint64_t length, bool walked) override
    {
        emit m_thread->photoFound(i, position, length, walked);
    }
    void video_planned(std::uint32_t n) override
    {
        const VideoPlan &plan = video_plans[n];
        emit m_thread->videoFound(n, FoundVideo{video_facts(plan), std::make_shared<const VideoPlan>(plan)});
    }
    void video_thumbnail(std::uint32_t n) override { emit m_thread->videoThumbnailReady(n); }
    void idle() override
    {
        if (m_photos)
            m_photos->report(*this);
    }
    void code(int value) override
    {
        // The window takes the end as the scan's results being final: the
        // session must say so before it is told.
        if (value == CODE_SCAN_DONE && m_before_done)
            m_before_done();
        if (value == CODE_READING_DONE) {
            m_grouped = false;
            emit m_thread->foundSoFar(uint(card_map.moovs().size()), photo_num);
        }
        else if (value > CODE_READING_DONE && !m_grouped) {
            // The first code past the reading pass comes after grouping.
            m_grouped = true;
            emit m_thread->foundSoFar(video_total, photo_num);
        }
        emit m_thread->UpdateSignal_num(value);
        // The photos measured since: their codes come after the videos'.
        if (m_photos && value < CODE_VIDEO_THUMBS)
            m_photos->report(*this);
    }
    std::uint64_t offset() const { return m_offset; }
    void start_at(std::uint64_t offset) { m_offset = offset; }
    void before_done(std::function<void()> hook) { m_before_done = std::move(hook); }

private:
    std::function<void()> m_before_done;
    bool m_grouped = false;
    std::uint64_t m_offset = 0;
    creatimage_aa *m_thread;
    PhotoWork *m_photos;
};

// Bytes of reading between two saves of the session, and the longest
// time. A save costs what changed since the last, so they come often: a
// crash costs at most a 256th of the card again (a 16 MiB chunk of the
// reading pass at the least, 1 GiB at the most), and what was read while
// the last save was written. A save of the reading pass that falls due
// while the one before is still being written waits for the next chunk:
// the pass never waits for the disk, and the file stays at most one save
// behind it. The planning reads far slower; its saves go out in turn. The planning after the reading pass reads parts of
// the card again; its reading counts alike.
// TESSARO_SESSION_SAVE_EVERY (bytes) makes the saves closer, for tests and
// measurements on small cards.
constexpr std::uint64_t SAVE_EVERY_BYTES = std::uint64_t(1) << 30;
constexpr std::uint64_t SAVES_PER_CARD = 256;
constexpr qint64 SAVE_EVERY_MS = 30000;

std::uint64_t save_every_bytes(std::uint64_t card_size)
{
    const std::uint64_t every = std::max<std::uint64_t>(
            std::min(SAVE_EVERY_BYTES, card_size / SAVES_PER_CARD / CHUNK_SIZE * CHUNK_SIZE), CHUNK_SIZE);
    bool ok = false;
    const qulonglong set = qEnvironmentVariable("TESSARO_SESSION_SAVE_EVERY").toULongLong(&ok);
    return ok && set > 0 ? std::min<std::uint64_t>(set, every) : every;
}

class SessionSaves : public ReadingCheckpoints, public PlanningCheckpoints
{
public:
    SessionSaves(creatimage_aa *thread, const QString &path, const SourceIdentity &identity, PhotoWork &photos,
                 std::uint64_t from, int groups_resumed)
        : m_thread(thread), m_saver(path), m_encoder(identity), m_photos(photos), m_saved_at(from),
          m_every(save_every_bytes(identity.size)), m_groups_resumed(groups_resumed)
    {
        m_since.start();
        m_read_at_save = source_bytes_read();
    }

    void chunk_done(std::uint64_t offset, const CardMapBuilder &map, const LostDirectories &lost,
                    const PartitionTable &table, const BootCopies &boots, bool last) override
    {
        // The first chunk's save makes the file, so that a crash right after
        // the start leaves a session too.
        const bool due = !m_saved || last || m_since.elapsed() >= SAVE_EVERY_MS || offset - m_saved_at >= m_every;
        if (!due || m_failed || (!last && m_saver.busy()))
            return;
        QElapsedTimer held;
        held.start();
        hand_over(m_encoder.reading(offset, map, lost, table, boots, m_photos), held);
        m_saved_at = offset;
    }

    int groups_resumed() const override { return m_groups_resumed; }

    void groups_planned(std::uint32_t done) override
    {
        const bool due = done == group_count() || m_since.elapsed() >= SAVE_EVERY_MS
                         || source_bytes_read() - m_read_at_save >= m_every;
        if (!due || m_failed)
            return;
        QElapsedTimer held;
        held.start();
        hand_over(m_encoder.planning(done, m_photos), held);
    }

    // Saves the finished scan and waits until it is on disk: the window
    // takes the end of the scan as its results being there to reopen.
    void save_finished()
    {
        if (m_failed)
            return;
        QElapsedTimer held;
        held.start();
        hand_over(m_encoder.finished(), held);
        QString why;
        if (!m_failed && !m_saver.wait(&why))
            failed(why);
    }

private:
    void hand_over(SessionSave save, const QElapsedTimer &held)
    {
        QString why;
        if (!m_saver.put(std::move(save), held.elapsed(), &why)) {
            failed(why);
            return;
        }
        m_saved = true;
        m_since.restart();
        m_read_at_save = source_bytes_read();
    }

    void failed(const QString &why)
    {
        m_failed = true;
        emit m_thread->sessionNotSaved(why);
    }

    creatimage_aa *m_thread;
    SessionSaver m_saver;
    SessionEncoder m_encoder;
    PhotoWork &m_photos;
    std::uint64_t m_saved_at;
    std::uint64_t m_every;
    int m_groups_resumed;
    std::uint64_t m_read_at_save = 0;
    QElapsedTimer m_since;
    bool m_saved = false;
    bool m_failed = false;
};

}  // namespace

void creatimage_aa::run()
{
    scan_reset();
    const std::uint64_t size = source_size();

    QString reason;
    std::unique_ptr<FileSource> source = open_scan_source(&reason);
    if (!source) {
        emit sourceFailed(reason);
        return;
    }
    SourceIdentity identity;
    LoadedSession loaded;
    bool resuming = false;
    if (!m_session.isEmpty()) {
        identity = identify_source(*source, size);
        if (source->gone()) {
            emit sourceStopped(0);
            return;
        }
        if (QFileInfo::exists(m_session)) {
            const QString refused = load_session(m_session, identity, &loaded);
            if (!refused.isEmpty()) {
                emit sessionRefused(refused);
                return;
            }
            restore_session(loaded);
            save_dir = temp_dir;
            if (loaded.stage == SessionStage::Finished) {
                SignalProgress progress(this, nullptr);
                emit sessionResumed(size, true);
                progress.code(CODE_READING_DONE);
                progress.code(CODE_SCAN_DONE);
                return;
            }
            resuming = true;
            emit sessionResumed(loaded.offset, false);
        }
    }

    // The photo workers measure and thumbnail each photo from the bytes the
    // reading pass has of it; the source stays open for what lies past them.
    PhotoWork photos(*source, size);
    SignalProgress progress(this, &photos);
    if (!m_previews)
        photos.leave_out_thumbnails();
    // A session stopped while planning goes on with the next group to plan.
    // The videos' thumbnails are made from their first bytes as the pass
    // reads them. A resumed pass has the heads of what it reads from here
    // on; the recordings before are thumbnailed from their plans.
    const bool planning = resuming && loaded.stage == SessionStage::Planning;
    std::unique_ptr<VideoHeads> heads;
    if (m_previews && !planning) {
        heads = std::make_unique<VideoHeads>(size);
        heads->set_on_picture([this](const HeadThumbnail &made) {
            emit videoSeen(made.start, made.box + made.box_size, made.picture);
        });
    }
    if (resuming) {
        photos.resume_after(loaded.measured);
        progress.start_at(loaded.offset);
    }
    std::unique_ptr<SessionSaves> saves;
    if (!m_session.isEmpty())
        saves.reset(new SessionSaves(this, m_session, identity, photos, resuming ? loaded.offset : 0,
                                     planning ? int(loaded.groups_planned) : -1));
    // The bytes the plans read first of each recording, kept as the pass
    // has them.
    KeptBytes kept;
    ReadingEnd end = ReadingEnd::Whole;
    if (planning)
        progress.code(CODE_READING_DONE);
    else
        end = reading_phase(*source, size, progress, &photos, resuming ? &loaded.reading : nullptr, saves.get(),
                            heads.get(), &kept);
    if (end == ReadingEnd::SourceGone) {
        emit sourceStopped(progress.offset());
        return;
    }
    if (saves && end == ReadingEnd::Cancelled) {
        // The session goes on from here another time; the steps after the
        // reading pass would only read the rest of the card for stretches
        // the map does not cover yet.
        progress.code(CODE_SCAN_DONE);
        return;
    }

    save_dir = temp_dir;
    if (saves && end == ReadingEnd::Whole) {
        progress.before_done([&] { saves->save_finished(); });
    }
    after_reading_phase(progress, photos, m_previews, heads.get(), saves.get(), &kept);
}
