// The scan from the window: starting it, following its progress and phases,
// filling the result grids, the video grid's current cell, its preview and
// cancel.
#include "app/main_window.h"

#include "app/named_cells.h"
#include "app/result_cells.h"
#include "app/video_cell.h"
#include "drives/device_open.h"
#include "drives/device_size.h"
#include "drives/drive_table.h"
#include "preview/open_preview.h"
#include "preview/recovery.h"
#include "recover/file_facts.h"
#include "recover/scan_session.h"
#include "recover/scan_thread.h"
#include "recover/time_remaining.h"
#include "scan/scan_progress.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "ui_main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Alternates the detail line while the source is read; never reset.
int reading_counter = 0;

}  // namespace

void MainWindow::on_pushButton_scan_clicked()
{
    if (select_disk == -1) {
        inform(tr("please select disk"));
        return;
    }
    // The size of the source as it is now: a card swapped since the list
    // was filled is read to its own end. One that cannot be measured is
    // left to the scan, which says why it cannot be opened.
    QString unmeasured;
    refresh_source_size(&unmeasured);
    if (!chooseSession(&m_session))
        return;
    ui->button_preview->hide();
    ui->button_recover->hide();
    m_recoverSelected->hide();
    m_newScan->hide();
    ui->button_cancle->show();
    m_scanStarted = m_seams.clock();
    m_lastRead = 0;
    m_cancelClicked = false;
    ui->progressBar_creatimage->setValue(0);
    ui->progressBar_creatimage->show();
    ui->label_scan_status->setText(tr("Scanning"));
    ui->label_scan_info->setText(tr("Scanning your Korvo SD card image file, please wait..."));
    ui->label_scan_time->setText(QString());
    ui->stackedWidget->setCurrentIndex(1);

    auto *scan = new creatimage_aa;
    m_scanThread = scan;
    connect(scan, &creatimage_aa::UpdateSignal, this, &MainWindow::UpdateSlot_anay_size_createimageaa);
    connect(scan, &creatimage_aa::UpdateSignal_num, this, &MainWindow::UpdateSlot_anay_num);
    connect(scan, &creatimage_aa::foundSoFar, this, &MainWindow::scanFoundSoFar);
    connect(scan, &creatimage_aa::sourceFailed, this, &MainWindow::scanSourceFailed);
    connect(scan, &creatimage_aa::sessionRefused, this, &MainWindow::scanSessionRefused);
    connect(scan, &creatimage_aa::sourceStopped, this, &MainWindow::scanSourceStopped);
    startListing(scan);
    connect(scan, &QThread::finished, scan, &QObject::deleteLater);
    scan->setSession(m_session);
    scan->start(QThread::InheritPriority);
}

bool MainWindow::chooseSession(QString *session)
{
    session->clear();
    if (m_sessionFolder.isEmpty() || !QDir().mkpath(m_sessionFolder))
        return true;
    // The card is told by a few of its sectors, wherever its reader puts it.
    QString why;
    std::unique_ptr<FileSource> source = FileSource::open(source_path(), &why);
    if (!source)
        return true;  // the scan says why it cannot be opened
    *session = card_session_path(m_sessionFolder, identify_source(*source, source_size()));
    const SessionPeek peek = peek_session(*session);
    if (!peek.readable)
        return true;
    // The first answer, which Enter gives, keeps what the earlier scan found.
    const bool finished = peek.stage == SessionStage::Finished;
    const int answer = finished
                               ? m_seams.choose(this, tr("Information"),
                                                tr("This card was scanned before. Open the results of that scan "
                                                   "at once, without reading the card again?"),
                                                {tr("Open the results"), tr("Scan again")})
                               : m_seams.choose(this, tr("Information"), continueQuestion(peek),
                                                {tr("Continue"), tr("Start over")});
    if (answer == 1)
        QFile::remove(*session);
    return answer == 0 || answer == 1;
}

