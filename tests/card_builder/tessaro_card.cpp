// tessaro-card: builds card images for tests, benchmarks and demos.
//   tessaro-card build LAYOUT.json OUT.img [MANIFEST.json]
//   tessaro-card demo OUT.img [MANIFEST.json]
//   tessaro-card session OUT.img [MANIFEST.json]
//   tessaro-card fat32 OUT.img [MANIFEST.json]
//   tessaro-card world SEED OUT.img MANIFEST.json --originals DIR [--cache DIR]
#include "card_builder/camera_session.h"
#include "card_builder/card_writer.h"
#include "card_builder/demo_card.h"
#include "card_builder/fat32_card.h"
#include "card_builder/named_card_command.h"
#include "card_builder/json_numbers.h"
#include "card_builder/layout_json.h"
#include "card_builder/manifest_json.h"
#include "card_builder/media_encoder.h"
#include "card_builder/world_card.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Printed whole by usage() for any unknown command, a wrong argument count or an option value that
// does not parse.
const char USAGE[] =
    "usage: tessaro-card build LAYOUT.json OUT.img [MANIFEST.json] [--originals DIR]\n"
    "       tessaro-card demo OUT.img [MANIFEST.json] [--originals DIR]\n"
    "       tessaro-card session OUT.img [MANIFEST.json] [--recordings N] [--markers none|around|before-each]\n"
    "                            [--no-proxies] [--no-thumbnails] [--tail BYTES] [CLIP OPTIONS] [--originals DIR]\n"
    "       tessaro-card named fat32|exfat|exfat-formatted OUT.img [MANIFEST.json] [--partition-at BYTES]\n"
    "       tessaro-card fat32 OUT.img [MANIFEST.json] [--size BYTES] [--partition-at BYTES] [--gpt]\n"
    "                          [--seconds S] [--later-seconds S] [CLIP OPTIONS] [--originals DIR]\n"
    "       tessaro-card world SEED OUT.img MANIFEST.json --originals DIR [--cache DIR]\n"
    "clip options: --keep-sei (x264's SEI stays in the first sample), --no-delimiters,\n"
    "              --hevc (H.265 by libx265; a session's proxies stay H.264)\n"
    "--originals DIR: also writes every file as it was before it went on the card\n";

// Exit status 2 means bad usage; main() also maps a status of 2 from the named command to this
// text.
int usage()
{
    std::fputs(USAGE, stderr);
    return 2;
}

// Exit status 1 means the command was understood but failed, with the reason on stderr.
int fail(const QString &why)
{
    std::fprintf(stderr, "tessaro-card: %s\n", qPrintable(why));
    return 1;
}

// One summary line for the image and then one line per file, listing each extent as card position,
// file offset and length in bytes.
void print_manifest(const QString &image, const card::Manifest &m, qint64 ms)
{
    std::printf("%s: %llu bytes, seed %llu, %s noise, written in %lld ms\n", qPrintable(image),
                static_cast<unsigned long long>(m.image_size), static_cast<unsigned long long>(m.seed),
                qPrintable(card::noise_name(m.noise)), static_cast<long long>(ms));
    for (const card::PlacedFile &f : m.files) {
        std::printf("  %-16s %10llu bytes", qPrintable(f.name), static_cast<unsigned long long>(f.size));
        for (const card::Extent &e : f.extents)
            std::printf("  [card %llu, file %llu, %llu]", static_cast<unsigned long long>(e.card_pos),
                        static_cast<unsigned long long>(e.file_offset), static_cast<unsigned long long>(e.length));
        std::printf("\n");
    }
}

// Writes one file's pre-card bytes into `dir` under its own name, either copied from its path or
// written from its in-memory data when it has no path.
bool write_original(const card::Content &c, const QString &dir, QString *error)
{
    const QString to = QDir(dir).filePath(c.name);
    // QFile::copy does not overwrite an existing file, so any file left from an earlier run is
    // removed first.
    QFile::remove(to);
    if (!c.path.isEmpty()) {
        if (QFile::copy(c.path, to))
            return true;
    } else {
        QFile f(to);
        // A short write counts as a failure, the same as an open that fails.
        if (f.open(QIODevice::WriteOnly) && f.write(c.data) == c.data.size())
            return true;
    }
    *error = QStringLiteral("cannot write %1").arg(to);
    return false;
}

bool write_originals(const std::vector<card::Content> &files, const QString &dir, QString *error)
{
    // An empty folder means --originals was not given, so there is nothing to do.
    if (dir.isEmpty())
        return true;
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make %1").arg(dir);
        return false;
    }
    // Stops at the first file that cannot be written, leaving the ones before it in place.
    for (const card::Content &c : files)
        if (!write_original(c, dir, error))
            return false;
    return true;
}

