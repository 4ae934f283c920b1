/*
 * Turns a file's facts into what its result-grid cell shows. The caption gives the number with
 * duration or pixel size, plus the file size; the tooltip lists details one per line. A thumbnail
 * is redrawn with a verdict badge when the file is not intact. The delegate lays each cell out
 * with a 120×90 picture above the caption, and files_selected reads the selection back into file
 * numbers through the cell number role.
 */
#include "app/result_cells.h"

#include "app/named_cells.h"
#include "app/video_cell.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTableWidget>

namespace {

// One size shared by the delegate's decoration and the badged pixmap, so the badge corner lines up
// with what the cell draws.
const QSize THUMBNAIL(120, 90);

QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString position_line(std::uint64_t position)
{
    return tr("Position on the card: byte %1 (%2)").arg(position).arg(size_text(position));
}

QString size_line(std::uint64_t size)
{
    return tr("Size: %1 (%2 bytes)").arg(size_text(size)).arg(size);
}

}  // namespace

std::vector<int> files_selected(const QTableWidget *grid, std::uint32_t count)
{
    std::vector<int> numbers;
    // The selection may include cells without a file (-1) or numbers at or beyond count; both are
    // dropped, and the rest keep the selection model's order.
    for (const QModelIndex &cell : grid->selectionModel()->selectedIndexes()) {
        const int n = cell_file_number(grid, cell.row(), cell.column());
        if (n >= 0 && std::uint32_t(n) < count)
            numbers.push_back(n);
    }
    return numbers;
}

void CaptionBelowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base call runs first so the item's icon and text are set before the layout fields are
    // overridden.
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->decorationAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignBottom;
    option->decorationSize = THUMBNAIL;
    // Long captions are cut with an ellipsis on the right instead of wrapping, keeping rows at
    // CELL_HEIGHT.
    option->textElideMode = Qt::ElideRight;
}

QString video_caption(int number, const VideoFacts &facts)
{
    return QStringLiteral("%1 · %2 · %3").arg(number).arg(duration_text(facts.recording.duration_ms),
                                                        size_text(facts.file_size));
}

QString video_tooltip(int number, const VideoFacts &facts)
{
    const RecordingFacts &r = facts.recording;
    return (QStringList{tr("Video %1").arg(number), position_line(facts.position), size_line(facts.file_size),
                       tr("Duration: %1").arg(duration_text(r.duration_ms)),
                       tr("Resolution: %1").arg(resolution_text(r.width, r.height)),
                       tr("Codec: %1").arg(codec_text(r.codec)),
                       tr("Frame rate: %1").arg(frame_rate_text(r.frame_rate)),
                       tr("What the card holds of it: %1").arg(verdict_text(facts))}
            + (facts.playable_index ? QStringList{tr("Plays: %1").arg(playable_text(facts))} : QStringList{})
            + (facts.tracks_left_out.isEmpty() ? QStringList{} : QStringList{tr("Comes back %1").arg(left_out_text(facts))}))
            .join(QLatin1Char('\n'));
}

QString seen_video_tooltip(std::uint64_t position)
{
    // Used for a recording passed during reading before it has a number, so only its card position
    // can be shown.
    return QStringList{tr("A video being read"), position_line(position),
                       tr("Its number and details come once the card has been read")}
            .join(QLatin1Char('\n'));
}

QString photo_caption(int number, const PhotoFacts &facts)
{
    return QStringLiteral("%1 · %2 · %3").arg(number).arg(resolution_text(facts.width, facts.height),
                                                        size_text(facts.file_size));
}

QString photo_tooltip(int number, const PhotoFacts &facts)
{
    return QStringList{tr("Photo %1").arg(number), position_line(facts.position), size_line(facts.file_size),
                       tr("Pixel size: %1").arg(resolution_text(facts.width, facts.height)),
                       tr("What the card holds of it: %1").arg(verdict_text(facts))}
            .join(QLatin1Char('\n'));
}

QIcon badged_icon(const QIcon &thumbnail, Verdict verdict)
{
    // An intact file keeps its icon exactly as given, with no redraw.
    if (verdict == Verdict::Intact)
        return thumbnail;
    QPixmap picture(THUMBNAIL);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QPixmap shown = thumbnail.pixmap(THUMBNAIL);
    // QIcon::pixmap may return a smaller pixmap than requested; these offsets centre it within the
    // transparent 120×90 canvas.
    painter.drawPixmap((THUMBNAIL.width() - shown.width()) / 2, (THUMBNAIL.height() - shown.height()) / 2, shown);
    const QString word = verdict_name(verdict);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    // The text bounds, padded by 4 px on each side and 1 px above and below, form the badge, which
    // is placed 2 px in from the top-right corner.
    const QRect badge = painter.fontMetrics().boundingRect(word).adjusted(-4, -1, 4, 1);
    const QRect placed(THUMBNAIL.width() - badge.width() - 2, 2, badge.width(), badge.height());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Red for an empty file, orange for any other non-intact verdict.
    painter.setBrush(verdict == Verdict::Empty ? QColor(200, 30, 30) : QColor(230, 130, 0));
    painter.drawRoundedRect(placed, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(placed, Qt::AlignCenter, word);
    // The painter is ended before the pixmap is wrapped, so all drawing is finished.
    painter.end();
    return QIcon(picture);
}
