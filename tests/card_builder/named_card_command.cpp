/*
 * Builds one named card from command-line words, prints a line per file with its folder, time,
 * fate and start, and, when a fourth word is given, writes the same list with the card size as a
 * JSON manifest there.
 */
#include "card_builder/named_card_command.h"

#include "card_builder/named_cards.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

int named_card_command(const QStringList &args, std::uint64_t partition_at, const QString &cache_dir)
{
    // The caller must pass at least three words, since args[1] and args[2] are read without a
    // check.
    const QString kind = args[1], image = args[2];
    card::NamedCard c;
    if (kind == QLatin1String("fat32"))
        c = card::fat32_named_card(image, cache_dir, partition_at);
    else if (kind == QLatin1String("exfat") || kind == QLatin1String("exfat-formatted"))
        c = card::exfat_named_card(image, cache_dir, partition_at, kind == QLatin1String("exfat-formatted"));
    else
        return 2;
    // A missing tool or permission is reported in preference to an error.
    if (!c.ok) {
        std::fprintf(stderr, "tessaro-card: %s\n", qPrintable(c.skip.isEmpty() ? c.error : c.skip));
        return 1;
    }
    // Indexed by Fate's value: Live 0, Deleted 1, Formatted 2.
    static const char *const fates[] = {"live", "deleted", "formatted"};
    QJsonArray files;
    for (const card::NamedFile &f : c.files) {
        std::printf("  %-32s %-14s %-25s %-9s at %llu%s\n", qPrintable(f.name), qPrintable(f.folder),
                    qPrintable(f.recorded), fates[int(f.fate)], static_cast<unsigned long long>(f.start),
                    f.head_kept ? "" : " (written over)");
        // QJsonValue keeps numbers as doubles, which hold byte offsets exactly up to 2^53.
        files.append(QJsonObject{{"name", f.name}, {"folder", f.folder}, {"recorded", f.recorded},
                                 {"fate", QString::fromLatin1(fates[int(f.fate)])}, {"folder_deleted", f.folder_deleted},
                                 {"start", double(f.start)}, {"size", double(f.size)}, {"head_kept", f.head_kept}});
    }
    if (args.size() > 3) {
        QFile out(args[3]);
        const QByteArray json = QJsonDocument(QJsonObject{{"size", double(c.size)}, {"files", files}}).toJson();
        // A short write counts as a failure, just as a failed open does.
        if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size()) {
            std::fprintf(stderr, "tessaro-card: cannot write %s\n", qPrintable(args[3]));
            return 1;
        }
    }
    return 0;
}
