// The window end to end on a generated card: load the image, select its
// row, scan, and find what the card holds; a scan whose source is gone; a
// recovery into a folder; a scan cancelled while it reads.
#include "app/main_window.h"
#include "card_builder/card_writer.h"
#include "card_builder/demo_card.h"
#include "card_builder/media_encoder.h"
#include "image/image_checks.h"
#include "recover/scan_session.h"
#include "scan/byte_source.h"
#include "scan/photo_work.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "test_window_harness.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Two minutes is the longest any test waits for a scan or a recovery to end. The QTRY macros poll
// until then.
constexpr int SCAN_TIMEOUT_MS = 120000;
// The status label shows this once a scan has run to its end without a cancel.
const QString SCANNED = QStringLiteral("Scan finished");

}  // namespace

// Qt Test runs the private slots in the order they are declared, and some of them depend on that.
// The recovery test starts from the window the full scan left behind. The later tests call
// new_window to start afresh.
class TestWindowEndToEnd : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The generated image, built once. Every test that alters a card copies this file first, so it
    // keeps the layout that the expected counts describe.
    QString m_card;
    // Where build_card placed each file. find is checked for null before its result is used.
    card::Manifest m_manifest;
    WindowHarness m_harness;
    std::unique_ptr<MainWindow> m_window;

    // findChild returns null for a name the window lacks.
    template <class T> T *child(const char *name) { return m_window->findChild<T *>(QLatin1String(name)); }
    QString status() { return child<QLabel>("label_scan_status")->text(); }
    // isHidden reads the widget's own hidden flag. isVisible would also depend on its parents and
    // on which page is current.
    bool shown(const char *name) { return !child<QWidget>(name)->isHidden(); }

    void new_window()
    {
        // The old window goes first. Its seams capture the address of m_harness, and the next line
        // overwrites that same object.
        m_window.reset();
        // A fresh harness empties the recorded messages and questions, so each test counts from
        // zero.
        m_harness = WindowHarness();
        m_window = std::make_unique<MainWindow>(nullptr, m_harness.seams());
        // Shown, so that visualRect gives laid-out cells for the mouse clicks to aim at.
        m_window->show();
    }

    // Loads `image` through the load button and selects its row.
    void load_and_select(const QString &image)
    {
        // The open-file seam returns this path, so the load button takes it without a dialog.
        m_harness.openAnswer = image;
        child<QPushButton>("pushButton_load")->click();
        auto *list = child<QTableWidget>("tableWidget");
        // The loaded image is checked as the last row. With an empty list the row is -1 and the
        // check below fails.
        const int row = list->rowCount() - 1;
        QVERIFY(row >= 0);
        QCOMPARE(list->item(row, 0)->text(), image_row_text(image, QFileInfo(image).size()));
        // A click at the centre of the cell selects it, as a user would.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
        // The window records the chosen row in the global select_disk.
        QCOMPARE(select_disk, row);
    }

    // Gives the card's bytes from pos. A failed open or seek gives an empty array, and a range
    // past the end gives only the bytes that exist.
    QByteArray card_bytes(std::uint64_t pos, std::uint64_t length)
    {
        QFile f(m_card);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(static_cast<qint64>(pos)))
            return {};
        return f.read(static_cast<qint64>(length));
    }

