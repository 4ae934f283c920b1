#include "recover/scan_thread.h"

#include "drives/drive_table.h"
#include "recover/post_reading.h"
#include "scan/byte_source.h"
#include "scan/card_map.h"
#include "scan/photo_work.h"
#include "scan/reading_phase.h"
#include "scan/scan_tables.h"
#include "scan/video_heads.h"
#include "scan/work_folder.h"

namespace {

const int found_video_type = qRegisterMetaType<FoundVideo>();

class SignalProgress : public ScanProgress
{
public:
    SignalProgress(creatimage_aa *thread, PhotoWork *photos) : m_thread(thread), m_photos(photos) {}
    void bytes_read(std::uint64_t offset) override
    {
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

private:
    bool m_grouped = false;
    creatimage_aa *m_thread;
    PhotoWork *m_photos;
};

}  // namespace

void creatimage_aa::run()
{
    scan_reset();
    const QString path = source_path();
    const std::uint64_t size = source_size();

    QString reason;
    std::unique_ptr<FileSource> source = FileSource::open(path, &reason);
    if (!source) {
        emit sourceFailed(reason);
        return;
    }

    // The photo workers measure and thumbnail each photo from the bytes the
    // reading pass has of it; the source stays open for what lies past them.
    PhotoWork photos(*source, size);
    SignalProgress progress(this, &photos);
    if (!m_previews)
        photos.leave_out_thumbnails();
    // The videos' thumbnails are made from their first bytes as the pass
    // reads them.
    std::unique_ptr<VideoHeads> heads;
    if (m_previews)
        heads = std::make_unique<VideoHeads>(size);
    reading_phase(*source, size, progress, &photos, heads.get());

    save_dir = temp_dir;
    after_reading_phase(progress, photos, m_previews, heads.get());
}
