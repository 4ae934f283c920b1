// tessaro-card named fat32|exfat|exfat-formatted OUT.img [MANIFEST.json] [--partition-at BYTES]
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// `args`: "named", the kind, the image and the manifest's path if any.
// 0 when the card was made, 1 when it could not be, 2 for a usage error.
int named_card_command(const QStringList &args, std::uint64_t partition_at, const QString &cache_dir);
