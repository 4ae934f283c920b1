// The results page beyond the scan's own slots: what each cell says of its
// file, choosing files to recover, viewing a photo large, and going back to
// the start for another card.
#include "app/main_window.h"

#include "app/clear_folder.h"
#include "app/named_cells.h"
#include "app/result_cells.h"
#include "app/video_cell.h"
#include "drives/drive_table.h"
#include "image/image_checks.h"
#include "preview/photo_viewer.h"
#include "preview/recovery.h"
#include "rebuild/video_plan.h"
#include "recover/file_facts.h"
#include "recover/file_names.h"
#include "recover/photo_extraction.h"
#include "recover/recovery_thread.h"
#include "recover/scan_thread.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QThread>

namespace {

QIcon thumbnail_or(const QString &thumbnail, const QIcon &stand_in)
{
    return QFileInfo(thumbnail).isFile() ? QIcon(thumbnail) : stand_in;
}

}  // namespace

void MainWindow::addResultActions()
{
    // Beside the form's buttons, in the header bar: "Recover selected" where
    // Cancel stands while a scan reads, "New scan" above "Recover".
    m_recoverSelected = new QPushButton(tr("Recover selected"), ui->page_2);
    // Both buttons start hidden; the scan's end shows them together with Recover and Preview.
    m_recoverSelected->setObjectName(QStringLiteral("button_recover_selected"));
    // Fixed positions in the header bar, matching the form's own buttons.
    m_recoverSelected->setGeometry(677, 20, 118, 23);
    m_recoverSelected->setFont(ui->button_recover->font());
    m_recoverSelected->hide();
    connect(m_recoverSelected, &QPushButton::clicked, this, &MainWindow::recoverSelected);

    m_newScan = new QPushButton(tr("New scan"), ui->page_2);
    m_newScan->setObjectName(QStringLiteral("button_new_scan"));
    m_newScan->setGeometry(800, 20, 75, 23);
    m_newScan->setFont(ui->button_recover->font());
    m_newScan->hide();
    connect(m_newScan, &QPushButton::clicked, this, &MainWindow::newScan);
    // The status lines beside them end where the buttons begin.
    for (QLabel *line : {ui->label_scan_status, ui->label_scan_info})
        line->resize(m_recoverSelected->x() - line->x() - 6, line->height());

    // Beside the recover actions, above the right of the video grid.
    m_ownNames = new QCheckBox(tr("Recover under the card's names"), ui->page_2);
    m_ownNames->setObjectName(QStringLiteral("check_own_names"));
    m_ownNames->setGeometry(680, 90, 210, 21);
    m_ownNames->setToolTip(tr("Files whose names the card's file system still holds are written under them, "
                              "all in one folder; the others keep their numbers."));
    m_sortByTime = new QCheckBox(tr("Sort by recording time"), ui->page_2);
    m_sortByTime->setObjectName(QStringLiteral("check_sort_by_time"));
    m_sortByTime->setGeometry(500, 90, 175, 21);
    // Toggling the box lays both grids out again at once.
    connect(m_sortByTime, &QCheckBox::toggled, this, &MainWindow::arrangeResults);

    for (QTableWidget *grid : {ui->tableWidget_2, ui->tableWidget_3}) {
        connect(grid, &QWidget::customContextMenuRequested, this,
                [this, grid](const QPoint &at) { showGridMenu(grid, at); });
        // After the form's own handler, which records the clicked cell.
        connect(grid, &QTableWidget::itemSelectionChanged, this, [this, grid] { keepFileCellsSelected(grid); });
        // Key presses arrive at the grid itself and mouse presses at its viewport, so the filter
        // is installed on both.
        grid->installEventFilter(this);
        grid->viewport()->installEventFilter(this);
    }
    // Only the photo grid opens a viewer on double-click; the video grid has its own handler.
    connect(ui->tableWidget_3, &QTableWidget::cellDoubleClicked, this, &MainWindow::openPhoto);
}

