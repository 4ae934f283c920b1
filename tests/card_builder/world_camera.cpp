/*
 * Turns a seeded WorldRandom into one Camera. A row is drawn from a fixed table of recording
 * profiles, and from it the main ClipOptions are filled in. Further draws settle delimiters,
 * codec, bitrate, frame size, index position and, for the action profile, a proxy with its
 * interleaving run sizes. Camera's naming methods then derive every file name of recording
 * `number` from the profile's name format. describe() reports the drawn choices as JSON, for the
 * world card's manifest.
 */
#include "card_builder/world_camera.h"

#include "card_builder/card_layout.h"

#include <QDir>
#include <QFileInfo>

namespace card {

namespace {

// One camera model. moov_first_percent is the chance, out of 100, that its clips carry their index
// before the media data.
struct Profile {
    const char *name;
    const char *muxer;    // "mp4", "mov" or "3gp"
    const char *brand;    // an MP4's major brand, a QuickTime file's instead of "qt  "; "" for ffmpeg's own
    ClipAudio audio;
    bool timecode;
    bool telemetry;       // a copied "gpmd" track
    bool delimiters;      // always writes access-unit delimiters
    bool may_hevc;
    // Used with r.chance(), so 0 never puts the index first and 70 does so about seven times in
    // ten.
    int moov_first_percent;
    const char *names;    // %1: the four-digit number
};

// What the cameras of the world write. ffmpeg's own brand ("isom") and its
// x264 defaults are what many drones, phones and action cameras write.
const Profile PROFILES[] = {
    {"isom", "mp4", "", ClipAudio::Aac, false, false, false, true, 20, "DJI_%1.MP4"},
    {"action", "mp4", "mp41", ClipAudio::Aac, true, true, true, true, 0, "GX01%1.MP4"},
    {"xavc", "mov", "XAVC", ClipAudio::PcmS24be, true, false, false, true, 0, "C%1.MP4"},
    {"mov", "mov", "", ClipAudio::PcmS16le, false, false, false, true, 30, "IMG_%1.MOV"},
    {"phone", "mp4", "mp42", ClipAudio::Aac, false, false, false, true, 70, "VID_%1.MP4"},
    {"3gp", "3gp", "", ClipAudio::Aac, false, false, false, false, 30, "VID_%1.3GP"},
};

const char *markers_name(Markers m)
{
    switch (m) {
    case Markers::None:
        return "none";
    case Markers::Thumbnails:
        return "thumbnails";
    case Markers::Photos:
        return "photos";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

// The real recording whose telemetry track is copied, and the track.
QString telemetry_source(const QString &samples_dir)
{
    // An empty samples folder or a missing file gives an empty path, and then no data track is
    // copied.
    const QString path = QDir(samples_dir).filePath(QStringLiteral("gopro-karma.mp4"));
    return !samples_dir.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

}  // namespace

// Pads to four digits, so recording 7 of the "action" profile is "GX010007.MP4".
QString Camera::main_name(int number) const { return name_format.arg(number, 4, 10, QLatin1Char('0')); }

// Takes the main name up to its last dot and adds the suffix: "GX010007.MP4" becomes
// "GX010007.LRV".
QString Camera::proxy_name(int number) const
{
    return QFileInfo(main_name(number)).completeBaseName() + proxy_suffix;
}

QString Camera::thumbnail_name(int number) const
{
    return QFileInfo(main_name(number)).completeBaseName() + QStringLiteral(".THM");
}

QJsonObject Camera::describe() const
{
    // Values go into a JSON object, so the run sizes are stored as doubles.
    return {{"profile", profile},
            {"codec", clip.codec == ClipCodec::H265 ? "h265" : "h264"},
            {"brand", clip.muxer.isEmpty() ? (clip.quicktime ? clip.quicktime_brand : clip.brand) : clip.muxer},
            {"audio", clip.audio_codec == ClipAudio::Aac ? "aac" : "pcm"},
            {"timecode", clip.timecode},
            {"telemetry", !clip.data_track_from.isEmpty()},
            {"delimiters", clip.delimiters},
            {"moov_first", clip.moov_first},
            {"bitrate_kbps", clip.bitrate_kbps},
            {"size", QStringLiteral("%1x%2@%3").arg(clip.width).arg(clip.height).arg(clip.fps)},
            {"proxy", proxy},
            {"main_run", double(main_run)},
            {"proxy_run", double(proxy_run)},
            {"markers", markers_name(markers)}};
}

Camera draw_camera(WorldRandom &r, const QString &samples_dir)
{
    const Profile &p = r.pick(PROFILES);
    Camera c;
    c.profile = QLatin1String(p.name);
    ClipOptions &o = c.clip;
    // The encoders as they come: x264's SEI stays, delimiters only where
    // the camera writes them.
    o.keep_sei = true;
    // Profiles that do not always write delimiters still get them three times in ten.
    o.delimiters = p.delimiters || r.chance(30);
    o.codec = p.may_hevc && r.chance(30) ? ClipCodec::H265 : ClipCodec::H264;
    o.audio = true;
    o.audio_codec = p.audio;
    o.noise_audio = true;
    o.average_bitrate = true;
    o.timecode = p.timecode;
    if (p.telemetry) {
        o.data_track_from = telemetry_source(samples_dir);
        if (!o.data_track_from.isEmpty())
            o.data_track_stream = QStringLiteral("d:1");
    }
    if (QLatin1String(p.muxer) == QLatin1String("mov")) {
        o.quicktime = true;
        o.quicktime_brand = QLatin1String(p.brand);
    } else if (QLatin1String(p.muxer) == QLatin1String("3gp")) {
        o.muxer = QStringLiteral("3gp");
    } else {
        o.brand = QLatin1String(p.brand);
    }
    // A percent of 0 gives false here, and only these clips may later be cut off by a power loss
    // in the world card.
    o.moov_first = r.chance(p.moov_first_percent);
    static const int bitrates[] = {1500, 3000, 6000};
    o.bitrate_kbps = r.pick(bitrates);
    o.fps = 30;
    // 3GP clips keep the encoder's default size; the others are 640x360 two times in ten.
    if (o.muxer != QLatin1String("3gp") && r.chance(20))
        o.width = 640, o.height = 360;
    // A keyframe every half second: 15 frames at 30 fps.
    o.gop = o.fps / 2;
    c.name_format = QLatin1String(p.names);

    // Only the action profile writes a proxy, and then six times in ten.
    c.proxy = c.profile == QLatin1String("action") && r.chance(60);
    if (c.proxy) {
        // The proxy starts as a copy of the main options, so it shares audio, timecode and
        // telemetry, but it is always H.264 at 320x180 and 800 kbps.
        c.proxy_clip = o;
        c.proxy_clip.codec = ClipCodec::H264;
        c.proxy_clip.width = 320, c.proxy_clip.height = 180;
        c.proxy_clip.bitrate_kbps = 800;
        c.proxy_suffix = QStringLiteral(".LRV");
        static const std::uint64_t main_runs[] = {256 * KIB, 512 * KIB, 1 * MIB};
        static const std::uint64_t proxy_runs[] = {64 * KIB, 128 * KIB};
        c.main_run = r.pick(main_runs);
        c.proxy_run = r.pick(proxy_runs);
    }
    static const Markers markers[] = {Markers::None, Markers::Thumbnails, Markers::Photos};
    c.markers = r.pick(markers);
    return c;
}

// Gives 1, 2 or 3 seconds with equal odds.
double draw_seconds(WorldRandom &r) { return 1.0 + double(r.below(3)); }

}  // namespace card
