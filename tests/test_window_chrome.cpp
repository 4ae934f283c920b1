// What stands in for a window frame: the painted panel and shadow, dragging,
// the help menu and its pages, close and minimise.
#include "app/main_window.h"
#include "app/menu_button.h"
#include "scan/work_folder.h"
#include "test_window_harness.h"

#include <QMenu>
#include <QtTest>

// Drives one MainWindow, built once from the harness seams and kept for every slot, with mouse
// events and button clicks, then checks its position, its rendered pixels, where its popup opens,
// and the URLs and messages the harness records. The mouse helpers build events from global points
// and send them straight to a widget, so no real pointer is involved. init puts the window back at
// (40, 30) and sends a release to the title bar. This ends any drag an earlier slot left open, and
// it is why later slots can expect fixed points such as (50, 40).
class TestWindowChrome : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    WindowHarness m_harness;
    std::unique_ptr<MainWindow> m_window;
    QLabel *m_titleBar = nullptr;

    // Mouse events as the window system delivers them: to the widget under
    // the cursor, from where they propagate to the window.
    void mouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // The local position is worked out from the global point when the event is sent. After the
        // window moves, the same global point maps to a different local point, which is what a
        // drag handler must cope with.
        QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    void press(const QPoint &global, Qt::MouseButton button, QWidget *on = nullptr)
    {
        // The buttons held are just the button pressed. Another target lets a slot press somewhere
        // other than the title bar.
        mouse(on ? on : m_titleBar, QEvent::MouseButtonPress, global, button, button);
    }
    void release(const QPoint &global, Qt::MouseButton button, Qt::MouseButtons still_held = Qt::NoButton)
    {
        // Always goes to the title bar. still_held lets one button's release report another button
        // still down.
        mouse(m_titleBar, QEvent::MouseButtonRelease, global, button, still_held);
    }
    void moveTo(const QPoint &global, Qt::MouseButtons held, QWidget *on = nullptr)
    {
        mouse(on ? on : m_titleBar, QEvent::MouseMove, global, Qt::NoButton, held);
    }