// Deselects any selected cell that holds no listed file. If GRID_COLUMNS were 5, 7 files would
// fill two rows, and the three trailing cells of the second row could not stay selected.
void MainWindow::keepFileCellsSelected(QTableWidget *grid)
{
    const std::uint32_t count = filesListed(grid);
    QItemSelection blank;
    for (const QModelIndex &cell : grid->selectionModel()->selectedIndexes())
        if (const int n = cell_file_number(grid, cell.row(), cell.column()); n < 0 || std::uint32_t(n) >= count)
            blank.select(cell, cell);
    // Only deselects when there is something to clear, so an unchanged selection triggers no
    // further change.
    if (!blank.isEmpty())
        grid->selectionModel()->select(blank, QItemSelectionModel::Deselect);
}

// A plain left click or an unmodified navigation key in one grid clears the other grid's
// selection, so a plain choice lies in one grid; with Ctrl or Shift both selections stay. The
// event is always passed on, never consumed.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    QTableWidget *grids[2] = {ui->tableWidget_2, ui->tableWidget_3};
    for (int g = 0; g < 2; ++g) {
        bool plain = false;
        if (watched == grids[g]->viewport() && event->type() == QEvent::MouseButtonPress) {
            const auto *press = static_cast<QMouseEvent *>(event);
            plain = press->button() == Qt::LeftButton
                    && !(press->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
        } else if (watched == grids[g] && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool moves = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up
                               || key->key() == Qt::Key_Down || key->key() == Qt::Key_Home || key->key() == Qt::Key_End
                               || key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown;
            plain = moves && !(key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
        }
        if (plain)
            grids[1 - g]->clearSelection();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showGridMenu(QTableWidget *grid, const QPoint &at)
{
    // A video's cell offers its preview, during the scan too; choosing and
    // recovering wait for the scan's end.
    const QModelIndex cell = grid->indexAt(at);
    // Only a valid cell of the video grid gives a video number; anything else gives -1.
    const int video = grid == ui->tableWidget_2 && cell.isValid() ? cell_file_number(grid, cell.row(), cell.column()) : -1;
    // The Recover selected button is visible only once the results are shown, so its visibility
    // tells whether the scan has ended.
    const bool results = m_recoverSelected->isVisible();
    // During the scan, outside a video cell, there is nothing to offer and no menu appears.
    if (!results && video < 0)
        return;
    QMenu menu(this);
    QAction *preview = video >= 0 ? menu.addAction(tr("Preview")) : nullptr;
    QAction *recover = nullptr, *all = nullptr;
    if (results) {
        recover = menu.addAction(tr("Recover selected"));
        // Enabled only while no recovery runs and the grid has a selection.
        recover->setEnabled(m_recoverSelected->isEnabled() && !grid->selectedItems().isEmpty());
        all = menu.addAction(tr("Select all"));
    }
    QAction *chosen = menu.exec(grid->viewport()->mapToGlobal(at));
    // exec returns null when the menu is dismissed without a choice.
    if (!chosen)
        return;
    if (chosen == preview)
        previewVideo(video);
    else if (chosen == recover)
        recoverSelected();
    else if (chosen == all)
        grid->selectAll();
}

void MainWindow::setResultActionsEnabled(bool enabled)
{
    ui->button_recover->setEnabled(enabled);
    m_recoverSelected->setEnabled(enabled);
    m_newScan->setEnabled(enabled);
}

void MainWindow::fillResults()
{
    // New results mean nothing from them has been recovered yet.
    m_recovered = false;
    const QString partial = scanWasCancelled() ? tr(" (partial: the scan was cancelled)") : QString();
    ui->label_video_info->setText(tr("Total found  ") + QString::number(video_total) + tr(" video") + partial);
    ui->label_photo_info->setText(tr("Total found  ") + QString::number(photo_num) + tr(" photo") + partial);

    QTableWidget *videos = ui->tableWidget_2;
    // One row more than full rows; e.g. with 5 columns, 7 videos give 2 rows, and 10 videos give
    // 3, the last row empty.
    videos->setRowCount(static_cast<int>(video_total / GRID_COLUMNS + 1));
    const QIcon video_stand_in(QStringLiteral(":/mm.png"));
    for (std::uint32_t n = 0; n < video_total; ++n) {
        // There may be fewer plans than videos; a video without a plan gets default facts.
        const VideoFacts facts = n < video_plans.size() ? video_facts(video_plans[n]) : VideoFacts();
        // Thumbnails are looked up by file number in temp_dir: n.png for videos, ab followed by
        // n.png for photos.
        const QIcon icon = thumbnail_or(temp_dir + QString::number(n) + QStringLiteral(".png"), video_stand_in);
        const NamedEntry *entry = video_entry(int(n));
        auto *item = new QTableWidgetItem(badged_icon(icon, facts.verdict),
                                          caption_with_name(int(n), entry, video_caption(int(n), facts)));
        item->setToolTip(tooltip_with_name(entry, video_tooltip(int(n), facts)));
        item->setData(Qt::UserRole, int(facts.verdict));
        // The file number travels with the item, so it still names the file after arrangeResults
        // moves cells.
        item->setData(FILE_NUMBER_ROLE, int(n));
        videos->setItem(int(n / GRID_COLUMNS), int(n % GRID_COLUMNS), item);
    }

    // The photos' pixel sizes are read from the card apart from the window;
    // until then a cell says what the scan knows.
    QTableWidget *photos = ui->tableWidget_3;
    photos->setRowCount(static_cast<int>(photo_num / GRID_COLUMNS + 1));
    const QIcon photo_stand_in(QStringLiteral(":/image.png"));
    for (std::uint32_t n = 0; n < photo_num; ++n) {
        PhotoFacts facts;
        facts.position = photo_list[n].position;
        facts.file_size = photo_list[n].length;
        // A zero length is empty, a photo the scan walked to its end is intact, and any other
        // photo is partial.
        facts.verdict = facts.file_size == 0 ? Verdict::Empty : photo_list[n].walked ? Verdict::Intact : Verdict::Partial;
        const QIcon icon = thumbnail_or(temp_dir + QStringLiteral("ab") + QString::number(n) + QStringLiteral(".png"),
                                        photo_stand_in);
        const NamedEntry *entry = photo_entry(int(n));
        auto *item = new QTableWidgetItem(badged_icon(icon, facts.verdict),
                                          caption_with_name(int(n), entry, photo_caption(int(n), facts)));
        item->setToolTip(tooltip_with_name(entry, photo_tooltip(int(n), facts)));
        item->setData(FILE_NUMBER_ROLE, int(n));
        photos->setItem(int(n / GRID_COLUMNS), int(n % GRID_COLUMNS), item);
    }
    // Laid out first, then the photo reader starts, whose results find cells by file number.
    arrangeResults();
    startPhotoFacts();
}

// Takes every numbered item out of its cell, indexes it by file number, then puts each back row by
// row in the order cell_order gives.
void MainWindow::arrangeResults()
{
    const bool by_time = m_sortByTime && m_sortByTime->isChecked();
    for (QTableWidget *grid : {ui->tableWidget_2, ui->tableWidget_3}) {
        const bool videos = grid == ui->tableWidget_2;
        const int count = int(videos ? video_total : photo_num);
        // Sized by file number; max guards against a negative count.
        std::vector<QTableWidgetItem *> items(std::size_t(std::max(count, 0)), nullptr);
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c < grid->columnCount(); ++c) {
                const int n = cell_file_number(grid, r, c);
                if (n >= 0 && n < count)
                    items[std::size_t(n)] = grid->takeItem(r, c);
            }
        const std::vector<int> order = cell_order(count, by_time, videos);
        for (std::size_t k = 0; k < order.size(); ++k)
            if (QTableWidgetItem *item = items[std::size_t(order[k])])
                grid->setItem(int(k / GRID_COLUMNS), int(k % GRID_COLUMNS), item);
    }
}

void MainWindow::startPhotoFacts()
{
    // Counted up even when there are no photos, so a reader from earlier results is ignored from
    // now on.
    const int generation = ++m_factsGeneration;
    if (photo_num == 0)
        return;
    // Its own copy of the table: a new scan may empty it meanwhile.
    std::vector<PhotoInfo> table(photo_num);
    for (std::uint32_t n = 0; n < photo_num; ++n)
        table[n] = photo_list[n];
    const QString path = source_path();
    const std::uint64_t end = source_size();
    QPointer<MainWindow> window(this);
    // The reader opens the source itself; if that fails it reports nothing, and the cells keep the
    // scan's captions.
    QThread *reader = QThread::create([table, path, end, generation, window] {
        QString error;
        std::unique_ptr<FileSource> source = FileSource::open(path, &error);
        if (!source)
            return;
        std::vector<PhotoFacts> facts;
        facts.reserve(table.size());
        for (const PhotoInfo &photo : table)
            facts.push_back(photo_facts(*source, end, photo));
        // The facts go back through a queued call, so showPhotoFacts runs on the application's
        // thread; the QPointer turns null if the window was destroyed.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [window, generation, facts] {
                    if (window)
                        window->showPhotoFacts(generation, facts);
                },
                Qt::QueuedConnection);
    });
    // The previous reader is waited for before it is replaced, which can hold up the window until
    // that reader ends.
    if (m_factsThread)
        m_factsThread->wait();
    m_factsThread = reader;
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start(QThread::LowPriority);
}

