#include "card_builder/cut_recording.h"

#include "card_builder/card_layout.h"

#include "support/mp4_track.h"

namespace card {

QByteArray cut_recording(const QByteArray &file, double fraction)
{
    // The top-level boxes up to the mdat header.
    const auto *begin = reinterpret_cast<const unsigned char *>(file.constData());
    const mp4::Box mdat = mp4::first_box(begin, std::uint64_t(file.size()), "mdat");
    if (!mdat)
        return {};
    const qint64 at = mdat.at - begin, header = qint64(mdat.header);
    const qint64 payload = at + header, end = at + qint64(mdat.size);
    const qint64 cut = qint64(payload + (end - payload) * fraction) / qint64(STEP) * qint64(STEP);
    if (cut <= payload)
        return {};
    QByteArray out = file.left(int(cut));
    // A camera fills the size in when it closes the file.
    out.replace(int(header == 16 ? at + 8 : at), int(header == 16 ? 8 : 4), QByteArray(header == 16 ? 8 : 4, '\0'));
    return out;
}

}  // namespace card