// Shared by the build, demo and session commands. It builds the image and optional manifest from
// the layout, writes the originals, then prints the manifest with the elapsed time.
int build(const card::Layout &layout, const QString &image, const QString &manifest, const QString &originals)
{
    QElapsedTimer timer;
    timer.start();
    const card::CardResult r = card::build_card(layout, image, manifest);
    if (!r.ok)
        return fail(r.error);
    // An interleaved placement carries two files, and both get an original.
    std::vector<card::Content> files;
    for (const card::Placement &p : layout.placements) {
        files.push_back(p.file);
        if (p.kind == card::Placement::Interleaved)
            files.push_back(p.second);
    }
    QString error;
    if (!write_originals(files, originals, &error))
        return fail(error);
    print_manifest(image, r.manifest, timer.elapsed());
    return 0;
}

// The manifest of a FAT32 card, with what a raw layout has no word for.
bool save_fat32_manifest(const card::Fat32Card &c, const QString &path, QString *error)
{
    // JSON numbers are doubles, so the volume's byte values are converted before they are stored.
    return card::save_manifest(c.manifest, path, error,
                               {{"deleted", QJsonArray::fromStringList(c.deleted)},
                                {"partition_at", double(c.volume.partition_at)},
                                {"cluster_size", double(c.volume.cluster_size)},
                                {"data_start", double(c.volume.data_start)}});
}