private slots:
    void initTestCase()
    {
        temp_dir = m_dir.filePath("work/");
        m_window = std::make_unique<MainWindow>(nullptr, m_harness.seams());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The title bar is found by its object name. If the name changes, this is null and every
        // helper dereferences it.
        m_titleBar = m_window->findChild<QLabel *>("label");
    }

    void init()
    {
        m_window->move(40, 30);
        // Ends any drag left open by the slot before, so presses in this slot start fresh.
        release(m_titleBar->mapToGlobal(QPoint(1, 1)), Qt::LeftButton);
    }

    void drag_moves_the_window_and_keeps_the_grip()
    {
        const QPoint start = m_window->pos();
        const QPoint grip = m_titleBar->mapToGlobal(QPoint(300, 15));
        press(grip, Qt::LeftButton);
        moveTo(grip + QPoint(40, 20), Qt::LeftButton);
        moveTo(grip + QPoint(100, 50), Qt::LeftButton);
        release(grip + QPoint(100, 50), Qt::LeftButton);
        // From (40, 30), a full cursor offset of (100, 50) puts the window at (140, 80), not at
        // any smaller, lagging offset.
        QCOMPARE(m_window->pos(), start + QPoint(100, 50));
        QCOMPARE(m_titleBar->mapToGlobal(QPoint(300, 15)), grip + QPoint(100, 50));
        // Moves after the release carry no button and must not move the window.
        moveTo(grip + QPoint(200, 200), Qt::NoButton);
        QCOMPARE(m_window->pos(), start + QPoint(100, 50));
    }

    void drag_is_not_clamped_to_the_screen()
    {
        const QPoint grip = m_titleBar->mapToGlobal(QPoint(300, 15));
        press(grip, Qt::LeftButton);
        moveTo(grip - QPoint(800, 400), Qt::LeftButton);
        release(grip - QPoint(800, 400), Qt::LeftButton);
        // Expects (-760, -370): the position follows the cursor even off the screen's top-left.
        QCOMPARE(m_window->pos(), QPoint(40 - 800, 30 - 400));
    }

    void right_button_does_not_drag()
    {
        const QPoint grip = m_titleBar->mapToGlobal(QPoint(300, 15));
        press(grip, Qt::RightButton);
        moveTo(grip + QPoint(100, 50), Qt::RightButton);
        // Checked before the release, while the right button is still held and moving.
        QCOMPARE(m_window->pos(), QPoint(40, 30));
        release(grip + QPoint(100, 50), Qt::RightButton);
    }

    void any_release_ends_the_drag()
    {
        const QPoint grip = m_titleBar->mapToGlobal(QPoint(300, 15));
        press(grip, Qt::LeftButton);
        moveTo(grip + QPoint(10, 10), Qt::LeftButton);
        QCOMPARE(m_window->pos(), QPoint(50, 40));
        // Releasing the right button ends the drag even though the left one still counts as held.
        // The later left-held move must leave the window at (50, 40).
        release(grip + QPoint(10, 10), Qt::RightButton, Qt::LeftButton);
        moveTo(grip + QPoint(100, 50), Qt::LeftButton);
        QCOMPARE(m_window->pos(), QPoint(50, 40));
    }

    void pressing_a_button_does_not_drag()
    {
        auto *scan = m_window->findChild<QPushButton *>("pushButton_scan");
        const QPoint grip = scan->mapToGlobal(QPoint(40, 40));
        press(grip, Qt::LeftButton, scan);
        moveTo(grip + QPoint(100, 50), Qt::LeftButton, scan);
        // Sent by hand, because release() always targets the title bar and this release belongs to
        // the button.
        mouse(scan, QEvent::MouseButtonRelease, grip + QPoint(100, 50), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(m_window->pos(), QPoint(40, 30));
    }

    // A white 900 x 635 panel inside a shadow that fades out over ten pixels.
    void panel_and_shadow()
    {
        // A transparent, premultiplied ARGB target keeps the shadow's alpha, so its fade can be
        // read from the pixels.
        QImage image(m_window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        m_window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        QCOMPARE(image.pixelColor(450, 640), QColor(Qt::white));
        QCOMPARE(image.pixelColor(12, 640), QColor(Qt::white));
        // Starts above any alpha value, so the first pixel checked always passes. Walking from x 9
        // out to x 0, each pixel must be pure black, and its alpha must never rise.
        int previous = 256;
        for (int x = 9; x >= 0; --x) {
            const QColor c = image.pixelColor(x, 400);
            QCOMPARE(c.red() + c.green() + c.blue(), 0);
            QVERIFY2(c.alpha() <= previous, qPrintable(QString("alpha at x %1").arg(x)));
            previous = c.alpha();
        }
        QVERIFY(image.pixelColor(9, 400).alpha() >= 100);
        QVERIFY(image.pixelColor(0, 400).alpha() <= 8);
        QCOMPARE(image.pixelColor(919, 654).alpha(), 0);
    }

    void menu_opens_below_its_button()
    {
        m_window->move(-700, 0);  // the offscreen screen is small
        auto *button = m_window->findChild<QMenuButton *>("pushButton_xiala");
        QPoint shownAt;
        // The timer fires once an event loop runs, takes the active popup's position and closes
        // it. If no popup is open, shownAt stays (0, 0) and the compare fails.
        QTimer::singleShot(0, this, [&] {
            QWidget *popup = QApplication::activePopupWidget();
            if (popup) {
                shownAt = popup->pos();
                popup->close();
            }
        });
        button->click();
        // The button's bottom-left corner in global coordinates.
        QCOMPARE(shownAt, button->mapToGlobal(QPoint(0, button->height())));
    }

    void menu_entries_open_the_local_pages()
    {
        QMenu *menu = m_window->findChild<QMenuButton *>("pushButton_xiala")->menu();
        m_harness.urls.clear();
        // Triggers the entries in menu order. The checks below rely on that order: guide, support,
        // then the third entry.
        for (QAction *entry : menu->actions())
            entry->trigger();
        QCOMPARE(m_harness.urls.size(), 3);
        const QUrl guide = m_harness.urls[0], support = m_harness.urls[1];
        QCOMPARE(m_harness.urls[2], guide);  // "Homepage" opens the guide too
        QVERIFY(guide != support);
        for (const QUrl &url : {guide, support}) {
            QVERIFY(url.isLocalFile());
            QVERIFY2(QFileInfo(url.toLocalFile()).isFile(), qPrintable(url.toString()));
        }
        QCOMPARE(QFileInfo(guide.toLocalFile()).fileName(), QStringLiteral("user-guide.html"));
        QCOMPARE(QFileInfo(support.toLocalFile()).fileName(), QStringLiteral("support.html"));
    }

    // The version the build gives, as tessaro-cli and the package say it.
    void the_title_line_tells_the_version()
    {
        // An exact string, so it must change with the version the build gives.
        QCOMPARE(m_window->findChild<QLabel *>("label_3")->text(), QStringLiteral("Tessaro 3.2.0.2"));
    }

    // Where no program can open a page, the user is told which and where.
    void a_page_nothing_can_open_is_named()
    {
        m_harness.messages.clear();
        m_harness.urlsOpen = false;
        m_window->openUrl_support();
        // Restored before any check, so a failed compare cannot leave later slots unable to open
        // pages.
        m_harness.urlsOpen = true;
        QCOMPARE(m_harness.messages.size(), 1);
        // The message must name the local file of the last URL recorded. So the harness records a
        // request even when opening it fails.
        QVERIFY2(m_harness.messages[0].startsWith("No program on this desktop could open "
                                                  + m_harness.urls.last().toLocalFile() + "."),
                 qPrintable(m_harness.messages[0]));
    }

    void minimise_and_close()
    {
        m_window->findChild<QPushButton *>("pushButton_min")->click();
        QVERIFY(m_window->windowState() & Qt::WindowMinimized);
        // Undoes the minimise, so the close check starts from a normal, visible window.
        m_window->showNormal();
        m_window->findChild<QPushButton *>("pushButton_topclose")->click();
        QVERIFY(!m_window->isVisible());
    }
};

QTEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