private slots:
    void initTestCase()
    {
        QString why;
        // A QSKIP in initTestCase skips every test of the class.
        if (!card::ffmpeg_available(&why))
            QSKIP(qPrintable("ffmpeg unusable: " + why));
        // The trailing slash matters: thumbnails are named by plain concatenation, for example
        // temp_dir + "ab" + "3" + ".png".
        temp_dir = m_dir.filePath("work/");
        card::Layout layout;
        QVERIFY2(card::demo_layout(m_dir.filePath("cache"), &layout, &why), qPrintable(why));
        m_card = m_dir.filePath("card.img");
        const card::CardResult built = card::build_card(layout, m_card);
        QVERIFY2(built.ok, qPrintable(built.error));
        // The manifest is kept so later tests can find where VID_0001.MP4 and IMG_0001.JPG lie.
        m_manifest = built.manifest;
        new_window();
    }

    // The window goes while the temporary folder and the harness still exist.
    void cleanupTestCase() { m_window.reset(); }

    void a_source_that_cannot_be_opened_sends_the_user_back()
    {
        const QString gone = m_dir.filePath("gone.img");
        // A copy, so that removing it leaves m_card for the later tests.
        QVERIFY(QFile::copy(m_card, gone));
        load_and_select(gone);
        // The file is removed only after its row was listed and chosen, so the failure comes when
        // the scan opens it.
        QVERIFY(QFile::remove(gone));
        child<QPushButton>("pushButton_scan")->click();
        // The message can come after the click returns, so it is awaited for up to 10 s. Exactly
        // one box is expected.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.messages.size(), 1, 10000);
        QCOMPARE(m_harness.titles, QStringList{"Information"});
        const QString message = m_harness.messages[0];
        // A file gone is said plainly, without the advice on a drive's rights.
        QCOMPARE(message, "The scan could not open " + gone
                                  + ": No such file or directory\n\nCheck that the image file still exists and that "
                                    "you may read it.");
        // Page 0 is the start page and page 1 the scan page, so the user is back where the source
        // is chosen.
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    }

    void scan_finds_every_video_and_photo()
    {
        load_and_select(m_card);
        child<QPushButton>("pushButton_scan")->click();
        // Checked right after the click, before any result: the scan page, the Scanning status,
        // and only the cancel button.
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
        QCOMPARE(status(), QStringLiteral("Scanning"));
        QVERIFY(shown("button_cancle"));
        QVERIFY(!shown("button_preview") && !shown("button_recover"));
        QVERIFY(shown("progressBar_creatimage"));

        QTRY_COMPARE_WITH_TIMEOUT(status(), SCANNED, SCAN_TIMEOUT_MS);
        QCOMPARE(child<QLabel>("label_scan_info")->text(), QStringLiteral("Scan finished,preview or recover the files."));
        // The remaining-time label is emptied once the scan ends.
        QCOMPARE(child<QLabel>("label_scan_time")->text(), QString());
        QCOMPARE(child<QLabel>("label_video_info")->text(), QStringLiteral("Total found  2 video"));
        QCOMPARE(child<QLabel>("label_photo_info")->text(), QStringLiteral("Total found  6 photo"));
        QVERIFY(shown("button_preview") && shown("button_recover"));
        QVERIFY(!shown("button_cancle") && !shown("progressBar_creatimage"));

        // The videos' grid holds 2 files with thumbnails named n.png. The photos' grid holds 6,
        // named abn.png, all in temp_dir.
        const struct { const char *grid; int count; const char *prefix; } grids[] = {
            {"tableWidget_2", 2, ""}, {"tableWidget_3", 6, "ab"}};
        for (const auto &g : grids) {
            auto *grid = child<QTableWidget>(g.grid);
            // The grids have six columns. Two videos give 1 + 2/6 = 1 row. Six photos give 1 + 6/6
            // = 2 rows, the second of them blank.
            QCOMPARE(grid->rowCount(), 1 + g.count / 6);
            for (int n = 0; n < grid->rowCount() * 6; ++n) {
                QTableWidgetItem *item = grid->item(n / 6, n % 6);
                // Cell n lies at row n/6, column n%6. Only the first count cells hold an item, and
                // the rest are blank.
                QCOMPARE(item != nullptr, n < g.count);
                if (!item)
                    continue;
                const QImage thumbnail(temp_dir + g.prefix + QString::number(n) + ".png");
                QVERIFY2(!thumbnail.isNull(), qPrintable(QString("%1 thumbnail %2").arg(g.grid).arg(n)));
                // QIcon never enlarges a pixmap, so asking for 1024 gives the thumbnail at its own
                // size. Both sides are converted to RGB32, so only the pixels are compared.
                QCOMPARE(item->icon().pixmap(1024, 1024).toImage().convertToFormat(QImage::Format_RGB32),
                         thumbnail.convertToFormat(QImage::Format_RGB32));
            }
        }
    }

    void recovery_writes_every_file_and_says_finished()
    {
        // The precondition here is the finished scan left by the test before.
        QCOMPARE(status(), SCANNED);
        // Cleared so the check after recovery sees only boxes shown by this recovery.
        m_harness.messages.clear();
        m_harness.folderAnswer = m_dir.filePath("chosen");
        auto *recover = child<QPushButton>("button_recover");
        recover->click();
        QCOMPARE(m_harness.captions.last(), QStringLiteral("Find Files"));
        // The button stays disabled while the recovery writes, so a second click cannot start
        // another one.
        QVERIFY(!recover->isEnabled());
        QCOMPARE(status(), QStringLiteral("Recovering File ."));
        // The files go into a KorvoRecoverFile folder inside the folder the user chose.
        const QString folder = m_harness.folderAnswer + "/KorvoRecoverFile";
        // The end notice comes through the choose seam, so it is read from questions, not from
        // messages.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.questions,
                                  QStringList{"Finished: 2 videos and 6 photos written into " + folder
                                              + ".\nVideos: 2 intact.\nPhotos: 6 intact."},
                                  SCAN_TIMEOUT_MS);
        QVERIFY(m_harness.messages.isEmpty());
        // The status line names the last file written.
        QCOMPARE(child<QLabel>("label_scan_time")->text(), folder + "/5.jpg");
        // The global save_dir holds the folder that was written.
        QCOMPARE(save_dir, folder);
        QCOMPARE(status(), QStringLiteral("Recovering video file finished !"));
        QCOMPARE(child<QLabel>("label_scan_info")->text(), folder);
        QVERIFY(recover->isEnabled());
        QVERIFY(!shown("progressBar_creatimage"));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"0.jpg", "0.mp4", "1.jpg", "1.mp4", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}));
        // Photos are the card's bytes from their start; videos play.
        for (std::uint32_t j = 0; j < photo_num; ++j) {
            QFile photo(folder + "/" + QString::number(j) + ".jpg");
            QVERIFY(photo.open(QIODevice::ReadOnly));
            QCOMPARE(photo.readAll(), card_bytes(photo_list[j].position, photo_list[j].length));
        }
        const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
        // Without ffprobe on the PATH the videos are not probed.
        for (int n = 0; n < 2 && !ffprobe.isEmpty(); ++n) {
            QProcess probe;
            // ffprobe prints one codec name per stream with no header. A playable H.264 video
            // shows "h264".
            probe.start(ffprobe, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                  folder + "/" + QString::number(n) + ".mp4"});
            QVERIFY(probe.waitForFinished(30000));
            QVERIFY2(probe.readAllStandardOutput().contains("h264"), qPrintable(QString("video %1").arg(n)));
        }
    }

    // The card with a cluster of its first recording overwritten by noise
    // from its end: the end notice says that one file is partial.
    void recovery_says_how_many_files_are_partial()
    {
        const QString damaged = m_dir.filePath("damaged.img");
        QVERIFY(QFile::copy(m_card, damaged));
        {
            const card::PlacedFile *video = m_manifest.find("VID_0001.MP4");
            // The video must be longer than six steps, so the overwritten step from 5 × STEP to 6
            // × STEP lies inside it.
            QVERIFY(video && video->size > 6 * card::STEP);
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(f.size() - qint64(card::STEP)));
            // The noise is the image's own last step, read before anything is written.
            const QByteArray noise = f.read(qint64(card::STEP));
            QVERIFY(f.seek(qint64(video->start() + 5 * card::STEP)));
            QCOMPARE(f.write(noise), qint64(card::STEP));
        }
        // A fresh harness, so questions[0] below is this recovery's end notice.
        new_window();
        load_and_select(damaged);
        child<QPushButton>("pushButton_scan")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), SCANNED, SCAN_TIMEOUT_MS);
        m_harness.folderAnswer = m_dir.filePath("chosen-damaged");
        child<QPushButton>("button_recover")->click();
        // Exactly one question: the end notice, because the folder is new and nothing is asked
        // before writing.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.questions.size(), 1, SCAN_TIMEOUT_MS);
        QCOMPARE(m_harness.questions[0],
                 QStringLiteral("Finished: 2 videos and 6 photos written into %1/KorvoRecoverFile.\nVideos: 1 intact, 1 "
                                "partial.\nPhotos: 6 intact.\nA partial file lacks parts that were not found on the card.")
                         .arg(m_harness.folderAnswer));
    }

    // A long card with one more photo far out: cancelled while reading, the
    // scan ends with what it found before the cancel, and says it was
    // cancelled, how much it read and that its counts are partial.
    void cancel_while_reading()
    {
        // The copy gets IMG_0001's bytes at 3 GiB (3ll << 30 = 3221225472) and is grown to 4 GiB.
        // A scan that reached that point would count 7 photos, so the count of 6 below shows the
        // cancel came first.
        const QString big = m_dir.filePath("big.img");
        QVERIFY(QFile::copy(m_card, big));
        {
            const card::PlacedFile *photo = m_manifest.find("IMG_0001.JPG");
            QVERIFY(photo);
            const QByteArray bytes = card_bytes(photo->start(), photo->size);
            QFile f(big);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(3ll << 30));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
            QVERIFY(f.resize(4ll << 30));
        }
        new_window();
        load_and_select(big);
        child<QPushButton>("pushButton_scan")->click();
        // The workers are running as soon as the click returns.
        QVERIFY(m_window->workersRunning());
        // The remaining-time line appears once reading has begun, and the cancel waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("label_scan_time")->text().startsWith("Time remaining: "), 10000);
        child<QPushButton>("button_cancle")->click();
        // The click clears scan_flag at once. The workers stop later, on their own.
        QCOMPARE(scan_flag, 0);
        QVERIFY(!shown("button_cancle"));

        // The window can only say it was cancelled after the workers have ended.
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Scan cancelled"), SCAN_TIMEOUT_MS);
        const QString info = child<QLabel>("label_scan_info")->text();
        // In the drive list's units: the 4 GiB image is 4.00 GB there too.
        QVERIFY2(QRegularExpression("^Cancelled after [0-9.]+ [KMG]B of 4.00 GB \\([0-9]+%\\): the counts are partial\\.$")
                         .match(info)
                         .hasMatch(),
                 qPrintable(info));
        QCOMPARE(child<QLabel>("label_video_info")->text(),
                 QStringLiteral("Total found  2 video (partial: the scan was cancelled)"));
        QCOMPARE(child<QLabel>("label_photo_info")->text(),
                 QStringLiteral("Total found  6 photo (partial: the scan was cancelled)"));
        QVERIFY(!shown("button_cancle"));
        QVERIFY(shown("button_preview") && shown("button_recover"));
        // QTRY_VERIFY's default timeout of a few seconds is all the workers get to stop after the
        // last results.
        QTRY_VERIFY(!m_window->workersRunning());
        // The 4 GiB copy is removed so it does not stay for the remaining tests.
        QVERIFY(QFile::remove(big));
    }

    // With the card's session kept: cancelled, the scan goes on from where
    // it stopped when the user says so; finished, it opens at once without
    // reading the card again.
    void a_card_scanned_before_goes_on_or_opens_at_once()
    {
        const QString card = m_dir.filePath("session.img"), sessions = m_dir.filePath("sessions");
        QVERIFY(QFile::copy(m_card, card));
        // One GiB, the same size passed to identify_source further down.
        QVERIFY(QFile(card).resize(1ll << 30));
        new_window();
        // The session folder is set before loading, so this scan keeps its session there.
        m_window->setSessionFolder(sessions);
        load_and_select(card);
        child<QPushButton>("pushButton_scan")->click();
        // A file in the folder means the scan has saved its progress, so the cancel has something
        // to continue from.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(sessions).entryList(QDir::Files).isEmpty(), 20000);
        child<QPushButton>("button_cancle")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Scan cancelled"), SCAN_TIMEOUT_MS);
        QVERIFY2(child<QLabel>("label_scan_info")->text().endsWith(": scan the card again to continue from there."),
                 qPrintable(child<QLabel>("label_scan_info")->text()));

        // Answer 0 is the first one offered, "Continue", as checked below.
        m_harness.choiceAnswer = 0;
        child<QPushButton>("pushButton_scan")->click();
        // The question is asked within the click, so it is counted at once.
        QCOMPARE(m_harness.questions.size(), 1);
        QVERIFY2(QRegularExpression("^Continue the earlier scan \\([0-9]+ %\\) or start over\\?$")
                         .match(m_harness.questions[0])
                         .hasMatch(),
                 qPrintable(m_harness.questions[0]));
        QCOMPARE(m_harness.answers[0], (QStringList{"Continue", "Start over"}));
        QTRY_COMPARE_WITH_TIMEOUT(status(), SCANNED, SCAN_TIMEOUT_MS);
        QCOMPARE(child<QLabel>("label_video_info")->text(), QStringLiteral("Total found  2 video"));
        QCOMPARE(child<QLabel>("label_photo_info")->text(), QStringLiteral("Total found  6 photo"));

        // The photos' sizes of the results just shown are read apart from
        // the window: those reads are the last scan's.
        QTRY_VERIFY(!m_window->workersRunning());
        const std::uint64_t before = source_bytes_read();
        child<QPushButton>("pushButton_scan")->click();
        // choiceAnswer is still 0, which opens the earlier results.
        QCOMPARE(m_harness.questions.size(), 2);
        QCOMPARE(m_harness.questions[1], QStringLiteral("This card was scanned before. Open the results of that scan "
                                                        "at once, without reading the card again?"));
        QTRY_COMPARE_WITH_TIMEOUT(status(), SCANNED, SCAN_TIMEOUT_MS);
        QCOMPARE(child<QLabel>("label_video_info")->text(), QStringLiteral("Total found  2 video"));
        QCOMPARE(child<QLabel>("label_photo_info")->text(), QStringLiteral("Total found  6 photo"));
        // The card's identity (asked before the scan, checked by it) and the
        // first bytes of the photos, whose captions give their picture size.
        QVERIFY2(source_bytes_read() - before <= 2 * identity_bytes(1ull << 30) + 6 * 65536,
                 qPrintable(QString::number(source_bytes_read() - before)));

        // Stopped while its videos were planned, the scan has read the whole
        // card: the question tells the planning, not a reading at 100 %.
        QTRY_VERIFY(!m_window->workersRunning());
        QString why;
        // The first file in the sessions folder.
        const QString session = sessions + "/" + QDir(sessions).entryList(QDir::Files).first();
        std::unique_ptr<FileSource> source = FileSource::open(card, &why);
        QVERIFY2(source, qPrintable(why));
        const SourceIdentity id = identify_source(*source, 1ull << 30);
        LoadedSession finished;
        // An empty text means the session loaded and matched the card's identity.
        QCOMPARE(load_session(session, id, &finished), QString());
        restore_session(finished);
        video_plans.clear();
        PhotoWork photos(*source, 1ull << 30);
        SessionEncoder encoder(id);
        SessionChain chain(SESSION_FORMAT);
        // The session is written anew, from the loaded state with video_plans emptied, as one
        // planning entry at 0 videos. It looks like a scan stopped after reading the whole card.
        QVERIFY2(write_session(session, chain, {encoder.planning(0, photos)}, &why), qPrintable(why));
        child<QPushButton>("pushButton_scan")->click();
        QCOMPARE(m_harness.questions.size(), 3);
        // The question tells the planning state, "card read, 0 of 2 videos planned", rather than a
        // percentage of reading.
        QCOMPARE(m_harness.questions[2],
                 QStringLiteral("Continue the earlier scan (card read, 0 of 2 videos planned) or start over?"));
        QTRY_COMPARE_WITH_TIMEOUT(status(), SCANNED, SCAN_TIMEOUT_MS);
        // Planning again from the rewritten session shows no information boxes, and it finds both
        // videos.
        QVERIFY2(m_harness.messages.isEmpty(), qPrintable(m_harness.messages.join("; ")));
        QCOMPARE(child<QLabel>("label_video_info")->text(), QStringLiteral("Total found  2 video"));
    }
};

QTEST_MAIN(TestWindowEndToEnd)
#include "test_window_end_to_end.moc"
