/*
 * Maps grid cells to the numbers of the files they hold, through a number stored under
 * FILE_NUMBER_ROLE on each item. It finds the cell of a given file by scanning the whole grid, and
 * orders files by number or by recording time. It also adds what the card remembers of a file to
 * the cell's caption and tooltip. Entries come from video_entry or photo_entry by file number; a
 * null entry means the file has no name, and the facts-based text passes through unchanged.
 */
#include "app/named_cells.h"

#include "recover/file_names.h"

#include <QCoreApplication>
#include <algorithm>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("MainWindow", text); }

}  // namespace

int cell_file_number(const QTableWidget *grid, int row, int column)
{
    const QTableWidgetItem *item = grid->item(row, column);
    if (!item)
        return -1;
    bool ok = false;
    // A missing role value, or one that does not convert to an integer, leaves ok false, so such a
    // cell also counts as empty (-1).
    const int n = item->data(FILE_NUMBER_ROLE).toInt(&ok);
    return ok ? n : -1;
}

QTableWidgetItem *cell_of_file(const QTableWidget *grid, int number)
{
    // Scans row by row, so if a number appears twice the first cell in reading order wins; each
    // call costs rows × columns lookups.
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            if (cell_file_number(grid, r, c) == number)
                return grid->item(r, c);
    return nullptr;
}

std::vector<int> cell_order(int count, bool by_time, bool videos)
{
    // std::max clamps a negative count to zero, giving an empty order instead of a huge
    // allocation.
    std::vector<int> order(std::size_t(std::max(count, 0)));
    for (int n = 0; n < count; ++n)
        order[std::size_t(n)] = n;
    if (!by_time)
        return order;
    std::vector<RecordedTime> times(order.size());
    for (int n = 0; n < count; ++n)
        if (const NamedEntry *e = videos ? video_entry(n) : photo_entry(n))
            times[std::size_t(n)] = e->recorded;
    // A stable sort keeps number order among files whose times compare equal; files without an
    // entry keep a default-constructed RecordedTime.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return times[std::size_t(a)].before(times[std::size_t(b)]); });
    return order;
}

QString caption_with_name(int number, const NamedEntry *entry, const QString &facts_caption)
{
    return entry ? QStringLiteral("%1 · %2").arg(number).arg(entry->name) : facts_caption;
}

QString tooltip_with_name(const NamedEntry *entry, const QString &facts_tooltip)
{
    if (!entry)
        return facts_tooltip;
    QStringList lines{facts_tooltip, tr("Name on the card: %1").arg(entry->name)};
    if (entry->folder_known)
        lines << tr("Folder: %1").arg(entry->folder.isEmpty() ? QStringLiteral("/") : entry->folder);
    if (entry->recorded.known)
        lines << tr("Recorded: %1").arg(entry->recorded.iso().replace(QLatin1Char('T'), QLatin1Char(' ')));
    if (entry->reach == EntryReach::Deleted)
        lines << tr("Deleted on the card");
    else if (entry->reach == EntryReach::Unreached)
        lines << tr("In a folder the card's file system no longer reaches");
    return lines.join(QLatin1Char('\n'));
}
