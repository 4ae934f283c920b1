// Where the card world's cameras keep their files: a plain allocator that
// writes straight to the image in clusters, FAT32 written with mtools, or
// exFAT written through its FUSE driver (as root, with /dev/fuse and loop
// devices). Each tells where a file it wrote lies on the card.
#pragma once

#include "card_builder/card_layout.h"
#include "card_builder/world_camera.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <vector>

namespace card {

class WorldVolume
{
public:
    virtual ~WorldVolume() = default;
    // Makes the image (replacing any file there) and formats it.
    virtual bool create(QString *error) = 0;
    // Writes `file` whole.
    virtual bool write(const Content &file, QString *error) = 0;
    // Writes `a` and `b` at the same time, `run_a` bytes of the one and
    // `run_b` of the other in turn, as a camera writes a recording and its
    // proxy; a volume whose tool cannot writes them one after the other.
    virtual bool write_in_turn(const Content &a, const Content &b, std::uint64_t run_a, std::uint64_t run_b,
                               QString *error) = 0;
    virtual bool remove(const QString &name, QString *error) = 0;
    // A quick format: new empty tables, the data left where it was.
    virtual bool format(QString *error) = 0;
    // Where the live file `name` (whose bytes are `bytes`) lies on the card.
    virtual bool extents(const QString &name, const QByteArray &bytes, std::vector<Extent> *out, QString *error) = 0;
    virtual QJsonObject describe() const = 0;
};

// A volume drawn from `random` for the image at `path`. Null with the reason
// in `skipped` when the history drawn cannot be made on this machine.
std::unique_ptr<WorldVolume> draw_volume(WorldRandom &random, const QString &path, QString *skipped);

// The volumes, for draw_volume.
std::unique_ptr<WorldVolume> plain_volume(const QString &path, std::uint64_t size, std::uint64_t data_start,
                                          std::uint64_t cluster, bool first_fit);
std::unique_ptr<WorldVolume> fat32_volume(const QString &path, std::uint64_t partition_at);
std::unique_ptr<WorldVolume> exfat_volume(const QString &path, std::uint64_t partition_at, std::uint64_t cluster);
// Whether exfat_volume can run here; if not, `why` says what is missing.
bool exfat_available(QString *why);

// Runs a tool (found on the PATH or in /usr/sbin, /sbin) with `input` on
// its standard input; false with its output in `error` when it fails.
bool run_tool(const QString &program, const QStringList &args, QString *error, const QByteArray &input = {});

// The bytes of a file's content.
QByteArray content_bytes_of(const Content &c);

// Writes an MBR with one partition from `partition_at` of `type` ("c":
// FAT32, "7": exFAT) into the image.
bool write_partition_table(const QString &image, std::uint64_t partition_at, const char *type, QString *error);

}  // namespace card
