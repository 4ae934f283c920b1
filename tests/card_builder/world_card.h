// The card world: from a seed, a card as a camera and its file system leave
// it (see README, "The card world"), with the manifest of every file the
// camera wrote, its fate and where it was written.
#pragma once

#include <QString>
#include <cstdint>

namespace card {

struct WorldCard {
    bool ok = false;
    bool skipped = false;  // the history drawn cannot be made on this machine; `error` says why
    QString error;
    QString summary;  // one line: the camera and the history
};

// Builds the card of `seed` at `image` and its manifest at `manifest`;
// writes every file as the camera wrote it into `originals` (a recording cut
// off by a power loss also whole, as "NAME.complete"). Clips and photos are
// encoded into `cache_dir`, which may be kept from seed to seed; telemetry
// tracks are copied from the real recordings in `samples_dir`.
WorldCard build_world_card(std::uint64_t seed, const QString &image, const QString &manifest, const QString &originals,
                           const QString &cache_dir, const QString &samples_dir);

}  // namespace card
