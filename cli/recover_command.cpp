/*
 * Runs the recover command. It parses SOURCE, FOLDER and options, opens the source, and picks
 * KorvoRecoverFile under FOLDER, or another folder from next_free_folder when an earlier recovery
 * is there and --overwrite is absent. It checks that this folder could be made, then runs the scan
 * and checks the chosen numbers against what was found. worth_writing filters the choice, and
 * savefile_new runs through run_worker. The thread's signals fill local records of each file's
 * verdict, number and outcome, which are then reported as JSON or text. Any failed write makes the
 * exit code EXIT_DESTINATION.
 */
#include "cli/commands.h"

#include "cli/json_writer.h"
#include "cli/name_keys.h"
#include "cli/run_worker.h"
#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "cli/source_choice.h"
#include "cli/video_listing.h"
#include "cli/work_dir.h"
#include "drives/destination_check.h"
#include "drives/drive_table.h"
#include "recover/file_names.h"
#include "recover/recovery_folder.h"
#include "recover/recovery_thread.h"
#include "recover/worth_writing.h"
#include "scan/byte_source.h"
#include "scan/scan_tables.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <cstdio>
#include <vector>

namespace {

// One record per fileWritten signal. The verdict and chunk counts come from the fileJudged just
// before it when the names match; otherwise they stay empty and -1.
struct WrittenFile {
    QString name;
    bool complete;
    QString error;
    QString verdict;
    int located;  // a video's chunks found of its index's; -1 for a photo
    int chunks;
};

// What the text listing says of a file beyond its name.
QString judgement(const WrittenFile &f)
{
    // Photos (chunks below zero) and intact videos show the verdict alone. Other videos read like
    // "partial, 12 of 15 chunks found".
    if (f.chunks < 0 || f.verdict == QLatin1String("intact"))
        return f.verdict;
    return QStringLiteral("%1, %2 of %3 chunks found").arg(f.verdict).arg(f.located).arg(f.chunks);
}

struct RecoverOptions {
    QString source;
    QString folder;
    QString work;
    QString session;
    bool json = false;
    bool overwrite = false;  // write over an earlier recovery in FOLDER
    bool choose = false;     // --only or --photos: only the files named
    bool own_names = false;  // --names: files under the names the card remembers
    bool keep_layout = false; // --keep-layout: partial videos with every chunk at its offset, filler for the missing
    std::vector<int> videos;
    std::vector<int> photos;
};

// "3,7,12": numbers from 0, at least one. What is wrong with it, or empty.
QString parse_numbers(const QString &option, const QString &text, std::vector<int> *numbers)
{
    // Each comma-separated part must parse on its own, so "3,,7" or a trailing comma rejects the
    // whole value. Numbers are appended in order, duplicates included, and repeating --only adds
    // to the same list.
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok || n < 0)
            return QStringLiteral("%1 takes numbers from 0, separated by commas: \"%2\" is not one")
                    .arg(option, part);
        numbers->push_back(n);
    }
    return QString();
}

// What is wrong with the arguments; empty when nothing is.
QString parse(const QStringList &args, RecoverOptions *o)
{
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // The flags without a value are matched first. The missing-value check then comes before
        // any branch that consumes args[++i], so a value-taking option at the end is refused
        // instead of reading past the list. "--only --json" hands "--json" to parse_numbers, which
        // rejects it.
        const bool has_value = i + 1 < args.size();
        const bool numbered = a == QLatin1String("--only") || a == QLatin1String("--photos");
        const bool named = a == QLatin1String("--work") || a == QLatin1String("--session");
        if (a == QLatin1String("--json")) {
            o->json = true;
        } else if (a == QLatin1String("--names")) {
            o->own_names = true;
        } else if (a == QLatin1String("--keep-layout")) {
            o->keep_layout = true;
        } else if (a == QLatin1String("--overwrite")) {
            o->overwrite = true;
        } else if ((named || numbered) && !has_value) {
            return QStringLiteral("%1 needs a value").arg(a);
        } else if (a == QLatin1String("--work")) {
            o->work = args[++i];
        } else if (a == QLatin1String("--session")) {
            o->session = args[++i];
        } else if (numbered) {
            o->choose = true;
            const QString wrong = parse_numbers(a, args[++i], a == QLatin1String("--only") ? &o->videos : &o->photos);
            if (!wrong.isEmpty())
                return wrong;
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option %1").arg(a);
        } else {
            positional << a;
        }
    }
    // Exactly two words that are not options are required, in the order SOURCE, FOLDER, wherever
    // the options stand among them.
    if (positional.size() != 2)
        return QStringLiteral("recover needs a SOURCE and a FOLDER");
    o->source = positional[0];
    o->folder = positional[1];
    return QString();
}

