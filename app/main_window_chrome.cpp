// What a window frame would give: the painted panel with its shadow,
// dragging, close (asking first where work would be lost), minimise, and
// the help pages.
#include "app/help_pages.h"
#include "app/main_window.h"
#include "image/image_copy.h"
#include "recover/recovery_thread.h"
#include "recover/scan_thread.h"
#include "scan/scan_tables.h"
#include "ui_main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QMouseEvent>
#include <QUrl>
#include <QPainter>
#include <QPainterPath>

namespace {

// Alpha of the shadow outline i pixels outside the panel: 150 - 50 * sqrt(i).
constexpr int SHADOW_ALPHA[10] = {150, 100, 79, 63, 50, 38, 27, 17, 8, 0};
// The panel is inset by this many pixels on each side, leaving a band for the shadow. The shadow
// loop indexes SHADOW_ALPHA from 0 to MARGIN-1, so MARGIN must not exceed that table's ten
// entries.
constexpr int MARGIN = 10;

}  // namespace

// Fills the inset panel white, then draws MARGIN one-pixel outlines stepping outward from its
// edge, each fainter than the last, so the translucent window shows a soft shadow.
void MainWindow::paintEvent(QPaintEvent *)
{
    QPainterPath panel;
    panel.setFillRule(Qt::WindingFill);
    panel.addRect(MARGIN, MARGIN, width() - 2 * MARGIN, height() - 2 * MARGIN);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(panel, QBrush(Qt::white));

    QColor color(0, 0, 0, 50);
    for (int i = 0; i < MARGIN; ++i) {
        QPainterPath outline;
        outline.setFillRule(Qt::WindingFill);
        // For i = 0 the outline lies on the panel edge at (10,10). For i = 9 it is one pixel from
        // the window edge, at (1,1), sized width-2 by height-2.
        outline.addRect(MARGIN - i, MARGIN - i, width() - (MARGIN - i) * 2, height() - (MARGIN - i) * 2);
        color.setAlpha(SHADOW_ALPHA[i]);
        painter.setPen(color);
        painter.drawPath(outline);
    }
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The press's offset inside the window. Subtracting it from the global cursor keeps that
        // point under the cursor: a press at (40,20) followed by the cursor at (540,320) moves the
        // window to (500,300).
        m_dragOrigin = event->pos();
    }
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        move(event->globalPos() - m_dragOrigin);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

void MainWindow::on_pushButton_topclose_clicked()
{
    // close() goes through closeEvent, so the same questions are asked as for any other way of
    // closing.
    close();
}

void MainWindow::on_pushButton_min_clicked()
{
    showMinimized();
}

void MainWindow::openUrl_help()
{
    openOrSay(user_guide_url());
}

void MainWindow::openUrl_support()
{
    openOrSay(support_page_url());
}

void MainWindow::openOrSay(const QUrl &url)
{
    if (m_seams.openUrl(url))
        return;
    // Shown so the user can open it by hand: local files with native separators, other URLs as
    // their full text.
    const QString where = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    inform(tr("No program on this desktop could open %1.\n\nOpen it yourself with a web browser or a file "
              "manager.")
                   .arg(where));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Only the first matching case asks. A running scan comes before a recovery, and a recovery
    // before an image copy. Unrecovered results count only on the results page, with nothing
    // running.
    QString question;
    if (m_scanThread && m_scanThread->isRunning())
        question = tr("A scan is running. Stop it and close Tessaro?");
    else if (m_recoveryThread && m_recoveryThread->isRunning())
        question = tr("A recovery is running. Close Tessaro and leave its files unfinished?");
    else if (m_imageThread && m_imageThread->isRunning())
        question = tr("An image file is being created. Close Tessaro and leave it unfinished?");
    else if (ui->stackedWidget->currentIndex() == 1 && !m_recovered && video_total + photo_num > 0)
        question = tr("%1 and %2 were found and not recovered. Close Tessaro all the same? What was found is "
                      "forgotten; the card can be scanned again.")
                           .arg(video_total == 1 ? tr("1 video") : tr("%1 videos").arg(video_total),
                                photo_num == 1 ? tr("1 photo") : tr("%1 photos").arg(photo_num));
    // Staying open is the answer Enter gives.
    if (!question.isEmpty()
        && m_seams.choose(this, tr("Information"), question, {tr("Keep Tessaro open"), tr("Close")}) != 1) {
        // The window stays open and no work is stopped.
        event->ignore();
        return;
    }
    // The reading stops at its next chunk; main() takes the work folder away.
    if (m_scanThread && m_scanThread->isRunning())
        scan_flag = 0;
    // Accepting lets app.exec() return in main, which ends the process at once while any worker
    // still runs.
    QMainWindow::closeEvent(event);
}
