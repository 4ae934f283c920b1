/*
 * Writes found photos to the save folder as "<number>.jpg" and reads their bytes for display. A
 * photo with a stored length within the maximum is copied straight from its card position in fixed
 * steps. Any other photo is first measured by walking it on the card, and the measured length is
 * stored back into the shared photo table. The result's verdict says whether the file came out
 * whole, partial or empty.
 */
#include "recover/photo_extraction.h"
#include "recover/scan_source.h"

#include "drives/drive_table.h"
#include "recover/output_file.h"
#include "scan/photo_length.h"
#include "scan/scan_tables.h"

#include <algorithm>
#include <memory>

Verdict PhotoResult::verdict() const
{
    if (length == 0)
        return Verdict::Empty;
    // Intact needs a walked length and no unreadable byte; a stored length counts as walked only
    // if the scan's walk marked it so.
    return walked && unreadable == 0 ? Verdict::Intact : Verdict::Partial;
}

QString photo_file_name(int j)
{
    QString dir = save_dir;
    // Trailing slashes are dropped, so "/out//" and "/out" both give "/out/7.jpg".
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir + QLatin1Char('/') + QString::number(j) + QStringLiteral(".jpg");
}

PhotoResult extract_photo(ByteSource &source, std::uint64_t end, int j)
{
    PhotoResult result;
    result.file_name = photo_file_name(j);
    // Checked before photo_list is indexed; the error result still names the file.
    if (j < 0 || static_cast<std::uint32_t>(j) >= photo_num) {
        result.error = QStringLiteral("no such photo");
        return result;
    }
    PhotoInfo &photo = photo_list[j];
    OutputFile out;

    // A length of 0 may be the scan's answer as well as no answer: such a
    // photo is measured again, which finds 0 again at the cost of a read.
    if (photo.length != 0 && photo.length <= PHOTO_MAX_LENGTH) {
        result.length = photo.length;
        if (out.open(result.file_name)) {
            // One buffer is reused for every step; a 10-byte photo gets a 10-byte buffer.
            const std::uint64_t piece = std::min(result.length, PHOTO_READ_STEP);
            std::unique_ptr<unsigned char[]> buf(new unsigned char[piece]);
            for (std::uint64_t at = 0; at < result.length && !out.failed();) {
                const std::uint64_t n = std::min(result.length - at, piece);
                // Unreadable bytes are counted, not fatal; the loop stops as soon as the output
                // fails.
                result.unreadable += read_source(source, photo.position + at, buf.get(), n, end).unreadable;
                out.write(buf.get(), n);
                at += n;
            }
        }
    } else {
        PhotoRead read(source, end, photo.position);
        // The length is written back to the table, so the next extraction copies directly unless
        // it measured 0 again.
        photo.length = photo_length_on_card(read, &photo.walked);
        read.read_to(photo.length);
        // The file gets only what was actually held, which may fall short of the measured length;
        // walked then turns false below.
        result.length = std::min(photo.length, read.held());
        result.unreadable = read.unreadable();
        if (out.open(result.file_name))
            out.write(read.data(), result.length);
    }
    result.walked = photo.walked && result.length == photo.length;
    result.written = out.close();
    result.error = out.error();
    return result;
}

PhotoResult extract_photo(int j)
{
    QString error;
    std::unique_ptr<FileSource> source = open_scan_source(&error);
    if (!source) {
        PhotoResult result;
        result.file_name = photo_file_name(j);
        result.error = error;
        return result;
    }
    return extract_photo(*source, source_size(), j);
}

QByteArray photo_bytes(int j, QString *error)
{
    if (j < 0 || static_cast<std::uint32_t>(j) >= photo_num) {
        *error = QStringLiteral("no such photo");
        return QByteArray();
    }
    const PhotoInfo photo = photo_list[j];
    // Stored lengths above the maximum are cut to it, and a length of 0 gives no bytes without
    // opening the card.
    const std::uint64_t length = std::min(photo.length, PHOTO_MAX_LENGTH);
    if (length == 0) {
        *error = QStringLiteral("no end of it was found on the card");
        return QByteArray();
    }
    std::unique_ptr<FileSource> source = open_scan_source(error);
    if (!source)
        return QByteArray();
    QByteArray bytes(int(length), Qt::Uninitialized);
    read_source(*source, photo.position, reinterpret_cast<unsigned char *>(bytes.data()), length, source_size());
    return bytes;
}