void MainWindow::showPhotoFacts(int generation, const std::vector<PhotoFacts> &facts)
{
    // Facts from a reader started for earlier results are dropped.
    if (generation != m_factsGeneration)
        return;
    QTableWidget *photos = ui->tableWidget_3;
    for (std::size_t n = 0; n < facts.size(); ++n) {
        // Found by file number, since sorting may have moved the cell.
        QTableWidgetItem *item = cell_of_file(photos, int(n));
        if (!item)
            continue;
        const NamedEntry *entry = photo_entry(int(n));
        item->setText(caption_with_name(int(n), entry, photo_caption(int(n), facts[n])));
        item->setToolTip(tooltip_with_name(entry, photo_tooltip(int(n), facts[n])));
    }
}

void MainWindow::recoverSelected()
{
    // files_selected keeps only numbers below the given totals.
    const std::vector<int> videos = files_selected(ui->tableWidget_2, video_total);
    const std::vector<int> photos = files_selected(ui->tableWidget_3, photo_num);
    // The empty-scan message comes first, so an empty card never asks for a selection.
    if (video_total == 0 && photo_num == 0) {
        inform(tr("Nothing was found on this card, so there is nothing to recover."));
        return;
    }
    if (videos.empty() && photos.empty()) {
        inform(tr("Select the videos and photos to recover first: click a picture, Ctrl+click or Shift+click for "
                  "more, Ctrl+A for all of a grid."));
        return;
    }
    startRecovery(RecoveryChoice::only(videos, photos));
}