// The first number the scan did not find, as a message; empty when all were.
QString missing_number(const std::vector<int> &numbers, std::uint32_t found, const char *what)
{
    // Reports the first number, in the order given, that is at or above the count found. With 3
    // videos, "--only 1,5" gives "there is no video 5: the scan found 3, numbered 0 to 2".
    // Negative numbers were already refused, so the unsigned cast keeps each value.
    for (const int n : numbers)
        if (std::uint32_t(n) >= found)
            return found == 0 ? QStringLiteral("there is no %1 %2: the scan found none").arg(QLatin1String(what)).arg(n)
                              : QStringLiteral("there is no %1 %2: the scan found %3, numbered 0 to %4")
                                        .arg(QLatin1String(what)).arg(n).arg(found).arg(found - 1);
    return QString();
}

// Whether `dir` can be made: its nearest existing folder is one this user
// may write to. Nothing is created, so that a run that ends early leaves
// nothing behind.
bool can_create(const QString &dir, QString *error)
{
    QFileInfo at(dir);
    // Climbs to parent folders until one exists, is a symbolic link, or is the root. For
    // /media/usb/out/KorvoRecoverFile with only /media/usb present, /media/usb is the one tested.
    // A dangling link stops the climb and is then reported as not a folder.
    while (!at.exists() && !at.isSymLink() && !at.isRoot())
        at = QFileInfo(at.absolutePath());
    if (at.exists() && at.isDir() && at.isWritable())
        return true;
    *error = QStringLiteral("cannot create %1: %2 %3").arg(dir, at.absoluteFilePath(),
                                                            at.isDir() ? QStringLiteral("is not writable")
                                                                       : QStringLiteral("is not a folder"));
    return false;
}

}  // namespace