QString MainWindow::continueQuestion(const SessionPeek &peek) const
{
    // A scan stopped while its videos were planned has read the whole card:
    // what is left is the planning, told by the videos.
    if (peek.stage == SessionStage::Planning)
        return tr("Continue the earlier scan (card read, %1 of %2 videos planned) or start over?")
                .arg(peek.planned)
                .arg(peek.to_plan);
    return tr("Continue the earlier scan (%1 %) or start over?").arg(peek.percent);
}

void MainWindow::scanSessionRefused(const QString &reason)
{
    endListing();
    inform(tr("The saved scan of this card cannot be used: %1.\n\nThe scan starts over.").arg(reason));
    QFile::remove(m_session);
    ui->stackedWidget->setCurrentIndex(0);
    on_pushButton_scan_clicked();
}

void MainWindow::scanSourceStopped(qulonglong offset)
{
    endListing();
    const std::uint64_t size = source_size();
    inform(tr("The card stopped answering after %1 of %2 (%3%).").arg(size_text(offset), size_text(size))
                   .arg(size ? offset * 100 / size : 0)
           + (m_session.isEmpty() ? QString()
                                  : QStringLiteral("\n\n")
                                            + tr("What the scan read is kept: scan the card again once it is back to "
                                                 "continue from there.")));
    ui->stackedWidget->setCurrentIndex(0);
}

void MainWindow::UpdateSlot_anay_size_createimageaa(qulonglong done)
{
    const std::uint64_t size = source_size();
    m_lastRead = done;
    // From the rate this card has been read at so far, not an assumed one.
    const QString left = time_remaining(done, size, m_seams.clock() - m_scanStarted);
    ui->label_scan_time->setText(tr("Time remaining: ") + (left.isEmpty() ? tr("measuring") : left)
                                 + tr("        Reading sector : ") + QString::number(done) + QLatin1Char('/')
                                 + QString::number(size));

    if (reading_counter > 10)
        ui->label_scan_info->setText(tr("Scanning your Korvo SD card image file, please wait..."));
    else if (reading_counter <= 9)
        ui->label_scan_info->setText(tr("Please wait for momentload ."));
    reading_counter = reading_counter <= 20 ? reading_counter + 1 : 1;
}

void MainWindow::scanFoundSoFar(uint videos, uint photos)
{
    ui->label_video_info->setText(tr("Found so far  ") + QString::number(videos) + tr(" video"));
    ui->label_photo_info->setText(tr("Found so far  ") + QString::number(photos) + tr(" photo"));
}

void MainWindow::UpdateSlot_anay_num(int code)
{
    if (code == CODE_SCAN_DONE) {
        endListing();
        fillResults();
        code = 40000;
    }
    if (code <= 100)
        ui->progressBar_creatimage->setValue(code);

    if (code >= 51 && code <= 20000) {
        ui->label_scan_time->setText(QString());
        ui->label_scan_status->setText(tr("Scan finished, Analyzing Data  ... "));
        ui->label_scan_info->setText(tr("Find data .analyzing ... "));
    } else if (code >= 20003 && code <= 29999) {
        ui->label_scan_status->setText(tr("Data Analyzed,Generating Video thumbnail ... "));
        ui->label_scan_info->setText(tr("Success, generating ") + QString::number(code - 20002)
                                     + tr("  video thumbnail ."));
    } else if (code >= 30001 && code <= 39999) {
        ui->label_scan_status->setText(tr("Data Analyzed,Generating Photo thumbnail ... "));
        ui->label_scan_info->setText(tr("Success, generating ") + QString::number(code - 30000)
                                     + tr("  photo thumbnail ."));
    } else if (code == 40000) {
        ui->button_preview->show();
        ui->button_recover->show();
        m_recoverSelected->show();
        m_newScan->show();
        ui->button_cancle->hide();
        QString info;
        if (scanWasCancelled()) {
            const std::uint64_t size = source_size();
            ui->label_scan_status->setText(tr("Scan cancelled"));
            // One line beside the buttons: the counts below are what was
            // found in the part that was read.
            info = m_session.isEmpty() ? tr("Cancelled after %1 of %2 (%3%): the counts are partial.")
                                       : tr("Cancelled after %1 of %2 (%3%): scan the card again to continue "
                                            "from there.");
            info = info.arg(size_text(m_lastRead), size_text(size)).arg(size ? m_lastRead * 100 / size : 0);
        } else {
            ui->label_scan_status->setText(tr("Scan finished"));
            info = video_total == 0 && photo_num == 0 ? tr("Nothing was found on this card.")
                                                      : tr("Scan finished,preview or recover the files.");
        }
        ui->label_scan_info->setText(info);
        ui->label_scan_time->setText(unreadable_bytes > 0
                                             ? tr("%1 bytes could not be read; they were taken as zeros.")
                                                       .arg(unreadable_bytes)
                                             : QString());
        ui->progressBar_creatimage->hide();
    }
}

