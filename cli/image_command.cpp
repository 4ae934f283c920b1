/*
 * Copies a device into an image file. It first finds the source size, then refuses a destination
 * without room, or a FAT32 one for more than 4 GB. Next it runs creatimage to the end with percent
 * progress on stderr, and finally maps a failure to a source or destination exit status. The
 * progress and result arrive through signals into locals that are read once run_worker returns.
 */
#include "cli/commands.h"

#include "cli/run_worker.h"
#include "cli/source_choice.h"
#include "drives/device_size.h"
#include "image/image_checks.h"
#include "image/image_copy.h"

#include <cstdio>
#include <unistd.h>

int image_command(const QStringList &args)
{
    // Any "--" argument is rejected before the count is checked, so a stray option gets its own
    // message.
    for (const QString &a : args)
        if (a.startsWith(QLatin1String("--")))
            return usage_error(QStringLiteral("unknown option %1").arg(a));
    if (args.size() != 2)
        return usage_error(QStringLiteral("image needs a DEVICE and a FILE.img"));
    const QString device = args[0];
    const QString destination = args[1];
    std::uint64_t size = 0;
    QString error;
    if (!source_byte_size(device, &size, &error)) {
        report_cannot_open(device, error);
        return EXIT_SOURCE;
    }
    // Checked before any copying, so a refused destination gets no file at all.
    switch (check_image_destination(size, destination)) {
    case ImageRefusal::NoSpace:
        std::fprintf(stderr, "tessaro-cli: no have available space. (%llu GB to copy)\n",
                     static_cast<unsigned long long>(whole_gigabytes(size)));
        return EXIT_DESTINATION;
    case ImageRefusal::WrongFormat:
        std::fprintf(stderr, "tessaro-cli: disk format is wrong (a FAT32 destination cannot hold more than 4 GB)\n");
        return EXIT_DESTINATION;
    case ImageRefusal::None:
        break;
    }

    // On a terminal, progress rewrites one line with \r; otherwise each percent gets its own line.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    int last_percent = -1;
    bool ok = false;
    qulonglong unreadable = 0;
    creatimage copy(device, size, destination);
    QObject::connect(&copy, &creatimage::UpdateSignal, &copy, [&](qulonglong done) {
        // A zero-size source reports 100 at once; for example, 512 done of 2048 gives 25.
        const int percent = size ? int(done * 100 / size) : 100;
        // Prints only when the whole percent changes, so at most 101 updates.
        if (percent == last_percent)
            return;
        last_percent = percent;
        std::fprintf(stderr, terminal ? "\rcopying %3d%%  %llu / %llu bytes" : "copying %d%%  %llu / %llu bytes\n",
                     percent, static_cast<unsigned long long>(done), static_cast<unsigned long long>(size));
    });
    QObject::connect(&copy, &creatimage::copyFinished, &copy, [&](bool good, qulonglong lost, const QString &why) {
        ok = good;
        unreadable = lost;
        error = why;
    });
    // Blocks until the copy finishes; the lambdas write into these locals by reference, which
    // remain valid until then.
    run_worker(copy);
    // Ends the \r line so later output starts on a fresh line.
    if (terminal && last_percent >= 0)
        std::fputc('\n', stderr);

    if (!ok) {
        const QString source_prefix = QStringLiteral("cannot open %1: ").arg(device);
        // The worker reports open failures as "cannot open DEVICE: reason"; this prefix is the
        // only thing telling a source error from a destination one.
        if (error.startsWith(source_prefix)) {
            report_cannot_open(device, error.mid(source_prefix.size()));
            return EXIT_SOURCE;
        }
        std::fprintf(stderr, "tessaro-cli: %s\n", qPrintable(error));
        return EXIT_DESTINATION;
    }
    std::printf("Finished: %s holds %llu bytes of %s\n", qPrintable(destination), static_cast<unsigned long long>(size),
                qPrintable(device));
    if (unreadable)
        std::printf("%llu bytes could not be read and were written as zeros\n", unreadable);
    return EXIT_OK;
}