// One card of the card world. Clips are kept in the cache folder from run
// to run (by default $TESSARO_CARD_CACHE, else /tmp/tessaro-card-cache).
int world(const QStringList &args, const QString &originals, QString cache)
{
    // args[1] is the seed; a value that is not an unsigned integer is a usage error.
    bool ok = false;
    const std::uint64_t seed = args[1].toULongLong(&ok);
    if (!ok)
        return usage();
    QString error;
    // Both checks must pass, because a world camera may draw H.265. When an encoder is missing the
    // seed is reported as skipped with status 3 rather than failed, and the same happens when the
    // world itself skips.
    if (!card::ffmpeg_available(&error) || !card::hevc_available(&error)) {
        std::printf("seed %llu skipped: %s\n", static_cast<unsigned long long>(seed), qPrintable(error));
        return 3;
    }
    // An empty --cache value falls back to the environment variable and then to the fixed folder;
    // that folder is not removed afterwards, so encoded clips are reused.
    if (cache.isEmpty())
        cache = qEnvironmentVariable("TESSARO_CARD_CACHE", QStringLiteral("/tmp/tessaro-card-cache"));
    if (!QDir().mkpath(cache))
        return fail(QStringLiteral("cannot make %1").arg(cache));
    // args[2] is the image and args[3] the manifest; samples for the telemetry track come from
    // TESSARO_SAMPLES.
    const card::WorldCard c =
        card::build_world_card(seed, args[2], args[3], originals, cache, qEnvironmentVariable("TESSARO_SAMPLES"));
    if (c.skipped) {
        std::printf("seed %llu skipped: %s\n", static_cast<unsigned long long>(seed), qPrintable(c.error));
        return 3;
    }
    if (!c.ok)
        return fail(QStringLiteral("seed %1: %2").arg(seed).arg(c.error));
    std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), qPrintable(c.summary));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    // Lets a single dash also introduce a long option, so "-originals" is read the same as
    // "--originals".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption originals("originals", "", "DIR"), keep_sei("keep-sei"), no_delimiters("no-delimiters"),
        hevc("hevc"), recordings("recordings", "", "N"), markers("markers", "", "KIND"), no_proxies("no-proxies"),
        no_thumbnails("no-thumbnails"), tail("tail", "", "BYTES"), size("size", "", "BYTES"),
        partition_at("partition-at", "", "BYTES"), seconds("seconds", "", "S"), later_seconds("later-seconds", "", "S"), gpt("gpt"),
        clip_cache("cache", "", "DIR");
    parser.addOptions({originals, keep_sei, no_delimiters, hevc, recordings, markers, no_proxies, no_thumbnails, tail,
                       size, partition_at, seconds, later_seconds, gpt, clip_cache});
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "tessaro-card: %s\n", qPrintable(parser.errorText()));
        return usage();
    }
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    const QString out_dir = parser.value(originals);
    // Scratch space for the clips and photos of every command except world; it is removed when
    // main returns.
    QTemporaryDir cache;
    if (!cache.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    // An unset option leaves *v at its default and counts as success; a set one must parse through
    // json_u64.
    auto bytes = [&](const QCommandLineOption &o, std::uint64_t *v) {
        return !parser.isSet(o) || card::json_u64(QJsonValue(parser.value(o)), v);
    };
    // Applied to each clip of a command; the clip's codec is set separately, by --hevc.
    auto clip_options = [&](card::ClipOptions *c) {
        c->keep_sei = parser.isSet(keep_sei);
        c->delimiters = !parser.isSet(no_delimiters);
    };
    // What the clips need: ffmpeg, and libx265 with --hevc.
    auto encoders_missing = [&](QString *why) {
        // With --hevc only hevc_available is checked, otherwise only ffmpeg_available.
        return parser.isSet(hevc) ? !card::hevc_available(why) : !card::ffmpeg_available(why);
    };

    // Each command checks its own argument count, and anything that matches no branch falls
    // through to usage() at the end.
    if (command == QLatin1String("build") && (args.size() == 3 || args.size() == 4)) {
        QFile f(args[1]);
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(args[1], f.errorString()));
        card::Layout layout;
        QString error;
        // The layout file's folder is handed on alongside the temporary cache path.
        if (!card::layout_from_json(f.readAll(), QFileInfo(args[1]).absolutePath(), cache.path(), &layout, &error))
            return fail(QStringLiteral("%1: %2").arg(args[1], error));
        // args.value(3) is an empty string when no manifest path was given.
        return build(layout, args[2], args.value(3), out_dir);
    }
    if (command == QLatin1String("demo") && (args.size() == 2 || args.size() == 3)) {
        QString error;
        // The demo layout needs ffmpeg, so without it the command fails with status 1 instead of
        // being skipped.
        if (!card::ffmpeg_available(&error))
            return fail(error);
        card::Layout layout;
        if (!card::demo_layout(cache.path(), &layout, &error))
            return fail(error);
        return build(layout, args[1], args.value(2), out_dir);
    }
    if (command == QLatin1String("session") && (args.size() == 2 || args.size() == 3)) {
        QString error;
        if (encoders_missing(&error))
            return fail(error);
        card::SessionOptions o;
        bool ok = true;
        if (parser.isSet(recordings))
            o.recordings = parser.value(recordings).toInt(&ok);
        // A bad --recordings number, --tail value or --markers name is a usage error, not a
        // failure.
        if (!ok || !bytes(tail, &o.tail)
            || (parser.isSet(markers) && !card::session_markers_from_name(parser.value(markers), &o.markers)))
            return usage();
        o.proxies = !parser.isSet(no_proxies);
        o.thumbnails = !parser.isSet(no_thumbnails);
        // The proxy gets the same SEI and delimiter settings as the main clip, but only the main
        // clip can become H.265.
        clip_options(&o.main);
        clip_options(&o.proxy);
        // An H.265 camera records its main file in H.265 and its proxy in H.264.
        if (parser.isSet(hevc))
            o.main.codec = card::ClipCodec::H265;
        card::Layout layout;
        if (!card::camera_session_layout(o, cache.path(), &layout, &error))
            return fail(error);
        return build(layout, args[1], args.value(2), out_dir);
    }
    if (command == QLatin1String("fat32") && (args.size() == 2 || args.size() == 3)) {
        QString error;
        if (encoders_missing(&error))
            return fail(error);
        card::Fat32Options o;
        bool ok = true, ok2 = true;
        if (parser.isSet(seconds))
            o.seconds = parser.value(seconds).toDouble(&ok);
        if (parser.isSet(later_seconds))
            o.later_seconds = parser.value(later_seconds).toDouble(&ok2);
        // Unset values keep the Fat32Options defaults; any set value that fails to parse is a
        // usage error.
        if (!ok || !ok2 || !bytes(size, &o.size) || !bytes(partition_at, &o.partition_at))
            return usage();
        clip_options(&o.clip);
        if (parser.isSet(hevc))
            o.clip.codec = card::ClipCodec::H265;
        o.gpt = parser.isSet(gpt);
        QElapsedTimer timer;
        timer.start();
        const card::Fat32Card c = card::fat32_card(o, args[1], cache.path());
        if (!c.ok)
            return fail(c.error);
        // The manifest is written only when a third argument names it; originals are written
        // whenever --originals is given.
        if ((args.size() == 3 && !save_fat32_manifest(c, args[2], &error)) || !write_originals(c.files, out_dir, &error))
            return fail(error);
        print_manifest(args[1], c.manifest, timer.elapsed());
        // Adds what print_manifest cannot show for this card: the names of the deleted files and
        // the cluster geometry.
        std::printf("  deleted: %s; clusters of %llu bytes from byte %llu\n", qPrintable(c.deleted.join(", ")),
                    static_cast<unsigned long long>(c.volume.cluster_size),
                    static_cast<unsigned long long>(c.volume.data_start));
        return 0;
    }
    if (command == QLatin1String("named") && (args.size() == 3 || args.size() == 4)) {
        // An unset or unparsable --partition-at reaches the command as 0.
        const int status = named_card_command(args, parser.value(partition_at).toULongLong(), cache.path());
        return status == 2 ? usage() : status;
    }
    // The world command requires --originals as well as exactly four arguments; without it the
    // usage text is printed.
    if (command == QLatin1String("world") && args.size() == 4 && !out_dir.isEmpty())
        return world(args, out_dir, parser.value(clip_cache));
    return usage();
}
