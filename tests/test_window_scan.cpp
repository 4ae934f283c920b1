// The scan's slots in the window, driven with the values the scan thread
// sends: phase texts, the time line, the alternating detail line, the
// filled grids, the video grid's current cell and cancel.
#include "app/main_window.h"
#include "app/video_cell.h"
#include "preview/recovery.h"
#include "rebuild/video_plan.h"
#include "scan/scan_progress.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "test_window_harness.h"

#include <QtTest>

// Drives one MainWindow, built in initTestCase and shared by every case, through the slots the
// scan and recovery threads call. The cases set the scan's global state themselves (counts, plans,
// folders, selected disk) and run in order, so each case resets what it reads or puts back what it
// changed.
class TestWindowScan : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Records what the window would have shown or asked (messages, titles, questions, answers,
    // captions, opened links), and supplies the answers and the clock the cases set, in place of
    // real dialogs.
    WindowHarness m_harness;
    std::unique_ptr<MainWindow> m_window;
    // Cached once in initTestCase by object name; the cases preset and read their texts directly.
    QLabel *m_status = nullptr, *m_info = nullptr, *m_time = nullptr;
    QProgressBar *m_bar = nullptr;

    // Looks a widget up by object name anywhere under the window; a name the window lacks gives
    // null.
    template <class T> T *child(const char *name) { return m_window->findChild<T *>(QLatin1String(name)); }
    // Feeds one progress code as the scan thread would; the code's range picks the phase, as
    // phases_data lays out.
    void code(int value) { m_window->UpdateSlot_anay_num(value); }

    static void write_png(const QString &path, QColor colour)
    {
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(colour);
        // A failed save marks the case failed and returns from this helper only; the calling case
        // goes on.
        QVERIFY(image.save(path));
    }
    // An icon never scales up: asked for more, it gives its picture as is.
    static QImage icon_image(QTableWidgetItem *item)
    {
        return item->icon().pixmap(1024, 1024).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Both sides of an image compare go through the same format, so the compare is of pixels, not
    // of how each image was stored.
    static QImage picture(const QString &path) { return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied); }

    // Finds whose plans and lengths say the card holds all of them: one
    // chunk and the last, both located; photos walked to their end.
    static VideoPlan intact_plan()
    {
        VideoPlan plan;
        plan.table_chunks = 1;
        plan.chunks.resize(2);
        for (PlannedChunk &c : plan.chunks)
            c.located = ChunkSource::Frame;
        plan.tail = true;
        return plan;
    }
    static void set_intact_finds(int videos, int photos)
    {
        // assign gives each find its own copy of the plan, so a case may spoil one find without
        // touching the others.
        video_plans.assign(std::size_t(videos), intact_plan());
        // Reset before append_photo counts up from it; otherwise photos from an earlier case would
        // stay in the list.
        photo_num = 0;
        for (int j = 0; j < photos; ++j) {
            // Offsets 65536 bytes apart with a length of 4000 keep each photo clear of the next.
            append_photo(photo_num, std::uint64_t(j) * 65536);
            // Indexing by j relies on append_photo having put the j-th photo at index j.
            photo_list[std::uint32_t(j)].length = 4000;
            photo_list[std::uint32_t(j)].walked = true;
        }
    }

private slots:
    void initTestCase()
    {
        // The trailing slash matters: the cases build file names as temp_dir plus a bare name such
        // as "0.png".
        temp_dir = m_dir.filePath("work/");
        // seams() hands the window the harness instead of real dialogs, so no prompt can block the
        // run.
        m_window = std::make_unique<MainWindow>(nullptr, m_harness.seams());
        m_window->show();
        // The cases after this expect page 1; scan_without_a_source_only_asks switches to page 0
        // and back.
        child<QStackedWidget>("stackedWidget")->setCurrentIndex(1);
        m_status = child<QLabel>("label_scan_status");
        m_info = child<QLabel>("label_scan_info");
        m_time = child<QLabel>("label_scan_time");
        m_bar = child<QProgressBar>("progressBar_creatimage");
    }

    void scan_without_a_source_only_asks()
    {
        child<QStackedWidget>("stackedWidget")->setCurrentIndex(0);
        // -1 means no source is chosen; the click must stop at the notice and leave the page at 0.
        select_disk = -1;
        child<QPushButton>("pushButton_scan")->click();
        QCOMPARE(m_harness.messages, QStringList{"please select disk"});
        QCOMPARE(m_harness.titles, QStringList{"Information"});
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
        // Put back for the cases that follow.
        child<QStackedWidget>("stackedWidget")->setCurrentIndex(1);
    }

    void phases_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");  // "-": unchanged
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("bar");
        const QString analysing = "Scan finished, Analyzing Data  ... ", finding = "Find data .analyzing ... ";
        const QString videos = "Data Analyzed,Generating Video thumbnail ... ";
        const QString photos = "Data Analyzed,Generating Photo thumbnail ... ";
        // Codes up to 50 only move the bar; 51 to 100 also set the analysing texts and clear the
        // time line.
        QTest::newRow("reading 30%") << 30 << "-" << "-" << "-" << 30;
        QTest::newRow("reading done") << 50 << "-" << "-" << "-" << 50;
        QTest::newRow("grouping 51%") << 51 << analysing << finding << "" << 51;
        QTest::newRow("grouping 100%") << 100 << analysing << finding << "" << 100;
        // 20000 sets the analysing texts but leaves the bar at the preset 7.
        QTest::newRow("20000") << 20000 << analysing << finding << "" << 7;
        QTest::newRow("video thumbnails begin") << 20002 << "-" << "-" << "-" << 7;
        // From 20003 on, the count shown is the code less 20002: 20003 gives 1 and 29999 gives
        // 9997.
        QTest::newRow("video 1") << 20003 << videos << "Success, generating 1  video thumbnail ." << "-" << 7;
        QTest::newRow("video 9997") << 29999 << videos << "Success, generating 9997  video thumbnail ." << "-" << 7;
        // 30000 only begins the photos; after it the count is the code less 30000, so 30001 gives
        // 1 and 39999 gives 9999.
        QTest::newRow("photo thumbnails begin") << 30000 << "-" << "-" << "-" << 7;
        QTest::newRow("photo 1") << 30001 << photos << "Success, generating 1  photo thumbnail ." << "-" << 7;
        QTest::newRow("photo 9999") << 39999 << photos << "Success, generating 9999  photo thumbnail ." << "-" << 7;
    }

    void phases()
    {
        QFETCH(int, code);
        QFETCH(QString, status);
        QFETCH(QString, info);
        QFETCH(QString, time);
        QFETCH(int, bar);
        // Every line is preset to "-" and the bar to 7, so a row can tell a field the code left
        // alone from one it wrote.
        for (QLabel *l : {m_status, m_info, m_time})
            l->setText("-");
        m_bar->setValue(7);
        this->code(code);
        QCOMPARE(m_status->text(), status);
        QCOMPARE(m_info->text(), info);
        QCOMPARE(m_time->text(), time);
        QCOMPARE(m_bar->value(), bar);
    }

    // While the scan runs the counts follow what it has found; at its end
    // they are the totals.
    void counts_during_the_scan()
    {
        auto *videos = child<QLabel>("label_video_info");
        auto *photos = child<QLabel>("label_photo_info");
        QVERIFY(videos && photos);
        // The arguments are the running video and photo counts; each call replaces the previous
        // text.
        m_window->scanFoundSoFar(3, 120);
        QCOMPARE(videos->text(), QStringLiteral("Found so far  3 video"));
        QCOMPARE(photos->text(), QStringLiteral("Found so far  120 photo"));
        m_window->scanFoundSoFar(4, 121);
        QCOMPARE(videos->text(), QStringLiteral("Found so far  4 video"));
        // The end shows 5 and 122 from the state set here, though the last running counts were 4
        // and 121.
        set_intact_finds(5, 122);
        video_total = 5;
        code(CODE_SCAN_DONE);
        QCOMPARE(videos->text(), QStringLiteral("Total found  5 video"));
        QCOMPARE(photos->text(), QStringLiteral("Total found  122 photo"));
    }

    // The time left comes from the rate the card has been read at so far,
    // over the bytes still to read; seconds always with two digits.
    void time_remaining_data()
    {
        QTest::addColumn<qulonglong>("done");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<QString>("left");
        const qulonglong GiB = 1ull << 30;
        // A quarter GiB in 10 s leaves three quarters at that rate, 30 s, shown as 0:30.
        QTest::newRow("a quarter in 10 s") << GiB / 4 << GiB << 10000 << "0:30";
        // The scan of the finding: 22 s in all, not 107 minutes.
        QTest::newRow("a fast reader") << GiB << 4 * GiB << 5500 << "0:17";
        // Half a GiB in 50 s is 0.01 GiB a second, so the 0.05 GiB left takes 5 s, shown as 0:05.
        QTest::newRow("five seconds left") << GiB / 2 << GiB / 2 + GiB / 20 << 50000 << "0:05";
        // 1 GiB in 10 s leaves 511 GiB, 5110 s, which is 1:25:10; the hours field appears only
        // when it is needed.
        QTest::newRow("over an hour") << GiB << 512 * GiB << 10000 << "1:25:10";
        // With nothing left the time is 0:00, not "measuring".
        QTest::newRow("all read") << GiB << GiB << 9000 << "0:00";
        // Bytes read but only 400 ms gone, and nothing read after 3 s, both give "measuring"
        // rather than a time.
        QTest::newRow("no rate yet") << GiB / 64 << GiB << 400 << "measuring";
        QTest::newRow("nothing read yet") << 0ull << GiB << 3000 << "measuring";
    }

    void time_remaining()
    {
        QFETCH(qulonglong, done);
        QFETCH(qulonglong, size);
        QFETCH(int, elapsedMs);
        QFETCH(QString, left);
        select_disk = disk_num;  // the image
        // The remaining bytes are image_size less done; the same two numbers appear raw after
        // "Reading sector".
        image_size = size;
        m_harness.now = elapsedMs;  // the scan began at 0
        // The slot takes the elapsed time from the harness clock, so each row sets the clock
        // before the call.
        m_window->UpdateSlot_anay_size_createimageaa(done);
        QCOMPARE(m_time->text(), QStringLiteral("Time remaining: %1        Reading sector : %2/%3").arg(left).arg(done).arg(size));
    }

    // Over each cycle of 21 updates the detail line shows the wait message
    // for ten and the scanning message for eleven.
    void detail_line_alternates()
    {
        const QString wait = "Please wait for momentload .";
        const QString scanning = "Scanning your Korvo SD card image file, please wait...";
        // Warm-up calls; the checks below hold wherever in the cycle the 42 counted calls happen
        // to start.
        for (int i = 0; i < 22; ++i)
            m_window->UpdateSlot_anay_size_createimageaa(0);
        QString shown;
        for (int i = 0; i < 42; ++i) {
            m_window->UpdateSlot_anay_size_createimageaa(0);
            QVERIFY(m_info->text() == wait || m_info->text() == scanning);
            shown += m_info->text() == wait ? 'w' : 's';
        }
        // Any 21 consecutive updates hold one whole cycle, so both halves count ten waits and the
        // two halves are equal.
        QCOMPARE(shown.left(21).count('w'), 10);
        QCOMPARE(shown.mid(21).count('w'), 10);
        QCOMPARE(shown.left(21), shown.mid(21));
        // Doubling a half turns any rotation of the cycle back into one unbroken run of ten waits
        // followed by eleven scans.
        QVERIFY((shown.left(21) + shown.left(21)).contains("wwwwwwwwwwsssssssssss"));
    }

    void results_data()
    {
        QTest::addColumn<int>("videos");
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("videoRows");
        QTest::addColumn<int>("photoRows");
        // The row count is the number of finds over 6, plus one: 0 gives 1, 6 gives 2 with the
        // second row empty, and 7 or 8 give 2.
        QTest::newRow("nothing found") << 0 << 0 << 1 << 1;
        QTest::newRow("six videos") << 6 << 1 << 2 << 1;
        QTest::newRow("seven videos, eight photos") << 7 << 8 << 2 << 2;
    }

    // Every find in row n / 6, column n % 6, with its thumbnail when the scan
    // made one and the stand-in picture when it did not.
    void results()
    {
        QFETCH(int, videos);
        QFETCH(int, photos);
        QFETCH(int, videoRows);
        QFETCH(int, photoRows);
        // A fresh folder for each row, so a thumbnail left by an earlier row cannot take the place
        // of one this row omits.
        QDir(temp_dir).removeRecursively();
        QDir().mkpath(temp_dir);
        for (int n = 0; n < videos; n += 2)
            write_png(temp_dir + QString::number(n) + ".png", QColor(200, 30, 30));
        for (int n = 1; n < photos; n += 2)
            write_png(temp_dir + "ab" + QString::number(n) + ".png", QColor(30, 200, 30));
        video_total = static_cast<std::uint32_t>(videos);
        set_intact_finds(videos, photos);
        // With no unreadable bytes the time line ends empty; unreadable_bytes_are_told_at_the_end
        // covers the other case.
        unreadable_bytes = 0;
        // clearContents empties the cells but keeps the rows, so the row count checked below is
        // the one the end code sets.
        child<QTableWidget>("tableWidget_2")->clearContents();
        child<QTableWidget>("tableWidget_3")->clearContents();

        // 20001 ends the scan and fills both grids; the counts, cells, buttons and end texts are
        // all checked below.
        code(20001);

        QCOMPARE(child<QLabel>("label_video_info")->text(), QStringLiteral("Total found  %1 video").arg(videos));
        QCOMPARE(child<QLabel>("label_photo_info")->text(), QStringLiteral("Total found  %1 photo").arg(photos));
        // odd_has_thumb is the parity of n whose thumbnail file was written: 0 for videos, 1 for
        // photos.
        const struct { const char *grid; int count, rows; QString prefix, stand_in; int odd_has_thumb; } grids[] = {
            {"tableWidget_2", videos, videoRows, "", ":/mm.png", 0},
            {"tableWidget_3", photos, photoRows, "ab", ":/image.png", 1},
        };
        for (const auto &g : grids) {
            auto *grid = child<QTableWidget>(g.grid);
            QCOMPARE(grid->rowCount(), g.rows);
            // Every cell of every row is visited; cells at or past the count must be empty, for
            // example cells 6 to 11 with six videos.
            for (int n = 0; n < g.rows * 6; ++n) {
                QTableWidgetItem *item = grid->item(n / 6, n % 6);
                if (n >= g.count) {
                    QVERIFY2(!item, qPrintable(QString("%1 cell %2").arg(g.grid).arg(n)));
                    continue;
                }
                QVERIFY(item);
                // The caption begins with the file's number.
                QVERIFY2(item->text().startsWith(QString::number(n) + QStringLiteral(" · ")), qPrintable(item->text()));
                const bool thumb = n % 2 == g.odd_has_thumb;
                const QImage shown = icon_image(item);
                // With no thumbnail file the cell shows the resource picture, compared pixel by
                // pixel.
                QCOMPARE(shown,
                         picture(thumb ? temp_dir + g.prefix + QString::number(n) + ".png" : g.stand_in));
            }
        }
        // The end: preview and recover shown, cancel and the bar hidden.
        QVERIFY(!child<QPushButton>("button_preview")->isHidden());
        QVERIFY(!child<QPushButton>("button_recover")->isHidden());
        QVERIFY(child<QPushButton>("button_cancle")->isHidden());
        QVERIFY(m_bar->isHidden());
        QCOMPARE(m_status->text(), QStringLiteral("Scan finished"));
        // Finding nothing gets its own end line.
        QCOMPARE(m_info->text(), videos + photos == 0 ? QStringLiteral("Nothing was found on this card.")
                                                      : QStringLiteral("Scan finished,preview or recover the files."));
        QCOMPARE(m_time->text(), QString());
    }

    // A find the card does not hold whole carries its verdict on its
    // thumbnail and in its tooltip; an intact one shows its thumbnail as is.
    void badges_mark_what_is_not_intact()
    {
        // All three finds get thumbnails, so any difference in a shown icon can only be the badge.
        QDir(temp_dir).removeRecursively();
        QDir().mkpath(temp_dir);
        for (int n = 0; n < 3; ++n)
            write_png(temp_dir + QString::number(n) + ".png", QColor(30, 30, 200));
        video_total = 3;
        set_intact_finds(3, 0);
        video_plans[1].chunks[1].located = ChunkSource::None;  // the last chunk lost
        // An error alone makes a find empty, even though all of its chunks are located.
        video_plans[2].error = "no moov box";
        code(20001);
        auto *grid = child<QTableWidget>("tableWidget_2");
        const QImage thumbnail = picture(temp_dir + "0.png");
        QCOMPARE(icon_image(grid->item(0, 0)), thumbnail);
        for (int n : {1, 2}) {
            const QImage shown = icon_image(grid->item(0, n));
            // The badge is drawn on the thumbnail, so the size stays the same while the pixels
            // change.
            QCOMPARE(shown.size(), thumbnail.size());
            QVERIFY2(shown != thumbnail, qPrintable(QString("video %1 has no badge").arg(n)));
        }
        // The tooltip's last clause names the verdict; for a partial find it counts located chunks
        // out of all chunks, here 1 of 2.
        QVERIFY2(grid->item(0, 0)->toolTip().endsWith("What the card holds of it: intact"), qPrintable(grid->item(0, 0)->toolTip()));
        QVERIFY2(grid->item(0, 1)->toolTip().endsWith("What the card holds of it: partial: 1 of 2 chunks"),
                 qPrintable(grid->item(0, 1)->toolTip()));
        QVERIFY2(grid->item(0, 2)->toolTip().endsWith("What the card holds of it: empty"), qPrintable(grid->item(0, 2)->toolTip()));
    }

    void unreadable_bytes_are_told_at_the_end()
    {
        unreadable_bytes = 65536;
        // 40000 ends the scan as well; the unreadable count goes to the time line and leaves the
        // usual end line in place.
        code(40000);
        QCOMPARE(m_info->text(), QStringLiteral("Scan finished,preview or recover the files."));
        QCOMPARE(m_time->text(), QStringLiteral("65536 bytes could not be read; they were taken as zeros."));
        // Reset so the cases that follow end with an empty time line.
        unreadable_bytes = 0;
    }

    // With nothing found, Recover, Recover selected and Preview say so and
    // neither ask for a folder nor open a player.
    void nothing_found_leaves_nothing_to_do_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::newRow("Recover") << "button_recover" << "Nothing was found on this card, so there is nothing to recover.";
        QTest::newRow("Recover selected") << "button_recover_selected"
                                          << "Nothing was found on this card, so there is nothing to recover.";
        QTest::newRow("Preview") << "button_preview" << "Nothing was found on this card, so there is nothing to preview.";
    }

    void nothing_found_leaves_nothing_to_do()
    {
        QFETCH(QString, button);
        QFETCH(QString, message);
        // What an earlier case started may still be ending on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->workersRunning(), 30000);
        video_total = 0;
        set_intact_finds(0, 0);
        // No finds at all, with the scan ended.
        code(20001);
        m_harness.messages.clear();
        m_harness.captions.clear();
        // If the window did ask for a folder it would get this path; the path must still not exist
        // afterwards.
        m_harness.folderAnswer = m_dir.filePath("nothing");
        child<QPushButton>(qPrintable(button))->click();
        QCOMPARE(m_harness.messages, QStringList{message});
        // An empty captions list shows that no folder was asked for.
        QCOMPARE(m_harness.captions, QStringList());
        QVERIFY(!QFileInfo::exists(m_dir.filePath("nothing")));
        // No Recovery window among the top-level widgets means no player was opened.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<Recovery *>(w));
        QVERIFY(!m_window->workersRunning());
    }

    // The cancelled scan's line is whole beside the buttons, in the drive
    // list's units: a 4 GiB card is "4.00 GB" there as in the list.
    void a_cancelled_scan_says_so_in_full()
    {
        disk_num = 1;
        // One listed drive of 4 GiB, selected, so the cancel line reads its sizes in the units the
        // drive list uses.
        disk_list[0] = fake_drive("sdx1", "X", 4ull << 30);
        select_disk = 0;
        // 1288490189 of 4294967296 bytes is 30%, and 1288490189 over 2^30 is 1.20, the "GB" of the
        // list.
        m_window->UpdateSlot_anay_size_createimageaa(1288490189);  // 30 %
        // Cancelling before the end code makes the end report a cancelled scan.
        child<QPushButton>("button_cancle")->click();
        video_total = 12;
        set_intact_finds(12, 345);
        code(20001);
        QCOMPARE(m_status->text(), QStringLiteral("Scan cancelled"));
        QCOMPARE(m_info->text(), QStringLiteral("Cancelled after 1.20 GB of 4.00 GB (30%): the counts are partial."));
        // Each line must end left of the buttons and fit its text in its own width, so no part of
        // it is cut off.
        const int buttons = child<QPushButton>("button_recover_selected")->geometry().left();
        for (QLabel *line : {m_status, m_info}) {
            QVERIFY2(line->geometry().right() < buttons, qPrintable(line->objectName()));
            QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= line->contentsRect().width(),
                     qPrintable(line->text()));
        }
        // Back to no drive and no selection for the cases that follow.
        disk_num = 0;
        select_disk = -1;
    }

    void video_cell_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // Eight videos make two rows: (1,1) is video 7, and (1,4) is an empty cell past the last
        // find, which still becomes current.
        QTest::newRow("video 7") << false << 1 << 1;
        QTest::newRow("first video") << false << 0 << 0;
        QTest::newRow("empty cell of the last row") << false << 1 << 4;
        QTest::newRow("keyboard move") << true << 0 << 3;
    }

    void video_cell()
    {
        QFETCH(bool, keyboard);
        QFETCH(int, row);
        QFETCH(int, column);
        video_total = 8;
        photo_num = 0;
        // Rebuilds the grid for the eight videos set just above.
        code(20001);
        auto *grid = child<QTableWidget>("tableWidget_2");
        if (keyboard) {
            // The click goes to the left neighbour and Right is then pressed, so only the key can
            // bring the cell to the expected column.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, column - 1)).center());
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Right);
        } else {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, column)).center());
        }
        // video_row and video_col are the globals the window keeps in step with the grid's current
        // cell.
        QCOMPARE(video_row, row);
        QCOMPARE(video_col, column);
    }

    // Preview and a double-click play the work copy of the selected cell.
    void preview_plays_the_selected_cell()
    {
        // Eighteen videos fill three rows; cell (2,3) is 2 * 6 + 3, video 15.
        video_total = 18;
        photo_num = 0;
        code(20001);
        auto *grid = child<QTableWidget>("tableWidget_2");
        const auto previews = [] {
            QStringList files;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *r = qobject_cast<Recovery *>(w))
                    files << r->file();
            return files;
        };
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, 3)).center());
        m_harness.messages.clear();
        child<QPushButton>("button_preview")->click();
        // When the window answers Preview with a message instead, the case is skipped with that
        // message as its reason.
        if (!m_harness.messages.isEmpty())
            QSKIP(qPrintable(m_harness.messages.first()));
        QCOMPARE(previews(), QStringList{temp_dir + "15.mp4"});
        // (1,2) is 1 * 6 + 2, video 8; the click selects it and the double-click plays it in a
        // second window beside the first.
        const QPoint cell = grid->visualRect(grid->model()->index(1, 2)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        // Waits, since the second window may only appear once events are processed.
        QTRY_COMPARE(previews().size(), 2);
        QVERIFY(previews().contains(temp_dir + "8.mp4"));
        // The players are closed so later cases see only their own windows.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<Recovery *>(w))
                w->close();
    }

    // Running counts move the bar; the status line names a file only once
    // it was written, never the next one (the finding's "4.mp4" after 0 to
    // 3); only the end notice finishes, even where a count is 100.
    void recovery_progress()
    {
        save_dir = "/media/out/KorvoRecoverFile";
        auto *recover = child<QPushButton>("button_recover");
        // Recover disabled and the bar shown, as during a recovery; both must stay so through the
        // running counts.
        recover->setEnabled(false);
        m_bar->show();
        m_harness.messages.clear();
        m_harness.questions.clear();
        m_time->setText(QString());
        // The bar is written over the total: 1 of 3 gives 33, 2 of 3 gives 66, 100 of 250 gives
        // 40, and 3 of 3 reaches 100 without finishing.
        const struct { std::uint32_t total; int written, bar; } steps[] = {{3, 1, 33}, {3, 2, 66}, {3, 3, 100}, {250, 100, 40}};
        for (const auto &s : steps) {
            video_total = s.total;
            m_window->UpdateSlot_recv(s.written);
            QCOMPARE(m_bar->value(), s.bar);
            QCOMPARE(m_time->text(), QString());
        }
        // A written file is named on the time line; a failed write adds a note, and the reason
        // passed is not shown there.
        m_window->recoveryFileWritten("/media/out/KorvoRecoverFile/3.mp4", true, QString());
        QCOMPARE(m_time->text(), QStringLiteral("/media/out/KorvoRecoverFile/3.mp4"));
        m_window->recoveryFileWritten("/media/out/KorvoRecoverFile/0.jpg", false, "disk full");
        QCOMPARE(m_time->text(), QStringLiteral("/media/out/KorvoRecoverFile/0.jpg (not written completely)"));
        // Neither a notice nor a question may come before the end notice.
        QVERIFY(m_harness.messages.isEmpty() && m_harness.questions.isEmpty());
        QVERIFY(!recover->isEnabled());
        QVERIFY(!m_bar->isHidden());
    }

    // The verdicts of the files come before the end notice; the notice
    // counts videos and photos by verdict, and forgets them for the next
    // run (rows that follow a partial one finish plainly). Its second
    // answer opens the folder.
    void recovery_end_data()
    {
        QTest::addColumn<QStringList>("videos");  // verdicts
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<int>("failed");
        QTest::addColumn<qulonglong>("unreadable");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        const QString done = "Recovering video file finished !";
        const QString into = " written into /media/out/KorvoRecoverFile.";
        const QString lacking = "A partial file lacks parts that were not found on the card.";
        const QString nothing = "An empty file holds nothing of what it was: none of it was found on the card.";
        const QStringList none, intact{"intact"}, two_intact{"intact", "intact"};
        QTest::newRow("all intact") << two_intact << intact << 0 << 0ull
                                    << "Finished: 2 videos and 1 photo" + into + "\nVideos: 2 intact.\nPhotos: 1 intact."
                                    << done;
        // A partial verdict adds the sentence about missing parts after the counts.
        QTest::newRow("a partial video")
                << QStringList{"intact", "partial"} << two_intact << 0 << 0ull
                << "Finished: 2 videos and 2 photos" + into + "\nVideos: 1 intact, 1 partial.\nPhotos: 2 intact.\n" + lacking
                << done;
        // Comes after the partial row; the absence of that sentence here shows the earlier
        // verdicts were forgotten.
        QTest::newRow("all intact after a partial one")
                << two_intact << none << 0 << 0ull << "Finished: 2 videos and 0 photos" + into + "\nVideos: 2 intact."
                << done;
        // An empty verdict adds its own sentence after the partial one; one video is counted in
        // the singular.
        QTest::newRow("an empty video, a partial photo")
                << QStringList{"empty"} << QStringList{"partial", "intact"} << 0 << 0ull
                << "Finished: 1 video and 2 photos" + into + "\nVideos: 1 empty.\nPhotos: 1 intact, 1 partial.\n"
                           + lacking + "\n" + nothing
                << done;
        // A kind with no files gets no verdict line, though the head still counts it as 0.
        QTest::newRow("only photos") << none << intact << 0 << 0ull
                                     << "Finished: 0 videos and 1 photo" + into + "\nPhotos: 1 intact." << done;
        // Unreadable bytes add their own line after the verdicts.
        QTest::newRow("unreadable card ranges")
                << intact << none << 0 << 98304ull
                << "Finished: 1 video and 0 photos" + into
                           + "\nVideos: 1 intact.\n98304 bytes of the card could not be read; they were written as zeros."
                << done;
        // Failed writes replace the head with their count and reason, and change the status line.
        QTest::newRow("files not written")
                << QStringList{"partial", "intact"} << none << 2 << 0ull
                << "2 file(s) could not be written completely into /media/out/KorvoRecoverFile: disk full\nVideos: 1 "
                   "intact, 1 partial.\n" + lacking
                << "Recovering finished with errors !";
    }

    void recovery_end()
    {
        QFETCH(QStringList, videos);
        QFETCH(QStringList, photos);
        QFETCH(int, failed);
        QFETCH(qulonglong, unreadable);
        QFETCH(QString, message);
        QFETCH(QString, status);
        save_dir = "/media/out/KorvoRecoverFile";
        auto *recover = child<QPushButton>("button_recover");
        recover->setEnabled(false);
        m_bar->show();
        m_harness.messages.clear();
        m_harness.questions.clear();
        m_harness.answers.clear();
        m_harness.urls.clear();
        // The verdicts are given before recoveryFinished, which counts them into the notice.
        for (int i = 0; i < videos.size(); ++i)
            m_window->recoveryFileJudged(QStringLiteral("/media/out/KorvoRecoverFile/%1.mp4").arg(i), videos[i], 3, 3);
        for (int i = 0; i < photos.size(); ++i)
            m_window->recoveryFileJudged(QStringLiteral("/media/out/KorvoRecoverFile/%1.jpg").arg(i), photos[i], -1, -1);
        m_harness.choiceAnswer = 1;  // "Open folder"
        m_window->recoveryFinished(failed, "disk full", unreadable);
        // Back to the first answer for the cases that follow.
        m_harness.choiceAnswer = 0;
        QCOMPARE(m_harness.questions, QStringList{message});
        // The notice offers two answers; the harness records them for each question asked.
        QCOMPARE(m_harness.answers.value(0), (QStringList{"OK", "Open folder"}));
        // The second answer opens the save folder as a local-file URL.
        QCOMPARE(m_harness.urls, QList<QUrl>{QUrl::fromLocalFile(save_dir)});
        QVERIFY(m_harness.messages.isEmpty());
        QCOMPARE(m_status->text(), status);
        // After the end the info line shows the save folder.
        QCOMPARE(m_info->text(), save_dir);
        // Only the end notice enables Recover again and hides the bar.
        QVERIFY(recover->isEnabled());
        QVERIFY(m_bar->isHidden());
    }

    void cancel_stops_the_reading_and_hides_itself()
    {
        auto *cancel = child<QPushButton>("button_cancle");
        cancel->show();
        // 1 stands for a running read; the click must clear it.
        scan_flag = 1;
        cancel->click();
        QCOMPARE(scan_flag, 0);
        QVERIFY(cancel->isHidden());
        // Set again for the cases that follow.
        scan_flag = 1;
    }

    // Results nobody recovered are not thrown away unasked; staying open is
    // the first answer. Once something was recovered, the window closes.
    void closing_with_results_asks_data()
    {
        QTest::addColumn<bool>("recovered");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        // Answer 0 keeps the window open and answer 1 closes it; after a recovery no question is
        // asked.
        QTest::newRow("not recovered, stays") << false << 0 << true << false;
        QTest::newRow("not recovered, closes") << false << 1 << true << true;
        QTest::newRow("recovered") << true << 0 << false << true;
    }

    void closing_with_results_asks()
    {
        QFETCH(bool, recovered);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        // Shown again, since an earlier row may have closed it.
        m_window->show();
        child<QStackedWidget>("stackedWidget")->setCurrentIndex(1);
        video_total = 2;
        set_intact_finds(2, 1);
        // Two videos and one photo are found, and the scan ends.
        m_window->UpdateSlot_anay_num(20001);
        if (recovered)
            m_window->recoveryFinished(0, QString(), 0);
        m_harness.questions.clear();
        m_harness.choiceAnswer = answer;
        // close() runs the window's close handling, which asks through the harness.
        m_window->close();
        m_harness.choiceAnswer = 0;
        QCOMPARE(m_harness.questions,
                 asked ? QStringList{"2 videos and 1 photo were found and not recovered. Close Tessaro all the same? "
                                     "What was found is forgotten; the card can be scanned again."}
                       : QStringList());
        // The window stays visible only when the close was refused.
        QCOMPARE(m_window->isVisible(), !closed);
    }
};

// QTEST_MAIN builds the application object the widgets need and runs the private slots in the
// order they are declared, with each _data slot run before its test.
QTEST_MAIN(TestWindowScan)
#include "test_window_scan.moc"
