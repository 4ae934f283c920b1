// tessaro-cli: the scan and recovery engine from the command line.
#include "cli/commands.h"
#include "scan/large_blocks.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// The engine's debug lines are for whoever asked for them; without
// --verbose they would mix with the progress on stderr.
void quiet(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Debug and info lines are dropped; warnings and worse are still printed in Qt's log format.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

const char USAGE[] =
        "usage: tessaro-cli drives\n"
        "       tessaro-cli scan SOURCE [--json] [--work DIR] [--session FILE]\n"
        "       tessaro-cli recover SOURCE FOLDER [--only N,M,...] [--photos N,...] [--overwrite] [--names] [--keep-layout] [--json] [--work DIR]\n"
        "                           [--session FILE]\n"
        "       tessaro-cli image DEVICE FILE.img\n"
        "       tessaro-cli --version | --help\n"
        "SOURCE is a listed drive (/dev/...), another block device or an image file.\n"
        "recover writes into FOLDER/KorvoRecoverFile; when that holds an earlier recovery, into a new folder\n"
        "beside it (KorvoRecoverFile-2, -3, ...), or over it with --overwrite. --only and --photos name the\n"
        "videos and photos to write by the numbers the scan gives them; without them everything is written.\n"
        "--session FILE keeps the scan's state in FILE as it goes: a scan cut short goes on from where it stopped,\n"
        "a finished one gives its results (and recover its files) reading only the sectors that identify the card\n"
        "and the bytes it copies. A session of another card, cut short or damaged is refused (exit 2).\n"
        "A video the card holds only part of plays under an index of its own that lists what was found;\n"
        "--keep-layout writes every chunk at its original offset instead, missing ones as filler.\n"
        "--verbose, with any command, writes the engine's diagnostic lines to stderr.\n"
        "See tessaro-cli(1) for what the reports and verdicts mean.\n";

}  // namespace

int usage_error(const QString &problem)
{
    // The problem comes first, then the full usage, both on stderr.
    std::fprintf(stderr, "tessaro-cli: %s\n%s", qPrintable(problem), USAGE);
    return EXIT_USAGE;
}

int main(int argc, char **argv)
{
    return_large_blocks_to_system();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // removeAll returns how many were removed, so zero means no --verbose; removing it also keeps
    // it out of the command's own arguments, wherever it stood.
    if (!args.removeAll(QStringLiteral("--verbose")))
        qInstallMessageHandler(quiet);
    if (args.isEmpty())
        return usage_error(QStringLiteral("no command given"));
    // Help is looked for anywhere before the command is taken, so "scan --help" prints the usage
    // and exits 0.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("%s", USAGE);
        return EXIT_OK;
    }
    const QString command = args.takeFirst();
    // --version counts only as the first argument; anywhere else it reaches the command as an
    // ordinary argument.
    if (command == QLatin1String("--version")) {
        std::printf("tessaro-cli %s\n", TESSARO_VERSION);
        return EXIT_OK;
    }
    // Each command receives the remaining arguments with the command word already removed.
    if (command == QLatin1String("drives"))
        return drives_command(args);
    if (command == QLatin1String("scan"))
        return scan_command(args);
    if (command == QLatin1String("recover"))
        return recover_command(args);
    if (command == QLatin1String("image"))
        return image_command(args);
    // A first word starting with '-' is reported as an unknown option, anything else as an unknown
    // command.
    return usage_error(command.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option %1").arg(command)
                                                            : QStringLiteral("unknown command %1").arg(command));
}
