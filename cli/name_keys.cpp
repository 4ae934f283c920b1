/*
 * Turns what the card's file systems remember of a found file (a NamedEntry) into JSON keys or a
 * suffix for a text line. write_named_files writes one object per video and then per photo, and
 * reuses write_name_keys for each. It ends with the bytes card_names read. A null entry yields no
 * keys, no array element and an empty suffix.
 */
#include "cli/name_keys.h"

#include "cli/json_writer.h"
#include "recover/file_names.h"
#include "scan/scan_tables.h"

void write_name_keys(JsonWriter &w, const NamedEntry *entry)
{
    if (!entry)
        return;
    w.key("original_name");
    w.value(entry->name);
    if (entry->folder_known) {
        w.key("original_folder");
        w.value(entry->folder);
    }
    if (entry->recorded.known) {
        w.key("recorded");
        w.value(entry->recorded.iso());
    }
    // The "deleted" key is written only once reach is known: Unreached writes nothing, Deleted
    // writes true, and any other reach writes false.
    if (entry->reach != EntryReach::Unreached) {
        w.key("deleted");
        w.flag(entry->reach == EntryReach::Deleted);
    }
}

void write_named_files(JsonWriter &w)
{
    w.key("named_files");
    w.begin_array();
    auto one = [&](const char *kind, std::uint32_t number, const NamedEntry *entry) {
        if (!entry)
            return;
        w.begin_object();
        w.key("kind");
        w.value(QString::fromLatin1(kind));
        w.key("number");
        w.value(std::uint64_t(number));
        write_name_keys(w, entry);
        w.end_object();
    };
    for (std::uint32_t n = 0; n < video_total; ++n)
        one("video", n, video_entry(int(n)));
    for (std::uint32_t j = 0; j < photo_num; ++j)
        one("photo", j, photo_entry(int(j)));
    w.end_array();
    w.key("file_system_bytes_read");
    w.value(card_names.bytes_read);
}

QString name_suffix(const NamedEntry *entry)
{
    if (!entry)
        return QString();
    QString text = QStringLiteral("  ");
    // The folder and a slash are put in front only when the folder is known and not empty, so a
    // file at the root shows its bare name with no leading slash.
    if (entry->folder_known && !entry->folder.isEmpty())
        text += entry->folder + QLatin1Char('/');
    text += entry->name;
    if (entry->recorded.known)
        text += QStringLiteral("  ") + entry->recorded.iso().replace(QLatin1Char('T'), QLatin1Char(' '));
    if (entry->reach == EntryReach::Deleted)
        text += QStringLiteral("  (deleted)");
    return text;
}
