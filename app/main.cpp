// tessaro: the window.
#include "app/main_window.h"
#include "scan/large_blocks.h"
#include "scan/work_folder.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    return_large_blocks_to_system();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tessaro"));
    MainWindow window;
    window.setSessionFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                            + QStringLiteral("/sessions"));
    window.show();
    const int status = app.exec();
    // This instance's own work folder; a private stand-in goes with the window.
    if (temp_dir == work_folder_default())
        QDir(temp_dir).removeRecursively();
    if (window.workersRunning()) {
        // Closed while a scan, recovery or copy runs: the worker is not
        // waited for, and must not see the process-wide tables torn down
        // under it either, so end the process here.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