int recover_command(const QStringList &args)
{
    // Differences against this count give the bytes read by this command alone, split below into
    // the scan's share and the recovery's share.
    const std::uint64_t read_at_start = source_bytes_read();
    RecoverOptions options;
    QString error = parse(args, &options);
    if (!error.isEmpty())
        return usage_error(error);
    const QString &source = options.source;
    const bool json = options.json;
    if (!choose_source(source, &error)) {
        report_cannot_open(source, error);
        return EXIT_SOURCE;
    }
    // A destination on the card being recovered is refused before any scanning.
    const QString on_source = destination_on_source(options.folder, source_path());
    if (!on_source.isEmpty()) {
        std::fprintf(stderr, "tessaro-cli: %s\n", qPrintable(on_source));
        return EXIT_DESTINATION;
    }
    // An earlier recovery is kept, as the window keeps it unless told: this
    // one goes into a new folder beside it.
    const QString usual = QDir(options.folder).absolutePath() + QStringLiteral("/KorvoRecoverFile");
    const bool earlier = holds_files(usual);
    // With --overwrite, or with no earlier files, the usual folder is used directly.
    const QString dir = earlier && !options.overwrite ? next_free_folder(usual) : usual;
    if (!can_create(dir, &error)) {
        std::fprintf(stderr, "tessaro-cli: %s\n", qPrintable(error));
        return EXIT_DESTINATION;
    }
    RunWorkDir work;
    if (!work.set_up(options.work, &error)) {
        std::fprintf(stderr, "tessaro-cli: work folder: %s\n", qPrintable(error));
        return EXIT_DESTINATION;
    }
    // Only the recovery reads the videos' bytes, once, as it writes them.
    const ScanRun run = run_scan(false, options.session);
    // A scan that did not end well returns its own exit status, and nothing is written.
    const int status = report_scan_run(run, options.session);
    if (status != EXIT_OK)
        return status;
    // Videos are checked before photos, and only the first missing number is reported.
    QString missing = missing_number(options.videos, video_total, "video");
    if (missing.isEmpty())
        missing = missing_number(options.photos, photo_num, "photo");
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "tessaro-cli: %s\n", qPrintable(missing));
        return EXIT_USAGE;
    }
    // Without --only or --photos, a default RecoveryChoice is handed in. The empty videos and
    // photos that worth_writing reports become the "left out" names.
    const WorthWriting worth = worth_writing(options.choose ? RecoveryChoice::only(options.videos, options.photos)
                                                            : RecoveryChoice());
    // Nothing to write makes no folder either.
    const bool nothing = worth.choice.videos.empty() && worth.choice.photos.empty();
    // The folder is made only after every check has passed and only when something will be
    // written, so a run that stops early, or has nothing to write, leaves no folder behind.
    if (!nothing && !QDir().mkpath(dir)) {
        std::fprintf(stderr, "tessaro-cli: cannot create %s\n", qPrintable(dir));
        return EXIT_DESTINATION;
    }
    if (earlier && !nothing)
        std::fprintf(stderr,
                     options.overwrite ? "tessaro-cli: %s holds an earlier recovery; files of the same names are written "
                                         "over (--overwrite)\n"
                                       : "tessaro-cli: %s holds an earlier recovery, which is kept; this one goes into "
                                         "%s (--overwrite writes over it)\n",
                     qPrintable(usual), qPrintable(dir));

    // Taken before the recovery thread runs, so total_read minus this figure is what the recovery
    // read.
    const std::uint64_t scan_read = source_bytes_read() - read_at_start;
    QStringList left_out;
    for (const int n : worth.empty_videos)
        left_out << QStringLiteral("%1.mp4").arg(n);
    for (const int j : worth.empty_photos)
        left_out << QStringLiteral("%1.jpg").arg(j);
    if (!json)
        for (const QString &name : left_out)
            std::printf("left out %s (empty: nothing of it was found on the card)\n", qPrintable(name));

    save_dir = dir;
    std::vector<WrittenFile> files;
    std::uint64_t bytes_written = 0;
    int failed = 0;
    QString first_error;
    qulonglong unreadable = 0;
    QMap<QString, int> verdicts;  // files by verdict
    // Holds the most recent fileJudged. The fileWritten handler pairs it with the written file by
    // name.
    WrittenFile judged{};
    savefile_new thread;
    thread.setChoice(worth.choice);
    thread.setOwnNames(options.own_names);
    thread.setLayout(options.keep_layout ? PlanLayout::KeepLayout : PlanLayout::Playable);
    QMap<QString, int> photo_numbers;
    // A video's file, whatever its extension, by its number: the files
    // judged with chunks are videos, named by their number.
    QMap<QString, int> video_numbers;
    // The handlers capture these locals by reference and fill them in while run_worker runs. The
    // reports below read them only afterwards.
    QObject::connect(&thread, &savefile_new::fileJudged, &thread,
                     [&](const QString &name, const QString &verdict, int located, int chunks) {
                         judged = {name, false, {}, verdict, located, chunks};
                         // Counted by verdict text. The reports read "intact", "partial", "empty",
                         // "rebuilt index" and "no index".
                         ++verdicts[verdict];
                     });
    QObject::connect(&thread, &savefile_new::fileIdentified, &thread, [&](const QString &name, bool video, int number) {
        (video ? video_numbers : photo_numbers).insert(name, number);
    });
    QObject::connect(&thread, &savefile_new::fileWritten, &thread,
                     [&](const QString &name, bool complete, const QString &why) {
                         WrittenFile f = judged.name == name ? judged : WrittenFile{name, false, {}, {}, -1, -1};
                         f.complete = complete;
                         f.error = why;
                         files.push_back(f);
                         // What landed on the destination, complete or not.
                         bytes_written += std::uint64_t(QFileInfo(name).size());
                         if (!json)
                             std::printf("%s %s (%s)%s\n", complete ? "wrote " : "FAILED", qPrintable(name),
                                         qPrintable(judgement(f)),
                                         complete ? "" : qPrintable(QStringLiteral(": ") + why));
                     });
    QObject::connect(&thread, &savefile_new::recoveryFinished, &thread,
                     [&](int f, const QString &why, qulonglong lost) {
                         failed = f;
                         first_error = why;
                         unreadable = lost;
                     });
    // With nothing chosen the thread is not run, so files and the verdict counts stay empty and
    // the reports show zeros.
    if (!nothing)
        run_worker(thread);
    const std::uint64_t total_read = source_bytes_read() - read_at_start;
    const std::uint64_t peak_memory = peak_memory_bytes();

    if (json) {
        JsonWriter w;
        w.begin_object();
        w.key("source");
        w.value(source_path());
        w.key("folder");
        // Empty when nothing was written, since no folder was made then.
        w.value(nothing ? QString() : dir);
        w.key("videos");
        w.value(std::uint64_t(video_total));
        w.key("photos");
        w.value(std::uint64_t(photo_num));
        w.key("earlier_recovery");
        w.value(earlier ? usual : QString());
        w.key("chosen");
        w.flag(options.choose);
        w.key("files");
        w.begin_array();
        for (const WrittenFile &f : files) {
            w.begin_object();
            w.key("name");
            w.value(f.name);
            w.key("complete");
            w.flag(f.complete);
            w.key("error");
            w.value(f.error);
            w.key("verdict");
            w.value(f.verdict);
            if (video_numbers.contains(f.name)) {
                VideoFacts facts = facts_of_video(video_numbers.value(f.name));
                // Laid out as the recording's index does, no file plays an index of its own.
                facts.playable_index = facts.playable_index && !options.keep_layout;
                write_video_facts(w, facts);
                write_placed_by(w, video_numbers.value(f.name));
            }
            // The entry is looked up by the file's number, first among videos and then among
            // photos. A name found in neither writes no name keys.
            write_name_keys(w, video_numbers.contains(f.name)   ? video_entry(video_numbers.value(f.name))
                               : photo_numbers.contains(f.name) ? photo_entry(photo_numbers.value(f.name))
                                                                : nullptr);
            // Chunk counts appear only for files judged with chunks, which are the videos.
            if (f.chunks >= 0) {
                w.key("located");
                w.value(std::uint64_t(f.located));
                w.key("chunks");
                w.value(std::uint64_t(f.chunks));
            }
            w.end_object();
        }
        w.end_array();
        w.key("left_out");
        w.begin_array();
        for (const QString &name : left_out)
            w.value(name);
        w.end_array();
        for (const char *verdict : {"intact", "partial"}) {
            w.key(verdict);
            w.value(std::uint64_t(verdicts.value(QLatin1String(verdict))));
        }
        w.key("empty");
        // Counts both the left-out files and those the thread judged empty. For example, 2 left
        // out and 1 judged empty give 3.
        w.value(std::uint64_t(left_out.size() + verdicts.value(QStringLiteral("empty"))));
        // Recordings whose index was never written, counted apart.
        w.key("rebuilt_index");
        w.value(std::uint64_t(verdicts.value(QStringLiteral("rebuilt index"))));
        w.key("no_index");
        w.value(std::uint64_t(verdicts.value(QStringLiteral("no index"))));
        w.key("failed");
        w.value(std::uint64_t(failed));
        // The card's unreadable bytes, as the scan reports them, and where
        // they lie; then those of them the written files hold as zeros.
        w.key("unreadable_bytes");
        w.value(scan_unreadable.bytes());
        write_unreadable_areas(w);
        w.key("unreadable_in_files");
        w.value(std::uint64_t(unreadable));
        w.key("bytes_written");
        w.value(bytes_written);
        w.key("source_bytes_read");
        w.value(total_read);
        w.key("scan_bytes_read");
        w.value(scan_read);
        w.key("recovery_bytes_read");
        w.value(total_read - scan_read);
        w.key("peak_memory_bytes");
        w.value(peak_memory);
        w.end_object();
        std::printf("%s\n", qPrintable(w.text()));
    } else {
        int videos_written = 0;
        for (const WrittenFile &f : files)
            videos_written += video_numbers.contains(f.name);
        // One message is for a scan that found nothing at all; the other is for a choice whose
        // files were all empty.
        if (nothing)
            std::printf(video_total + photo_num == 0 ? "Nothing to recover: the scan found no video and no photo\n"
                                                     : "Nothing to recover: nothing of the chosen files was found on "
                                                       "the card\n");
        else
            std::printf("Recovered %d of %u videos and %d of %u photos into %s\n", videos_written, video_total,
                        int(files.size()) - videos_written, photo_num, qPrintable(dir));
        if (earlier && !options.overwrite && !nothing)
            std::printf("(%s holds an earlier recovery, kept as it was)\n", qPrintable(usual));
        for (const WrittenFile &f : files) {
            if (!video_numbers.contains(f.name))
                continue;
            VideoFacts facts = facts_of_video(video_numbers.value(f.name));
            // The size on the destination replaces the fact's size before left_out_text builds its
            // note.
            facts.file_size = std::uint64_t(QFileInfo(f.name).size());
            const QString left_out = left_out_text(facts);
            std::printf("%s%s%s\n", qPrintable(video_line(video_numbers.value(f.name), facts, judgement(f))),
                        qPrintable(name_suffix(video_entry(video_numbers.value(f.name)))),
                        qPrintable(left_out.isEmpty() ? left_out : QStringLiteral("  (") + left_out + QLatin1Char(')')));
        }
        // Partial files were written whole all the same: what they lack was
        // not found on the card. Empty ones hold nothing and were left out.
        std::printf("%d intact, %d partial, %d empty (left out)\n", verdicts.value(QStringLiteral("intact")),
                    verdicts.value(QStringLiteral("partial")),
                    int(left_out.size()) + verdicts.value(QStringLiteral("empty")));
        const int rebuilt = verdicts.value(QStringLiteral("rebuilt index")), raw = verdicts.value(QStringLiteral("no index"));
        if (rebuilt + raw != 0)
            std::printf("%d with an index made anew (video, and the sound told apart between its pictures), %d without index as raw streams\n", rebuilt,
                        raw);
        if (const std::uint64_t card_unreadable = scan_unreadable.bytes())
            std::printf("%llu bytes of the card could not be read (%s); %llu of them lie in the files written, as "
                        "zeros\n",
                        static_cast<unsigned long long>(card_unreadable), qPrintable(unreadable_areas_text()),
                        static_cast<unsigned long long>(unreadable));
        if (failed)
            std::printf("%d files could not be written completely; the first: %s\n", failed, qPrintable(first_error));
        std::printf("Wrote %llu bytes\n", static_cast<unsigned long long>(bytes_written));
        std::printf("Read %s: the scan %llu, the recovery %llu\n", qPrintable(bytes_of_source(total_read, source_size())),
                    static_cast<unsigned long long>(scan_read), static_cast<unsigned long long>(total_read - scan_read));
        std::printf("Peak memory %llu bytes\n", static_cast<unsigned long long>(peak_memory));
    }
    // A single failed write makes the whole command return EXIT_DESTINATION, even when other files
    // were written.
    return failed ? EXIT_DESTINATION : EXIT_OK;
}
