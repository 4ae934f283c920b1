// The main window: the frameless two-page window, its start-up, chrome and
// help menu, the drive list, and the slots that run a scan, a recovery and
// an image copy.
#pragma once

#include "app/recovery_summary.h"
#include "app/window_seams.h"
#include "recover/scan_thread.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct SessionPeek;

class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QTableWidget;
class QThread;
class QTemporaryDir;
class Ui_MainWindow;
class DeviceMonitor;
class creatimage;
class savefile_new;
class Recovery;
struct RecoveryChoice;
struct PhotoFacts;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr, const WindowSeams &seams = WindowSeams::standard());
    ~MainWindow() override;

    DeviceMonitor *deviceMonitor() const { return m_deviceMonitor; }
    // True while a scan, a recovery or a drive copy started here still runs.
    bool workersRunning() const;
    // Where each card's scan session is kept (recover/scan_session.h): a
    // scan of a card cut short is offered to go on, a finished one to open
    // at once. Empty (the default): no sessions.
    void setSessionFolder(const QString &folder) { m_sessionFolder = folder; }

protected:
    // Asks before a scan, a recovery or a copy is broken off, or results
    // nobody recovered are thrown away.
    void closeEvent(QCloseEvent *event) override;
    // A plain click or arrow key in one result grid ends the selection in
    // the other: what is selected is what the user sees chosen.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

public slots:
    void on_pushButton_topclose_clicked();
    void on_pushButton_min_clicked();
    void on_pushButton_scan_clicked();
    void openUrl_help();
    void openUrl_support();
    void on_tableWidget_itemSelectionChanged();
    void on_pushButton_create_clicked();
    void on_pushButton_load_clicked();
    void UpdateSlot_anay_size_createimageaa(qulonglong done);
    void UpdateSlot_anay_num(int code);
    // The counts of what the scan has found so far, while it runs.
    void scanFoundSoFar(uint videos, uint photos);
    void on_tableWidget_2_itemSelectionChanged();
    void on_button_cancle_clicked();
    void on_tableWidget_2_cellDoubleClicked(int row, int column);
    void on_button_preview_clicked();
    void on_button_recover_clicked();
    void UpdateSlot_creatimage(qulonglong done);
    void UpdateSlot_recv(int written);

    // A block device event: an "add" or "remove" of a disk or partition
    // while the start page shows rebuilds the drive list; nothing else does.
    void deviceEvent(const QString &action, const QString &devtype);
    // The scan could not open its source: say why and go back to the start.
    void scanSourceFailed(const QString &reason);
    // The card's session file did not hold together: say why; the scan
    // starts over.
    void scanSessionRefused(const QString &reason);
    // The card stopped answering: say how far the scan got, back to the start.
    void scanSourceStopped(qulonglong offset);
    // What each recovered file holds (savefile_new::fileJudged), counted
    // for the end notice.
    void recoveryFileJudged(const QString &name, const QString &verdict, int located, int chunks);
    void recoveryFinished(int failed_files, const QString &first_error, qulonglong unreadable_bytes);
    // The status line names each file once it is written, never one to come.
    void recoveryFileWritten(const QString &name, bool complete, const QString &error);
    // Writes only the selected cells' files, with their own numbers.
    void recoverSelected();
    // Back to the start page, the grids and this scan's work files emptied.
    void newScan();
    // The photo of a cell, large, in a viewer window of its own.
    void openPhoto(int row, int column);
    void imageCopyFinished(bool ok, qulonglong unreadable_bytes, const QString &error);
    // Results as the scan finds them (main_window_found.cpp).
    void scanPhotoFound(uint n, qulonglong position, qulonglong length, bool walked);
    void scanVideoFound(uint n, const FoundVideo &video);
    void scanVideoThumbnailReady(uint n);
    void scanVideoSeen(qulonglong start, qulonglong boxEnd, const QString &picture);

