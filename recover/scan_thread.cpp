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

class SignalProgress : public ScanProgress
{
public:
    explicit SignalProgress(creatimage_aa *thread) : m_thread(thread) {}
    void bytes_read(std::uint64_t offset) override
    {
        emit m_thread->UpdateSignal(offset);
        emit m_thread->foundSoFar(uint(card_map.moovs().size()), photo_num);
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
    }

private:
    bool m_grouped = false;
    creatimage_aa *m_thread;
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

    SignalProgress progress(this);
    // The photo workers measure and thumbnail each photo from the bytes the
    // reading pass has of it; the source stays open for what lies past them.
    PhotoWork photos(*source, size);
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