void MainWindow::openPhoto(int row, int column)
{
    // A blank cell gives a number out of range and opens nothing.
    const int n = cell_file_number(ui->tableWidget_3, row, column);
    if (n < 0 || std::uint32_t(n) >= photo_num)
        return;
    QString problem;
    // photo_bytes sets problem when it cannot deliver the photo; the viewer gets both.
    const QByteArray bytes = photo_bytes(n, &problem);
    // The viewer has no parent and stands as its own window; newScan closes any still open.
    auto *viewer = new PhotoViewer(tr("Photo %1").arg(n), bytes, problem);
    viewer->show();
}

void MainWindow::newScan()
{
    // Nothing is cleared while a scan or a recovery still runs.
    if ((m_scanThread && m_scanThread->isRunning()) || (m_recoveryThread && m_recoveryThread->isRunning()))
        return;
    // Photo facts still on their way belong to the old results and are ignored from now on.
    ++m_factsGeneration;
    // The previews play this scan's plans and work files, which go now.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (qobject_cast<Recovery *>(window) || qobject_cast<PhotoViewer *>(window))
            window->close();
    // The previews are closed first because they use the work files cleared here.
    clear_folder(temp_dir);
    copyFfmpeg();

    for (QTableWidget *grid : {ui->tableWidget_2, ui->tableWidget_3}) {
        grid->clearSelection();
        grid->clearContents();
        grid->setRowCount(0);
    }
    // The video grid's current cell starts over with the grid.
    video_row = video_col = 0;
    ui->label_video_info->setText(tr("Total found    video"));
    ui->label_photo_info->setText(tr("Total found  photo"));
    m_recoverSelected->hide();
    m_newScan->hide();

    // Cards may have come and gone while the results showed: the list is
    // read afresh, and the user picks the next source.
    disk_num = m_seams.enumerateDrives(disk_list);
    rebuildDriveList();
    // Every image loaded stays listed for the next scan.
    appendImageRows();
    // With no disk chosen, the scan button asks for one before scanning again.
    select_disk = -1;
    ui->stackedWidget->setCurrentIndex(0);
}
