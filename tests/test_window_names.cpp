// The names and times a FAT32 card remembers, in the window: each cell's
// caption names its file and its tooltip gives the folder and the time; a
// sort by recording time moves the cells, each keeping its file; the
// recovery writes the files under their names when asked.
#include "app/main_window.h"
#include "app/named_cells.h"
#include "card_builder/named_cards.h"
#include "rebuild/video_plan.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "test_window_harness.h"

#include <QtTest>

// The slots run in order on one scan made in initTestCase. The sort test unticks its box again, so
// the recovery sees cells in number order.
class TestWindowNames : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    card::NamedCard m_card;
    WindowHarness m_harness;
    std::unique_ptr<MainWindow> m_window;

    template <class T> T *child(const char *name) { return m_window->findChild<T *>(QLatin1String(name)); }
    // The videos' grid. It has six columns, so cell n is at row n/6, column n%6.
    QTableWidget *videos() { return child<QTableWidget>("tableWidget_2"); }

    // The file of the card whose first cluster holds video n.
    const card::NamedFile *truth(int n) const
    {
        // Only a file whose first cluster was kept can match, and it must start where plan n's
        // first piece lies. Otherwise the result is null, and callers check for that.
        for (const card::NamedFile &f : m_card.files)
            if (f.head_kept && f.start == video_plans[std::size_t(n)].piece)
                return &f;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        const QString image = m_dir.filePath("card.img");
        m_card = card::fat32_named_card(image, m_dir.filePath("cache"), 0);
        // A non-empty skip text means the card could not be built here, so every test is skipped.
        if (!m_card.skip.isEmpty())
            QSKIP(qPrintable(m_card.skip));
        QVERIFY2(m_card.ok, qPrintable(m_card.error));
        // Set before the window exists, as the scan writes its work files there.
        temp_dir = m_dir.filePath("work/");
        m_window = std::make_unique<MainWindow>(nullptr, m_harness.seams());
        m_window->show();
        m_harness.openAnswer = image;
        // The load button selects its row, so the scan reads this image.
        child<QPushButton>("pushButton_load")->click();
        child<QPushButton>("pushButton_scan")->click();
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("label_scan_status")->text(), QStringLiteral("Scan finished"), 120000);
        // At least four videos, so sorting by recording time has cells to move.
        QVERIFY(video_total >= 4);
    }

    void cleanupTestCase() { m_window.reset(); }

    void cells_name_their_files()
    {
        for (int n = 0; n < int(video_total); ++n) {
            QTableWidgetItem *item = videos()->item(n / 6, n % 6);
            const card::NamedFile *f = truth(n);
            QVERIFY(item && f);
            QCOMPARE(item->data(FILE_NUMBER_ROLE).toInt(), n);
            // A deleted short name shows "_" for its lost first letter.
            const QString name = item->text().section(QStringLiteral(" · "), 1);
            // For a deleted file only the first letter may differ, so the rest of each name is
            // compared.
            QVERIFY2(name == f->name || (f->fate == card::Fate::Deleted && name.mid(1) == f->name.mid(1)),
                     qPrintable(item->text() + " for " + f->name));
            // The first 16 characters of the ISO time, with T made a space, give the date with
            // hours and minutes.
            QVERIFY2(item->toolTip().contains("Recorded: " + f->recorded.left(16).replace('T', ' ')), qPrintable(item->toolTip()));
            QVERIFY2(item->toolTip().contains(QStringLiteral("Folder: DCIM/")), qPrintable(item->toolTip()));
            // The deletion line appears only for deleted files.
            QCOMPARE(item->toolTip().contains(QStringLiteral("Deleted on the card")), f->fate == card::Fate::Deleted);
        }
    }

    void sort_by_recording_time_keeps_each_files_number()
    {
        child<QCheckBox>("check_sort_by_time")->setChecked(true);
        QString last;
        for (int k = 0; k < int(video_total); ++k) {
            // Cell k holds file n after the sort, read from the cell's number role.
            const int n = cell_file_number(videos(), k / 6, k % 6);
            QVERIFY(n >= 0 && truth(n));
            // ISO texts of equal width sort as their times do. The empty start is less than every
            // time.
            QVERIFY2(truth(n)->recorded >= last, qPrintable(truth(n)->recorded + " after " + last));
            last = truth(n)->recorded;
            QVERIFY(videos()->item(k / 6, k % 6)->text().startsWith(QString::number(n) + " · "));
        }
        child<QCheckBox>("check_sort_by_time")->setChecked(false);
        for (int k = 0; k < int(video_total); ++k)
            QCOMPARE(cell_file_number(videos(), k / 6, k % 6), k);
    }

    void recovery_under_own_names()
    {
        const QString folder = m_dir.filePath("out");
        QVERIFY(QDir().mkpath(folder));
        child<QCheckBox>("check_own_names")->setChecked(true);
        m_harness.folderAnswer = folder;
        child<QPushButton>("button_recover")->click();
        // Waits for the end notice, which starts with "Finished".
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.questions.isEmpty() && m_harness.questions.last().startsWith("Finished"),
                                 120000);
        const QDir out(folder + "/KorvoRecoverFile");
        for (int n = 0; n < int(video_total); ++n) {
            const card::NamedFile *f = truth(n);
            const QString name = videos()->item(n / 6, n % 6)->text().section(QStringLiteral(" · "), 1);
            QVERIFY2(out.exists(name), qPrintable(name + " in " + out.entryList().join(", ")));
            // Each file gets its recording time as its modification time.
            QCOMPARE(QFileInfo(out.filePath(name)).lastModified(), QDateTime::fromString(f->recorded, Qt::ISODate));
        }
    }
};

QTEST_MAIN(TestWindowNames)
#include "test_window_names.moc"
