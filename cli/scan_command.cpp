/*
 * Runs the scan command. It parses the options and one SOURCE, opens the source, sets up the work
 * folder, and runs the scan. It then prints the report as JSON or text, with the bytes this
 * command read and its peak memory. Each failing step returns at once with its own exit code: a
 * usage error, EXIT_SOURCE, EXIT_DESTINATION, or the status from report_scan_run.
 */
#include "cli/commands.h"

#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "cli/source_choice.h"
#include "cli/work_dir.h"
#include "drives/drive_table.h"
#include "scan/byte_source.h"
#include <cstdio>

namespace {

struct ScanOptions {
    QString source;
    QString work;
    QString session;
    bool json = false;
};

// What is wrong with the arguments; empty when nothing is.
QString parse(const QStringList &args, ScanOptions *options)
{
    // Options may stand before or after SOURCE. A second word that is not an option is refused,
    // and --work or --session as the last argument reports its missing value.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--json"))
            options->json = true;
        else if (a == QLatin1String("--work") && i + 1 < args.size())
            options->work = args[++i];
        else if (a == QLatin1String("--work"))
            return QStringLiteral("--work needs a folder");
        else if (a == QLatin1String("--session") && i + 1 < args.size())
            options->session = args[++i];
        else if (a == QLatin1String("--session"))
            return QStringLiteral("--session needs a file");
        else if (a.startsWith(QLatin1String("--")))
            return QStringLiteral("unknown option %1").arg(a);
        else if (!options->source.isEmpty())
            return QStringLiteral("scan takes one SOURCE, not also %1").arg(a);
        else
            options->source = a;
    }
    return options->source.isEmpty() ? QStringLiteral("scan needs a SOURCE") : QString();
}

}  // namespace

int scan_command(const QStringList &args)
{
    const std::uint64_t read_at_start = source_bytes_read();
    ScanOptions options;
    const QString wrong = parse(args, &options);
    if (!wrong.isEmpty())
        return usage_error(wrong);
    QString error;
    if (!choose_source(options.source, &error)) {
        report_cannot_open(options.source, error);
        return EXIT_SOURCE;
    }
    RunWorkDir work;
    if (!work.set_up(options.work, &error)) {
        std::fprintf(stderr, "tessaro-cli: work folder: %s\n", qPrintable(error));
        return EXIT_DESTINATION;
    }

    const ScanRun run = run_scan(true, options.session);
    const int status = report_scan_run(run, options.session);
    if (status != EXIT_OK)
        return status;
    // The bytes read since the start of this command, so reads made before it do not count.
    const CommandCost cost{source_bytes_read() - read_at_start, peak_memory_bytes()};
    if (options.json)
        std::printf("%s\n", qPrintable(scan_report_json(source_path(), source_size(), cost)));
    else
        std::printf("%s", qPrintable(scan_report_text(source_path(), source_size(), work.path(), work.kept(), cost)));
    return EXIT_OK;
}
