/*
 * Prepares the temporary folder as the scan's work folder and checks that ffmpeg can encode the
 * chosen codec. A missing folder or a work-folder problem is a failure; a missing encoder sets
 * *skip instead.
 */
#include "support/work_fixture.h"

#include "card_builder/media_encoder.h"
#include "support/temp_image.h"

QString WorkFixture::set_up(Encoder encoder, bool *skip)
{
    *skip = false;
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder: ") + m_dir.errorString();
    const QString work_problem = use_work_folder_in(m_dir);
    if (!work_problem.isEmpty())
        return work_problem;
    QString why;
    if (encoder == Encoder::H264 && !card::ffmpeg_available(&why)) {
        *skip = true;
        return QStringLiteral("ffmpeg cannot encode the test clips: ") + why;
    }
    if (encoder == Encoder::H265 && !card::hevc_available(&why)) {
        *skip = true;
        return QStringLiteral("ffmpeg cannot encode the H.265 test clips: ") + why;
    }
    return QString();
}
