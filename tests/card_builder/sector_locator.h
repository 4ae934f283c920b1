// Where a file written through a file system whose tables the tests do not
// read lies on the card: found sector by sector in the image, each run
// followed as far as it goes.
#pragma once

#include "card_builder/card_layout.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace card {

// The extents of `file` in `region`, the card's bytes from card position
// `base`, sector-aligned. A sector found in several places is taken where
// the previous one ends, else at the first place not yet used by the file.
// False with the reason when some sector is nowhere.
bool locate_sectors(const QByteArray &region, std::uint64_t base, const QByteArray &file, std::vector<Extent> *extents,
                    QString *error);

}  // namespace card
