// The results the scan lists while it runs: photos as the reading pass
// measures them, videos as their plans are made, each with its thumbnail
// when it is ready, and a listed video's preview. The cells stand at their
// file numbers until the scan's end fills the grids anew from its tables.
// Before that, while the card is read, each recording is shown by the
// picture the pass made of it, in the order the pass met them: file
// numbers are only known once the whole card is grouped, so these cells
// hold none (nothing to choose or preview yet) and give way to the plans'.
#include "app/main_window.h"

#include "app/named_cells.h"
#include "app/result_cells.h"
#include "app/video_cell.h"
#include "preview/open_preview.h"
#include "preview/recovery.h"
#include "recover/scan_thread.h"
#include "scan/work_folder.h"
#include "ui_main_window.h"

#include <QFileInfo>
#include <QPixmap>

namespace {

QIcon picture_or(const QString &thumbnail, const QIcon &stand_in)
{
    return QFileInfo(thumbnail).isFile() ? QIcon(thumbnail) : stand_in;
}

QString video_picture(std::uint32_t n)
{
    return temp_dir + QString::number(n) + QStringLiteral(".png");
}

// The cell of file n while the scan lists it: at its number's place.
QTableWidgetItem *listed_cell(QTableWidget *grid, std::uint32_t n)
{
    QTableWidgetItem *item = grid->item(int(n / GRID_COLUMNS), int(n % GRID_COLUMNS));
    return item && item->data(FILE_NUMBER_ROLE).toInt() == int(n) ? item : nullptr;
}

void place(QTableWidget *grid, std::uint32_t n, QTableWidgetItem *item)
{
    item->setData(FILE_NUMBER_ROLE, int(n));
    const int row = int(n / GRID_COLUMNS);
    if (grid->rowCount() <= row)
        grid->setRowCount(row + 1);
    grid->setItem(row, int(n % GRID_COLUMNS), item);
}

}  // namespace

void MainWindow::startListing(creatimage_aa *scan)
{
    m_listing = true;
    m_listedVideos = m_listedPhotos = m_seenSlot = 0;
    m_foundPlans.clear();
    connect(scan, &creatimage_aa::videoSeen, this, &MainWindow::scanVideoSeen);
    connect(scan, &creatimage_aa::photoFound, this, &MainWindow::scanPhotoFound);
    connect(scan, &creatimage_aa::videoFound, this, &MainWindow::scanVideoFound);
    connect(scan, &creatimage_aa::videoThumbnailReady, this, &MainWindow::scanVideoThumbnailReady);
}

void MainWindow::endListing()
{
    m_listing = false;
    m_foundPlans.clear();
}

std::uint32_t MainWindow::filesListed(const QTableWidget *grid) const
{
    const bool videos = grid == ui->tableWidget_2;
    if (m_listing)
        return videos ? m_listedVideos : m_listedPhotos;
    return videos ? video_total : photo_num;
}

void MainWindow::scanPhotoFound(uint n, qulonglong position, qulonglong length, bool walked)
{
    if (!m_listing)
        return;
    PhotoFacts facts;
    facts.position = position;
    facts.file_size = length;
    facts.verdict = length == 0 ? Verdict::Empty : walked ? Verdict::Intact : Verdict::Partial;
    const QIcon icon = picture_or(temp_dir + QStringLiteral("ab") + QString::number(n) + QStringLiteral(".png"),
                                  QIcon(QStringLiteral(":/image.png")));
    auto *item = new QTableWidgetItem(badged_icon(icon, facts.verdict), photo_caption(int(n), facts));
    item->setToolTip(photo_tooltip(int(n), facts));
    place(ui->tableWidget_3, n, item);
    m_listedPhotos = std::max(m_listedPhotos, n + 1);
}

void MainWindow::scanVideoSeen(qulonglong start, qulonglong, const QString &picture)
{
    if (!m_listing)
        return;
    // The picture is loaded now: the scan renames it once its video is
    // planned.
    const QPixmap shown(picture);
    if (shown.isNull())
        return;
    auto *item = new QTableWidgetItem(QIcon(shown), QString());
    item->setToolTip(seen_video_tooltip(start));
    // Once plans are listed, a recording seen late stands after them, until
    // the plan whose number's place it takes comes.
    const std::uint32_t slot = std::max(m_seenSlot, m_listedVideos);
    const int row = int(slot / GRID_COLUMNS);
    if (ui->tableWidget_2->rowCount() <= row)
        ui->tableWidget_2->setRowCount(row + 1);
    ui->tableWidget_2->setItem(row, int(slot % GRID_COLUMNS), item);
    m_seenSlot = slot + 1;
}

void MainWindow::scanVideoFound(uint n, const FoundVideo &video)
{
    if (!m_listing)
        return;
    // The plans' cells take the grid from the pictures seen before them.
    if (m_listedVideos == 0 && m_seenSlot != 0) {
        ui->tableWidget_2->clearContents();
        ui->tableWidget_2->setRowCount(0);
        m_seenSlot = 0;
    }
    m_foundPlans[n] = video.plan;
    const QIcon icon = picture_or(video_picture(n), QIcon(QStringLiteral(":/mm.png")));
    auto *item = new QTableWidgetItem(badged_icon(icon, video.facts.verdict), video_caption(int(n), video.facts));
    item->setToolTip(video_tooltip(int(n), video.facts));
    item->setData(Qt::UserRole, int(video.facts.verdict));
    place(ui->tableWidget_2, n, item);
    m_listedVideos = std::max(m_listedVideos, n + 1);
}

void MainWindow::scanVideoThumbnailReady(uint n)
{
    if (!m_listing)
        return;
    QTableWidgetItem *item = listed_cell(ui->tableWidget_2, n);
    if (item && QFileInfo(video_picture(n)).isFile())
        item->setIcon(badged_icon(QIcon(video_picture(n)), Verdict(item->data(Qt::UserRole).toInt())));
}

void MainWindow::previewVideo(int n)
{
    // While the scan runs, its table of plans is its own: the preview plays
    // the copy the scan sent with the video.
    const VideoPlan *plan = nullptr;
    if (m_listing) {
        const auto it = m_foundPlans.find(std::uint32_t(n));
        if (it == m_foundPlans.end())
            return;
        plan = it->second.get();
    }
    m_preview = open_preview(n, this, m_seams.information, plan);
}
