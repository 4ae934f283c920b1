// The cameras of the card world: what one camera writes for a recording
// (its clips as ffmpeg encodes them, its file names, thumbnails or marker
// photos, a proxy written at the same time), drawn from a seed.
#pragma once

#include "card_builder/media_encoder.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <random>

namespace card {

// Draws from a seed the same way on every machine (no library
// distributions, whose results may differ between standard libraries).
class WorldRandom
{
public:
    explicit WorldRandom(std::uint64_t seed) : m_engine(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t below(std::uint64_t n) { return n ? m_engine() % n : 0; }
    bool chance(int percent) { return below(100) < std::uint64_t(percent); }
    template <typename T, std::size_t N>
    const T &pick(const T (&options)[N]) { return options[below(N)]; }

private:
    std::mt19937_64 m_engine;
};

enum class Markers { None, Thumbnails, Photos };

struct Camera {
    QString profile;       // "isom", "action", "xavc", "mov", "phone", "3gp"
    ClipOptions clip;      // the main recording's options but for pattern and length
    bool proxy = false;    // a low-resolution proxy written in turn with the main recording
    ClipOptions proxy_clip;
    std::uint64_t main_run = 0, proxy_run = 0;  // bytes of each written in turn
    Markers markers = Markers::None;
    QString name_format;   // "GX01%1.MP4": %1 the four-digit number
    QString proxy_suffix;  // ".LRV"

    QString main_name(int number) const;
    QString proxy_name(int number) const;
    QString thumbnail_name(int number) const;
    QJsonObject describe() const;
};

// A camera drawn from `random`; `samples_dir` holds real recordings whose
// telemetry track an action camera's clips carry (none when it is empty or
// has no such file).
Camera draw_camera(WorldRandom &random, const QString &samples_dir);

// The length of recording `number`, drawn once per recording.
double draw_seconds(WorldRandom &random);

}  // namespace card