private:
    void setUpWorkFolder();
    // The ffmpeg beside the program, if any, goes into the work folder,
    // where the thumbnails look for it first.
    void copyFfmpeg();
    void configureDriveList();
    void fillDriveList();
    void rebuildDriveList();
    void configureResultGrid(QTableWidget *grid);
    // Only cells that hold a file stay selected: blank cells after the last
    // one (Ctrl+A, Shift+click) are no file to recover or preview.
    void keepFileCellsSelected(QTableWidget *grid);
    // Image rows after the drives, one per image loaded since the last
    // rebuild of the list.
    void appendImageRows();
    // Opens a page or folder; says so when no program on this desktop can.
    void openOrSay(const QUrl &url);
    void addResultActions();
    // Puts the grids' cells in the chosen order; each keeps its file number.
    void arrangeResults();
    void showGridMenu(QTableWidget *grid, const QPoint &at);
    void fillResults();
    // The session of the selected card, after asking whether to go on
    // from it: empty without sessions; false when the user closed the
    // question without an answer.
    bool chooseSession(QString *session);
    // "Continue the earlier scan (...) or start over?", with how far it got.
    QString continueQuestion(const SessionPeek &peek) const;
    void startPhotoFacts();
    void showPhotoFacts(int generation, const std::vector<PhotoFacts> &facts);
    void startRecovery(const RecoveryChoice &choice);
    void setResultActionsEnabled(bool enabled);
    bool scanWasCancelled() const;
    void inform(const QString &text);
    // The grids list what the scan finds until its end fills them.
    void startListing(creatimage_aa *scan);
    void endListing();
    // Files a grid holds: those listed so far while the scan runs.
    std::uint32_t filesListed(const QTableWidget *grid) const;
    // Opens the preview of video n, during the scan or after it.
    void previewVideo(int n);

    Ui_MainWindow *ui;
    QPoint m_dragOrigin;
    bool m_dragging = false;
    QMenu *m_helpMenu = nullptr;
    QAction *m_actionHelp = nullptr;
    QAction *m_actionSupport = nullptr;
    QAction *m_actionHomepage = nullptr;
    QPointer<creatimage> m_imageThread;
    QPointer<creatimage_aa> m_scanThread;
    QPointer<savefile_new> m_recoveryThread;
    QPointer<Recovery> m_preview;  // the newest preview window

    WindowSeams m_seams;
    DeviceMonitor *m_deviceMonitor = nullptr;
    // A private stand-in when the usual work folder is refused.
    std::unique_ptr<QTemporaryDir> m_standInWorkFolder;
    QPushButton *m_recoverSelected = nullptr;
    QPushButton *m_newScan = nullptr;
    QCheckBox *m_ownNames = nullptr;    // recover under the names the card remembers
    QCheckBox *m_sortByTime = nullptr;  // the grids by recording time
    // The running scan: when it began, the bytes it last reported and
    // whether its reading was cancelled.
    qint64 m_scanStarted = 0;
    std::uint64_t m_lastRead = 0;
    bool m_cancelClicked = false;
    QString m_sessionFolder;
    QString m_session;  // of the scan running or last run; empty without one
    // Photo facts read from the card after a scan; a later scan's
    // generation makes an earlier reader's answer void.
    QPointer<QThread> m_factsThread;
    int m_factsGeneration = 0;
    // What the running recovery has written so far, by verdict.
    RecoveryTally m_tally;
    std::uint32_t m_recoveryVideos = 0;  // videos it writes
    std::uint64_t m_copyTotal = 0;
    QString m_copyDestination;
    // The images loaded, in the order of their rows: each row scans its own.
    struct LoadedImage {
        QString path;
        std::uint64_t size;
    };
    std::vector<LoadedImage> m_images;
    // Whether anything was recovered since the results were shown.
    bool m_recovered = false;
    // While the scan lists its finds: how many of each, and the plans of
    // the videos listed, for their preview.
    bool m_listing = false;
    std::uint32_t m_listedVideos = 0;
    std::uint32_t m_listedPhotos = 0;
    // Recordings shown as the reading pass made their pictures, before
    // their videos were planned: the first plan lists the videos anew by
    // number, and a picture made later goes after the videos listed. Where
    // the next such picture goes.
    std::uint32_t m_seenSlot = 0;
    std::map<std::uint32_t, std::shared_ptr<const VideoPlan>> m_foundPlans;
};
