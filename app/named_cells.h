// What the result grids show of the names and times the card remembers:
// the name in a cell's caption, its folder and recording time in the
// tooltip, and the order of the cells by recording time when the user
// asks for it. Whatever the order, each cell keeps its file's number,
// which the preview, the selection and the recovery use.
#pragma once

#include <QString>
#include <QTableWidget>
#include <vector>

struct NamedEntry;

constexpr int FILE_NUMBER_ROLE = Qt::UserRole + 1;

// The number of the file the cell holds; -1 for an empty cell.
int cell_file_number(const QTableWidget *grid, int row, int column);

// The cell at which file `number` stands; null when none does.
QTableWidgetItem *cell_of_file(const QTableWidget *grid, int number);

// The files' numbers in the order their cells go: by number, or by
// recording time, earliest first, those without a time after them by
// number.
std::vector<int> cell_order(int count, bool by_time, bool videos);

// "3 · GX010047.MP4" for a named file, else `facts_caption`.
QString caption_with_name(int number, const NamedEntry *entry, const QString &facts_caption);

// The tooltip's lines of name, folder, recording time and deletion, after
// `facts_tooltip`; `facts_tooltip` alone for a file without a name.
QString tooltip_with_name(const NamedEntry *entry, const QString &facts_tooltip);
