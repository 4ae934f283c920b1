/*
 * Builds one seeded card for the card world. A World draws a camera and a volume, records two to
 * five clips with their marker photos, thumbnails or proxy, and may delete a recording or format
 * the card between recordings. It may also cut the last recording short, as a power loss would.
 * Each file goes into m_files when it is made, and its extents are taken from the volume right
 * after it is written, so later deletes and formats only change its fate. Finally every file's
 * bytes go to the originals folder, and a JSON manifest of sizes, hashes, fates, extents and
 * history is saved. One WorldRandom drives every draw in a fixed order.
 */
#include "card_builder/world_card.h"

#include "card_builder/photo_headers.h"
#include "card_builder/world_camera.h"
#include "card_builder/world_volume.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace card {

namespace {

// One file as the camera wrote it; bytes are what went onto the card, which for a power-loss file
// is the cut-off form.
struct WrittenFile {
    WrittenFile(const QString &n, const QByteArray &b) : name(n), bytes(b) {}
    QString name;
    QByteArray bytes;
    // One of "live", "deleted", "formatted" or "power-loss"; only live files are deleted or marked
    // formatted later.
    QString fate = QStringLiteral("live");
    std::vector<Extent> extents;
    int recording = -1;        // the recording it belongs to (its thumbnail and proxy too)
    QByteArray complete;       // a power loss: the recording as it would have ended
};

std::uint32_t be32(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// What a recording whose index was never written holds: ffmpeg writes its
// mdat box with a size of 0 and fills the size in when it writes the index
// at the end; the power went before that, `percent` of the way through the
// media data.
QByteArray cut_off(const QByteArray &file, int percent)
{
    // Walks the top-level boxes by their 32-bit big-endian sizes and stops on a size below 8, a
    // size ffmpeg's zero-sized mdat placeholder also has; with no mdat found the result is empty.
    for (qint64 at = 0; at + 8 <= file.size();) {
        const std::uint32_t size = be32(file, at);
        if (file.mid(int(at) + 4, 4) == "mdat" && size >= 8) {
            // Keeps the mdat header and `percent` of its payload: an mdat at byte 32 with size
            // 1008 at 50 percent keeps 32 + 8 + 500 = 540 bytes.
            QByteArray cut = file.left(int(at + 8 + qint64(size - 8) * percent / 100));
            // Zeroes the size field back to what it held before the index was written.
            cut[int(at)] = cut[int(at) + 1] = cut[int(at) + 2] = cut[int(at) + 3] = 0;
            return cut;
        }
        if (size < 8)
            break;
        at += size;
    }
    return {};
}

QJsonArray extents_json(const std::vector<Extent> &extents)
{
    QJsonArray a;
    for (const Extent &e : extents)
        a.append(QJsonArray{double(e.card_pos), double(e.file_offset), double(e.length)});
    return a;
}

bool save(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

// Holds everything that one seed builds: the drawn camera and volume, every file written so far,
// and the event history for the manifest.
class World
{
public:
    World(std::uint64_t seed, const QString &cache_dir) : m_random(seed), m_cache(cache_dir) {}

    WorldCard build(const QString &image, const QString &manifest, const QString &originals, const QString &samples);

private:
    bool record(int number, bool power_loss, QString *error);
    bool photo(const QString &name, int recording, int width, int height, int pattern, PhotoHeader header, QString *error);
    bool place(const std::vector<std::size_t> &written, QString *error);
    bool delete_recording(int recording, QString *error);

    WorldRandom m_random;
    QString m_cache;
    Camera m_camera;
    std::unique_ptr<WorldVolume> m_volume;
    std::vector<WrittenFile> m_files;
    QStringList m_events;
};

bool World::photo(const QString &name, int recording, int width, int height, int pattern, PhotoHeader header,
                  QString *error)
{
    PhotoOptions o;
    o.width = width;
    o.height = height;
    o.pattern = pattern;
    const QByteArray jpeg = with_photo_header(encode_photo(o, m_cache, error), header);
    if (jpeg.isEmpty())
        return false;
    m_files.emplace_back(name, jpeg);
    m_files.back().recording = recording;
    // The file is added to m_files before it is written, so the index passed to place() is its
    // last slot.
    return m_volume->write(Content::bytes(name, jpeg), error) && place({m_files.size() - 1}, error);
}

bool World::place(const std::vector<std::size_t> &written, QString *error)
{
    for (const std::size_t i : written)
        if (!m_volume->extents(m_files[i].name, m_files[i].bytes, &m_files[i].extents, error))
            return false;
    return true;
}

bool World::record(int number, bool power_loss, QString *error)
{
    // Adding 100 or 200 to the pattern keeps marker photos, thumbnails and clips of one recording
    // from sharing a pattern.
    const int pattern = number;  // every recording of a card differs from the others
    // Marker photos belong to no recording (-1), so deleting a recording leaves them; odd numbers
    // get an Exif header and even ones JFIF.
    if (m_camera.markers == Markers::Photos
        && !photo(QStringLiteral("MARK%1.JPG").arg(number, 4, 10, QLatin1Char('0')), -1, 640, 480, 100 + pattern,
                  number % 2 ? PhotoHeader::Exif2044 : PhotoHeader::Jfif, error))
        return false;
    if (m_camera.markers == Markers::Thumbnails
        && !photo(m_camera.thumbnail_name(number), number, 160, 120, 200 + pattern, PhotoHeader::Plain, error))
        return false;
    const double seconds = draw_seconds(m_random);
    ClipOptions main = m_camera.clip;
    main.pattern = pattern;
    main.seconds = seconds;
    const QString main_path = encode_clip(main, m_cache, error);
    if (main_path.isEmpty())
        return false;
    // Reads the encoded clip into memory, because a power loss needs to cut the bytes before they
    // are written.
    WrittenFile f(m_camera.main_name(number), content_bytes_of(Content::file(main_path)));
    f.recording = number;
    // The whole clip is kept in `complete` so the manifest can score the file against what the
    // recording would have been.
    if (power_loss) {
        f.complete = f.bytes;
        f.bytes = cut_off(f.complete, 40 + int(m_random.below(50)));
        f.fate = QStringLiteral("power-loss");
    }
    m_files.push_back(f);
    const Content main_content = Content::bytes(f.name, f.bytes);
    // A cut-off recording never gets a proxy: its main file is written alone.
    if (!m_camera.proxy || power_loss)
        return m_volume->write(main_content, error) && place({m_files.size() - 1}, error);

    ClipOptions proxy = m_camera.proxy_clip;
    proxy.pattern = pattern;
    proxy.seconds = seconds;
    const QString proxy_path = encode_clip(proxy, m_cache, error);
    if (proxy_path.isEmpty())
        return false;
    m_files.emplace_back(m_camera.proxy_name(number), content_bytes_of(Content::file(proxy_path)));
    m_files.back().recording = number;
    // Main and proxy share pattern and length and are written alternately in runs of main_run and
    // proxy_run bytes, so both get extents afterwards.
    return m_volume->write_in_turn(main_content, Content::bytes(m_files.back().name, m_files.back().bytes),
                                   m_camera.main_run, m_camera.proxy_run, error)
           && place({m_files.size() - 2, m_files.size() - 1}, error);
}

bool World::delete_recording(int recording, QString *error)
{
    // Removes every live file of the recording, so its thumbnail and proxy go with its main clip.
    for (WrittenFile &f : m_files)
        if (f.recording == recording && f.fate == QLatin1String("live")) {
            if (!m_volume->remove(f.name, error))
                return false;
            f.fate = QStringLiteral("deleted");
        }
    return true;
}

WorldCard World::build(const QString &image, const QString &manifest, const QString &originals, const QString &samples)
{
    WorldCard card;
    QString &error = card.error;
    m_camera = draw_camera(m_random, samples);
    // A null volume means the drawn file system cannot be built here, and the card is reported as
    // skipped rather than failed.
    m_volume = draw_volume(m_random, image, &error);
    if (!m_volume) {
        card.skipped = true;
        return card;
    }
    if (!m_volume->create(&error))
        return card;

    // Two to five recordings; between them the camera's owner may delete
    // one or format the card; the last one may be cut off by a power loss
    // (a camera that writes its index at the end).
    const int recordings = 2 + int(m_random.below(4));
    bool formatted = false;
    for (int n = 1; n <= recordings; ++n) {
        // Only the last recording, and only one whose index comes at the end, may lose power, and
        // then with a 15 percent chance.
        const bool power_loss = n == recordings && !m_camera.clip.moov_first && m_random.chance(15);
        if (!record(n, power_loss, &error))
            return card;
        m_events << QStringLiteral("record %1%2").arg(n).arg(power_loss ? " (power loss)" : "");
        if (n == recordings)
            break;
        if (m_random.chance(25)) {
            std::vector<int> live;
            // Only recordings that are whole and still live can be deleted; since a recording's
            // files sit next to each other in m_files, checking the last entry is enough to list
            // each recording once.
            for (const WrittenFile &f : m_files)
                if (f.recording > 0 && f.fate == QLatin1String("live") && f.complete.isEmpty()
                    && (live.empty() || live.back() != f.recording))
                    live.push_back(f.recording);
            // Never empty here: the recording just made is live, because power loss can only hit
            // the last recording, which breaks out before this point.
            const int victim = live[std::size_t(m_random.below(live.size()))];
            if (!delete_recording(victim, &error))
                return card;
            m_events << QStringLiteral("delete %1").arg(victim);
        }
        // The card is formatted at most once; files live at that moment become "formatted", and
        // later recordings start live on the new volume.
        if (!formatted && m_random.chance(8)) {
            if (!m_volume->format(&error))
                return card;
            for (WrittenFile &f : m_files)
                if (f.fate == QLatin1String("live"))
                    f.fate = QStringLiteral("formatted");
            formatted = true;
            m_events << QStringLiteral("format");
        }
    }

    if (!QDir().mkpath(originals)) {
        error = QStringLiteral("cannot make %1").arg(originals);
        return card;
    }
    QJsonArray files;
    // The hash and size are of the bytes that went onto the card, which are the cut-off bytes for
    // a power-loss file.
    for (const WrittenFile &f : m_files) {
        QJsonObject o{{"name", f.name},
                      {"size", double(f.bytes.size())},
                      {"sha256", QString::fromLatin1(QCryptographicHash::hash(f.bytes, QCryptographicHash::Sha256).toHex())},
                      {"fate", f.fate},
                      {"extents", extents_json(f.extents)}};
        if (!save(QDir(originals).filePath(f.name), f.bytes, &error))
            return card;
        // A power-loss file is also saved whole, under its name plus ".complete", and the manifest
        // points to that copy through scored_as.
        if (!f.complete.isEmpty()) {
            o["scored_as"] = f.name + QStringLiteral(".complete");
            if (!save(QDir(originals).filePath(f.name + QStringLiteral(".complete")), f.complete, &error))
                return card;
        }
        files.append(o);
    }
    const QJsonObject camera = m_camera.describe(), volume = m_volume->describe();
    QJsonObject root{{"image_size", double(QFileInfo(image).size())},
                     {"camera", camera},
                     {"volume", volume},
                     {"history", QJsonArray::fromStringList(m_events)},
                     {"files", files}};
    if (!save(manifest, QJsonDocument(root).toJson(QJsonDocument::Indented), &error))
        return card;
    card.summary = QStringLiteral("%1 %2 %3 %4, %5 KiB clusters at %6: %7")
                       .arg(camera["profile"].toString(), camera["codec"].toString(), camera["audio"].toString(),
                            volume["file_system"].toString())
                       .arg(qint64(volume["cluster_size"].toDouble()) / 1024)
                       .arg(qint64(volume["partition_at"].toDouble()))
                       .arg(m_events.join(QStringLiteral(", ")));
    card.ok = true;
    return card;
}

}  // namespace

WorldCard build_world_card(std::uint64_t seed, const QString &image, const QString &manifest, const QString &originals,
                           const QString &cache_dir, const QString &samples_dir)
{
    return World(seed, cache_dir).build(image, manifest, originals, samples_dir);
}

}  // namespace card
