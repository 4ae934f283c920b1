// The recovery from the window: choosing the folder (never one on the card
// being read, never an earlier recovery's without asking), following the
// files written, and the one end notice.
#include "app/main_window.h"

#include "recover/recovery_folder.h"
#include "drives/destination_check.h"
#include "drives/drive_table.h"
#include "recover/recovery_folder.h"
#include "recover/recovery_thread.h"
#include "recover/worth_writing.h"
#include "scan/scan_tables.h"
#include "ui_main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QUrl>

void MainWindow::on_button_recover_clicked()
{
    // Checked before any folder dialog opens, so a scan that found nothing never asks where to
    // write.
    if (video_total == 0 && photo_num == 0) {
        inform(tr("Nothing was found on this card, so there is nothing to recover."));
        return;
    }
    // A default-constructed RecoveryChoice goes in; worth_writing in startRecovery turns it into
    // the files actually written.
    startRecovery(RecoveryChoice());
}

void MainWindow::startRecovery(const RecoveryChoice &chosen)
{
    // worth_writing returns the narrowed choice together with the files it left out as empty;
    // their counts go into the tally below so the end summary can name them.
    const WorthWriting worth = worth_writing(chosen);
    const RecoveryChoice &choice = worth.choice;
    if (choice.videos.empty() && choice.photos.empty()) {
        inform(tr("Nothing of the chosen files was found on the card: there is nothing to recover."));
        return;
    }
    // The actions stay disabled from here on: every early return below enables them again, and
    // when the thread runs, recoveryFinished does.
    setResultActionsEnabled(false);
    const QString folder = m_seams.existingDirectory(this, tr("Find Files"), QDir::currentPath());
    if (folder.isEmpty()) {
        setResultActionsEnabled(true);
        return;
    }
    // A non-empty result is the reason the folder lies on the source being read; an empty one
    // means the folder may be used.
    const QString on_source = destination_on_source(folder, source_path());
    if (!on_source.isEmpty()) {
        inform(tr("The recovered files cannot go there: %1").arg(on_source));
        setResultActionsEnabled(true);
        return;
    }
    QString target = folder + QStringLiteral("/KorvoRecoverFile");
    // Answer 0 takes the free sibling folder, 1 writes into the existing one, and any other answer
    // (Cancel or a closed dialog) stops without writing.
    if (holds_files(target)) {
        const QString beside = next_free_folder(target);
        // The first answer, which Enter gives, keeps the earlier recovery.
        const int answer = m_seams.choose(
                this, tr("Information"),
                tr("%1 already holds recovered files.\n\nPut this recovery into a new folder %2 beside it, or "
                   "write over them?")
                        .arg(QDir::toNativeSeparators(target), QDir(beside).dirName()),
                {tr("Use %1").arg(QDir(beside).dirName()), tr("Write over them"), tr("Cancel")});
        if (answer == 0) {
            target = beside;
        } else if (answer != 1) {
            setResultActionsEnabled(true);
            return;
        }
    }
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be made
    // stops the recovery.
    if (!QDir().mkpath(target)) {
        inform(tr("The folder %1 cannot be created. Choose a folder you may write to.").arg(target));
        setResultActionsEnabled(true);
        return;
    }
    // Kept for the end summary and for the Open folder answer in recoveryFinished.
    save_dir = target;

    ui->progressBar_creatimage->show();
    ui->progressBar_creatimage->setValue(0);
    ui->label_scan_time->setText(QString());
    ui->label_scan_status->setText(tr("Recovering File ."));
    ui->label_scan_info->setText(tr("Recovering video file,please wait ..."));

    auto *recovery = new savefile_new;
    recovery->setChoice(choice);
    recovery->setOwnNames(m_ownNames && m_ownNames->isChecked());
    // The denominator for the progress bar: only the chosen videos numbered below video_total,
    // since the thread's progress counts videos.
    m_recoveryVideos = std::uint32_t(choice.videos_below(video_total).size());
    m_recoveryThread = recovery;
    // Reset before the thread starts, because each fileJudged signal adds to the tally.
    m_tally = RecoveryTally();
    m_tally.left_out_videos = int(worth.empty_videos.size());
    m_tally.left_out_photos = int(worth.empty_photos.size());
    connect(recovery, &savefile_new::UpdateSignal_rec, this, &MainWindow::UpdateSlot_recv);
    connect(recovery, &savefile_new::fileJudged, this, &MainWindow::recoveryFileJudged);
    connect(recovery, &savefile_new::fileWritten, this, &MainWindow::recoveryFileWritten);
    connect(recovery, &savefile_new::recoveryFinished, this, &MainWindow::recoveryFinished);
    connect(recovery, &QThread::finished, recovery, &QObject::deleteLater);
    recovery->start(QThread::InheritPriority);
}

void MainWindow::UpdateSlot_recv(int written)
{
    // Falls back to video_total when no chosen video was counted; for example, 3 written of 12
    // gives 3 * 100 / 12 = 25 %.
    const std::uint32_t videos = m_recoveryVideos > 0 ? m_recoveryVideos : video_total;
    if (videos > 0)
        ui->progressBar_creatimage->setValue(static_cast<int>(static_cast<std::uint32_t>(written) * 100u / videos));
}

void MainWindow::recoveryFileWritten(const QString &name, bool complete, const QString &)
{
    // Shows the last file written, marked when it was not written completely.
    ui->label_scan_time->setText(complete ? name : tr("%1 (not written completely)").arg(name));
}

void MainWindow::recoveryFileJudged(const QString &, const QString &verdict, int, int chunks)
{
    // A photo has no chunks: -1.
    m_tally.count(verdict, chunks >= 0);
}

// The tally is completed, turned into the summary and then reset, so the next recovery starts from
// zero counts.
void MainWindow::recoveryFinished(int failed_files, const QString &first_error, qulonglong unreadable)
{
    m_tally.failed = failed_files;
    m_tally.first_error = first_error;
    m_tally.unreadable = unreadable;
    const QString summary = recovery_summary(m_tally, save_dir);
    m_tally = RecoveryTally();
    m_recoveryVideos = 0;
    m_recovered = true;
    // The first answer, OK, is what Enter gives; only the second one opens the recovery folder.
    const int answer = m_seams.choose(this, tr("Information"), summary, {tr("OK"), tr("Open folder")});
    if (answer == 1)
        openOrSay(QUrl::fromLocalFile(save_dir));
    ui->progressBar_creatimage->setValue(100);
    ui->label_scan_status->setText(failed_files > 0 ? tr("Recovering finished with errors !")
                                                    : tr("Recovering video file finished !"));
    ui->label_scan_info->setText(save_dir);
    setResultActionsEnabled(true);
    ui->progressBar_creatimage->hide();
}
