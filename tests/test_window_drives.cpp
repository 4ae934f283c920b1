// The drive list and device events: which events rebuild the list, what a
// rebuild does to the image rows and the selection, the selection handler,
// and one real kernel event through the libudev monitor.
#include "app/main_window.h"
#include "drives/device_monitor.h"
#include "image/image_checks.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "test_window_harness.h"

#include <QProcess>
#include <QtTest>
#include <unistd.h>

// Builds one MainWindow whose drive list comes from the harness, then fires device events at it
// and checks the table rows, the header, and the globals select_disk, disk_num, source_path and
// source_size. A slot changes m_harness.drives and calls deviceEvent directly, so it decides both
// what the drives are and whether a rebuild happens. init returns to page 0, rebuilds with E and
// F, and sets select_disk to -1, so each slot starts with two drive rows and no stored choice. An
// image row is added by setting the harness's open-dialog answer and invoking the load slot.
class TestWindowDrives : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    WindowHarness m_harness;
    std::unique_ptr<MainWindow> m_window;
    QTableWidget *m_list = nullptr;
    QStackedWidget *m_pages = nullptr;

    // Sizes of 1, 2 and 4 GiB give each drive its own display text.
    const DiskInfo E = fake_drive("sde1", "E", 1ull << 30);
    const DiskInfo F = fake_drive("sdf1", "F", 2ull << 30);
    const DiskInfo G = fake_drive("sdg1", "G", 4ull << 30);

    QString m_image;

    void rebuild_with(const std::vector<DiskInfo> &drives)
    {
        m_harness.drives = drives;
        // An add of a disk is an event that rebuilds, per events_data, so this reads the harness
        // list anew.
        m_window->deviceEvent("add", "disk");
    }
    void load_image_row()
    {
        m_harness.openAnswer = m_image;
        // Invoked by slot name. If the name changes, the call does nothing, and later checks fail
        // on the missing row.
        QMetaObject::invokeMethod(m_window.get(), "on_pushButton_load_clicked");
    }
    void click_row(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QRect cell = m_list->visualRect(m_list->model()->index(row, 0));
        // Clicks through the viewport, as a user would, so the selection handler runs.
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    QStringList row_texts() const
    {
        QStringList l;
        for (int i = 0; i < m_list->rowCount(); ++i)
            l << (m_list->item(i, 0) ? m_list->item(i, 0)->text() : QString());
        return l;
    }

private slots:
    void initTestCase()
    {
        temp_dir = m_dir.filePath("work/");
        m_image = m_dir.filePath("card.img");
        QFile f(m_image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A 1 MiB file to load as an image row.
        QVERIFY(f.resize(1 << 20));
        f.close();
        m_harness.drives = {E, F};
        m_window = std::make_unique<MainWindow>(nullptr, m_harness.seams());
        m_window->show();
        m_list = m_window->findChild<QTableWidget *>("tableWidget");
        m_pages = m_window->findChild<QStackedWidget *>("stackedWidget");
    }

    void init()
    {
        m_pages->setCurrentIndex(0);
        rebuild_with({E, F});
        // Set after the rebuild, so each slot sees only the choice its own clicks store.
        select_disk = -1;
    }

    void events_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("devtype");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("line");  // empty: the event changes nothing
        const QString arrived = "USB_Arrived and The USBDisk is: ";
        QTest::newRow("disk added") << "add" << "disk" << 0 << arrived;
        QTest::newRow("partition added") << "add" << "partition" << 0 << arrived;
        QTest::newRow("disk removed") << "remove" << "disk" << 0 << "USB_Removed";
        QTest::newRow("partition removed") << "remove" << "partition" << 0 << "USB_Removed";
        // Change and bind events leave the list as it is. So do adds and removes while page 1, the
        // results, is shown.
        QTest::newRow("media changed") << "change" << "disk" << 0 << "";
        QTest::newRow("partition changed") << "change" << "partition" << 0 << "";
        QTest::newRow("bound to a driver") << "bind" << "disk" << 0 << "";
        QTest::newRow("added while results show") << "add" << "disk" << 1 << "";
        QTest::newRow("removed while results show") << "remove" << "partition" << 1 << "";
        QTest::newRow("changed while results show") << "change" << "disk" << 1 << "";
    }

    void events()
    {
        QFETCH(QString, action);
        QFETCH(QString, devtype);
        QFETCH(int, page);
        QFETCH(QString, line);
        load_image_row();
        const QStringList before = row_texts();
        // E, F and the loaded image.
        QCOMPARE(before.size(), 3);
        m_pages->setCurrentIndex(page);
        // G is put first, so a rebuild shows in the row order as well as the count.
        m_harness.drives = {G, E, F};
        const int enumerations = m_harness.enumerations;

        DebugLines debug;
        m_window->deviceEvent(action, devtype);

        if (line.isEmpty()) {
            QCOMPARE(debug.lines(), QStringList());
            QCOMPARE(m_harness.enumerations, enumerations);
            QCOMPARE(row_texts(), before);
            // Still 2 with three rows: disk_num counts drives and not the image row.
            QCOMPARE(disk_num, 2);
        } else {
            QCOMPARE(debug.lines(), QStringList{line});
            QCOMPARE(m_harness.enumerations, enumerations + 1);
            QCOMPARE(disk_num, 3);
            // All drives anew, the image row gone, each row with the disk icon.
            QCOMPARE(row_texts(), (QStringList{disk_display_text(G), disk_display_text(E), disk_display_text(F)}));
            for (int i = 0; i < 3; ++i)
                QVERIFY(!m_list->item(i, 0)->icon().isNull());
            QCOMPARE(m_list->horizontalHeaderItem(0)->text(), QStringLiteral("Please connect your Korvo SD card to computer ."));
        }
    }

    void no_drive_leaves_only_the_prompt()
    {
        rebuild_with({});
        QCOMPARE(m_list->rowCount(), 0);
        QCOMPARE(m_list->horizontalHeaderItem(0)->text(), QStringLiteral("Please connect your Korvo SD card to computer ."));
    }

    // E and F listed, F selected; F goes: the list shows only E with nothing
    // selected, and select_disk stays 1, which now names the image.
    void removal_keeps_the_selected_index()
    {
        click_row(1);
        QCOMPARE(select_disk, 1);
        image_path = m_image;
        // Set as a loaded image would set them, so select_disk 1 can be seen to resolve to the
        // image once F is gone.
        image_size = 1 << 20;
        m_harness.drives = {E};
        m_window->deviceEvent("remove", "partition");
        QCOMPARE(row_texts(), QStringList{disk_display_text(E)});
        QVERIFY(m_list->selectedItems().isEmpty());
        QCOMPARE(select_disk, 1);
        QCOMPARE(source_path(), m_image);
    }

    void selection_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("source");
        QTest::newRow("first drive") << 0 << "/dev/sde1";
        QTest::newRow("second drive") << 1 << "/dev/sdf1";
        QTest::newRow("image row") << 2 << "image";
    }

    void selection()
    {
        QFETCH(int, row);
        QFETCH(QString, source);
        load_image_row();
        click_row(row);
        QCOMPARE(select_disk, row);
        // Rows 0 and 1 give device paths; row 2 gives the loaded image's path.
        QCOMPARE(source_path(), source == "image" ? m_image : source);
    }

    // Keyboard moves select the new row before the current index follows:
    // the handler must still store the row now selected.
    void keyboard_selection_names_the_new_row()
    {
        click_row(0);
        m_list->setFocus();
        QTest::keyClick(m_list, Qt::Key_Down);
        QCOMPARE(m_list->selectedItems().value(0)->row(), 1);
        QCOMPARE(select_disk, 1);
    }

    void deselecting_keeps_the_choice()
    {
        click_row(1);
        // A Ctrl-click on the selected row clears the selection, but the handler keeps the stored
        // row.
        click_row(1, Qt::ControlModifier);
        QVERIFY(m_list->selectedItems().isEmpty());
        QCOMPARE(select_disk, 1);
    }

    // Each image row scans the file it names, and New scan lists every
    // image loaded, not only the last.
    void every_image_row_stays_and_names_its_own_file()
    {
        const QString second = m_dir.filePath("second.img");
        QFile f(second);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(2 << 20));
        f.close();
        load_image_row();
        m_harness.openAnswer = second;
        QMetaObject::invokeMethod(m_window.get(), "on_pushButton_load_clicked");
        // Loading a second image makes it the source at once, before any click.
        QCOMPARE(source_path(), second);
        click_row(2);
        QCOMPARE(source_path(), m_image);
        QCOMPARE(source_size(), std::uint64_t(1 << 20));

        m_pages->setCurrentIndex(1);
        // From the results page, New scan rebuilds the list with the drives and then both images
        // in load order.
        m_window->newScan();
        QCOMPARE(row_texts(), (QStringList{disk_display_text(E), disk_display_text(F),
                                           image_row_text(m_image, 1 << 20), image_row_text(second, 2 << 20)}));
        click_row(3);
        QCOMPARE(source_path(), second);
        QCOMPARE(source_size(), std::uint64_t(2 << 20));
    }

    // A source whose size changed since it was listed (another card in the
    // reader, an image grown) is scanned to its end as it is now.
    void the_scan_measures_its_source_anew()
    {
        const QString card = m_dir.filePath("swapped.img");
        QFile f(card);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(3 << 20));
        m_harness.openAnswer = card;
        QMetaObject::invokeMethod(m_window.get(), "on_pushButton_load_clicked");
        QCOMPARE(source_size(), std::uint64_t(3 << 20));
        // Shrinks the still-open file from 3 MiB to 1 MiB after listing, so the scan must measure
        // it anew.
        QVERIFY(f.resize(1 << 20));
        f.close();
        m_window->findChild<QPushButton *>("pushButton_scan")->click();
        QCOMPARE(source_size(), std::uint64_t(1 << 20));
        auto *status = m_window->findChild<QLabel *>("label_scan_status");
        // The scan runs on workers, so the status is polled for up to 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Scan finished"), 60000);
        // Nothing past its end taken for unreadable.
        QCOMPARE(unreadable_bytes, std::uint64_t(0));
        QVERIFY(m_harness.messages.isEmpty());
        // Waits for the workers to stop, so none outlive this slot.
        QTRY_VERIFY(!m_window->workersRunning());
    }

    // A real "add" from the kernel for a loop device reaches the monitor and
    // rebuilds the list.
    void kernel_event_through_the_monitor()
    {
        if (geteuid() != 0)
            QSKIP("writing a uevent needs root");
        QVERIFY(m_window->deviceMonitor()->isListening());
        const QString backing = m_dir.filePath("loop.img");
        QFile f(backing);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(1 << 20));
        f.close();
        QProcess losetup;
        // --show prints the device path that was picked. --read-only keeps the backing file
        // unchanged.
        losetup.start("losetup", {"--find", "--show", "--read-only", backing});
        if (!losetup.waitForFinished(10000) || losetup.exitCode() != 0)
            QSKIP(qPrintable("no loop device: " + QString::fromLocal8Bit(losetup.readAllStandardError())));
        const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        const QString name = QFileInfo(device).fileName();

        QSignalSpy events(m_window->deviceMonitor(), &DeviceMonitor::blockDeviceEvent);
        const int enumerations = m_harness.enumerations;
        QTest::qWait(200);  // let the attach's own events pass
        // Only events from here on count.
        events.clear();
        {
            QFile uevent("/sys/class/block/" + name + "/uevent");
            // Writing "add" to the device's uevent file asks the kernel to send an add event for
            // it. The result is checked only after detaching, so the loop device is freed even if
            // the write failed.
            const bool written = uevent.open(QIODevice::WriteOnly) && uevent.write("add") == 3;
            uevent.close();
            QProcess::execute("losetup", {"--detach", device});
            QVERIFY2(written, qPrintable(uevent.errorString()));
        }
        // Other programs may attach devices meanwhile: look for ours among them.
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(QVariantList{"add", "disk"}), 5000);
        // A higher count means the event reached the window and the list was rebuilt.
        QVERIFY(m_harness.enumerations > enumerations);
    }
};

// Needs a full QApplication, since the window and its table are widgets.
QTEST_MAIN(TestWindowDrives)
#include "test_window_drives.moc"
