/*
 * Supplies the real behaviour behind each WindowSeams callback: Qt file dialogs, the desktop URL
 * opener, modal message boxes, a steady millisecond clock and drive enumeration. standard() fills
 * one struct with lambdas and returns it by value, so a test can start from it and replace single
 * members.
 */
#include "app/window_seams.h"

#include "drives/volume_probe.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

WindowSeams WindowSeams::standard()
{
    WindowSeams s;
    s.openFileName = [](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    s.saveFileName = [](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    s.existingDirectory = [](QWidget *parent, const QString &caption, const QString &dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
    };
    s.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    s.information = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    s.choose = [](QWidget *parent, const QString &title, const QString &text, const QStringList &answers) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
        QList<QAbstractButton *> buttons;
        for (const QString &answer : answers)
            buttons << box.addButton(answer, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        // Enter gives the first answer, the safe one; Esc gives Cancel where
        // it is offered, else the first answer too.
        if (!buttons.isEmpty()) {
            box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
            // Cancel is found by comparing against the translated word, so it only matches when
            // the caller passes that same translated text; if it is absent, indexOf gives -1 and
            // value falls back to the first button.
            const int cancel = answers.indexOf(QCoreApplication::translate("MainWindow", "Cancel"));
            box.setEscapeButton(buttons.value(cancel, buttons.first()));
        }
        box.exec();
        // A box closed without one of these buttons gives a null clickedButton, and therefore -1.
        return int(buttons.indexOf(box.clickedButton()));
    };
    s.clock = [] {
        // The static timer is shared by every copy of this lambda and starts on the first call, so
        // times count from that call.
        static QElapsedTimer timer;
        if (!timer.isValid())
            timer.start();
        return timer.elapsed();
    };
    s.enumerateDrives = [](DiskInfo *table) {
        const int count = get_disk_list(table);
        // The serial lines are written for the same count just returned by get_disk_list.
        print_disk_serials(table, count);
        return count;
    };
    return s;
}