void MainWindow::scanSourceFailed(const QString &reason)
{
    endListing();
    const QString source = source_path();
    QString text = tr("The scan could not open %1: %2").arg(source.isEmpty() ? tr("the source") : source, reason);
    // The advice on rights is for a drive; a file is simply gone or not ours.
    if (is_block_device(source))
        text += QStringLiteral("\n\n") + read_permission_advice();
    else
        text += QStringLiteral("\n\n") + tr("Check that the image file still exists and that you may read it.");
    inform(text);
    ui->stackedWidget->setCurrentIndex(0);
}

void MainWindow::on_tableWidget_2_itemSelectionChanged()
{
    // With one cell selected, that cell: keyboard moves select before the
    // current index follows. With several, the one last clicked.
    const QModelIndexList selected = ui->tableWidget_2->selectionModel()->selectedIndexes();
    const QModelIndex cell = selected.size() == 1 ? selected.first() : ui->tableWidget_2->currentIndex();
    if (!cell.isValid())
        return;
    video_row = cell.row();
    video_col = cell.column();
}

void MainWindow::on_tableWidget_2_cellDoubleClicked(int row, int column)
{
    // The double-clicked cell is already the selected one; a blank one
    // holds nothing to play. While the scan runs, the video it lists.
    const int n = cell_file_number(ui->tableWidget_2, row, column);
    if (n >= 0 && m_listing)
        previewVideo(n);
    else if (n >= 0)
        on_button_preview_clicked();
}

void MainWindow::on_button_preview_clicked()
{
    if (video_total == 0 && photo_num == 0) {
        inform(tr("Nothing was found on this card, so there is nothing to preview."));
        return;
    }
    // The selected video; else the selected photo, shown large; with
    // nothing selected, the video grid's current cell.
    const std::vector<int> videos = files_selected(ui->tableWidget_2, video_total);
    const std::vector<int> photos = files_selected(ui->tableWidget_3, photo_num);
    int n = cell_file_number(ui->tableWidget_2, video_row, video_col);
    if (!videos.empty()) {
        if (std::find(videos.begin(), videos.end(), n) == videos.end())
            n = videos.front();
    } else if (!photos.empty()) {
        if (QTableWidgetItem *cell = cell_of_file(ui->tableWidget_3, photos.front()))
            openPhoto(cell->row(), cell->column());
        return;
    } else if (n < 0 || std::uint32_t(n) >= video_total) {
        inform(tr("Select a video or a photo to preview: click its picture."));
        return;
    }
    previewVideo(n);
}

void MainWindow::on_button_cancle_clicked()
{
    scan_flag = 0;
    m_cancelClicked = true;
    ui->button_cancle->hide();
}

bool MainWindow::scanWasCancelled() const
{
    // A click after the last byte was read stopped nothing.
    return m_cancelClicked && m_lastRead < source_size();
}
