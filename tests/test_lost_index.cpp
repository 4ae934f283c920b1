// Recordings whose moov box was never written: cut on a cluster boundary
// part way through their mdat, its size left at zero, as a camera leaves a
// file when its battery dies. A complete recording made with the same
// settings lies on the same card. The cut one comes back with an index made
// anew: every video and sound sample wholly on the card at its index, no
// decode error, and its pictures decoded as the original's; the complete one
// stays exact.
#include "card_builder/card_writer.h"
#include "card_builder/cut_recording.h"
#include "card_builder/media_encoder.h"
#include "card_builder/photo_headers.h"
#include "rebuild/video_plan.h"
#include "recover/file_facts.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "support/mp4_track.h"
#include "support/sample_compare.h"
#include "support/temp_image.h"
#include "support/test_jpeg.h"
#include "support/work_fixture.h"

#include <QImage>
#include <QProcess>
#include <QtTest>
#include <map>

using namespace card;

namespace {

// The video samples of `rebuilt`, by its own index, against those of the
// original that lie wholly within its first `kept` bytes.
struct IndexMatch {
    int present = 0;
    int exact = 0;
};

IndexMatch match_at_index(const QByteArray &original, const QByteArray &rebuilt, qint64 kept)
{
    const Mp4Track before = read_video_track(moov_of(original));
    const Mp4Track after = read_video_track(moov_of(rebuilt));
    IndexMatch m;
    for (std::size_t i = 0; i < before.samples.size(); ++i) {
        const TrackSample &s = before.samples[i];
        if (qint64(s.offset + s.size) > kept)
            continue;
        ++m.present;
        if (i < after.samples.size() && after.samples[i].size == s.size
            && rebuilt.mid(int(after.samples[i].offset), int(s.size)) == original.mid(int(s.offset), int(s.size)))
            ++m.exact;
    }
    return m;
}

// The sound samples of the original that lie wholly within its first
// `kept` bytes, and those up to the last video sample of `rebuilt`, against
// the sound track of `rebuilt`: a sample comes back when it stands at its
// own offset with its own bytes (a file rebuilt without its index keeps the
// recording's offsets).
struct SoundMatch {
    int present = 0;
    int exact = 0;
    int before_last_picture = 0;  // of the present, those before the rebuilt file's last video sample
    int exact_before = 0;
};

SoundMatch match_sound(const QByteArray &original, const QByteArray &rebuilt, qint64 kept)
{
    const Mp4Track before = track_of(original, "soun"), after = track_of(rebuilt, "soun");
    const Mp4Track video = read_video_track(moov_of(rebuilt));
    const std::uint64_t last_picture = video.samples.empty() ? 0 : video.samples.back().offset;
    std::map<std::uint64_t, std::uint32_t> came_back;
    for (const TrackSample &s : after.samples)
        came_back[s.offset] = s.size;
    SoundMatch m;
    for (const TrackSample &s : before.samples) {
        if (qint64(s.offset + s.size) > kept)
            continue;
        const auto it = came_back.find(s.offset);
        const bool exact = it != came_back.end() && it->second == s.size
                           && rebuilt.mid(int(s.offset), int(s.size)) == original.mid(int(s.offset), int(s.size));
        ++m.present;
        m.exact += exact;
        if (s.offset < last_picture) {
            ++m.before_last_picture;
            m.exact_before += exact;
        }
    }
    return m;
}

// The number of the scan's video whose index was made anew; -1 when none was.
int rebuilt_plan()
{
    for (std::size_t n = 0; n < video_plans.size(); ++n)
        if (video_plans[n].index == IndexOrigin::Rebuilt)
            return int(n);
    return -1;
}

// Where the cut recording begins and ends on the card: its mdat's first
// picture first, cut on a cluster boundary; behind the timecode track's
// sample (x265's first picture has no delimiter of its own, the sample
// description took it); cut within a picture, over a deleted recording of
// the same settings whose bytes lie on after the cut; or its mdat's first
// picture first, with a camera's telemetry ("gpmd") between its pictures;
// or cut between two pictures, over a deleted recording whose pictures lie
// on after the cut; or its mdat's first picture first, with a drone's
// flight data as subtitles between its pictures; or its mdat's first
// picture first, the last file on a card with room left after it.
constexpr int AtPayload = 0, BehindTimecode = 1, OverDeleted = 2, WithTelemetry = 3, BetweenPicturesOverDeleted = 4,
              WithSubtitles = 5, LastOnCard = 6;

}  // namespace

class TestLostIndex : public QObject
{
    Q_OBJECT
    WorkFixture m_work;

private slots:
    void initTestCase()
    {
        SET_UP_WORK(m_work, WorkFixture::Encoder::H264);
    }

    void cut_recording_comes_back_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<bool>("markers");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("keep_sei");
        QTest::addColumn<int>("sound");
        QTest::addColumn<int>("start");
        const int mp42_aac = 0, isom_aac = 1, quicktime_pcm = 2, ffmpeg_defaults = 3, xavc_pcm = 4;
        QTest::newRow("H.264 with B-frames, alone") << false << false << 0.7 << false << mp42_aac << AtPayload;
        QTest::newRow("H.264, between marker photos") << false << true << 0.5 << false << mp42_aac << AtPayload;
        QTest::newRow("H.264 as x264 writes it, its SEI first, brand isom")
                << false << false << 0.6 << true << isom_aac << AtPayload;
        QTest::newRow("H.264 as ffmpeg writes it by default, AAC") << false << false << 0.6 << true << ffmpeg_defaults << AtPayload;
        QTest::newRow("H.264 in QuickTime, PCM") << false << false << 0.6 << false << quicktime_pcm << AtPayload;
        QTest::newRow("H.264 as an XAVC camera writes it: 24-bit PCM, no delimiters, a timecode first")
                << false << false << 0.6 << false << xavc_pcm << BehindTimecode;
        QTest::newRow("H.265 with B-frames, alone") << true << false << 0.7 << false << mp42_aac << AtPayload;
        QTest::newRow("H.265 with a timecode track") << true << false << 0.6 << false << mp42_aac << BehindTimecode;
        QTest::newRow("H.265 cut within a picture, over a deleted recording")
                << true << false << 0.6 << false << mp42_aac << OverDeleted;
        QTest::newRow("H.264 as an XAVC camera writes it, cut within a picture, over a deleted recording")
                << false << false << 0.6 << false << xavc_pcm << OverDeleted;
        QTest::newRow("H.264 cut between pictures, over a deleted recording")
                << false << false << 0.6 << false << mp42_aac << BetweenPicturesOverDeleted;
        QTest::newRow("H.264 with a telemetry track") << false << false << 0.7 << false << mp42_aac << WithTelemetry;
        QTest::newRow("H.264 as ffmpeg writes it by default, with a subtitle track")
                << false << false << 0.6 << true << ffmpeg_defaults << WithSubtitles;
        QTest::newRow("H.265 as ffmpeg writes it by default, the last file on the card")
                << true << false << 0.6 << true << ffmpeg_defaults << LastOnCard;
    }

    void cut_recording_comes_back()
    {
        QFETCH(bool, h265);
        QFETCH(bool, markers);
        QFETCH(double, fraction);
        QFETCH(bool, keep_sei);
        QFETCH(int, sound);
        QFETCH(int, start);
        ClipOptions clip;
        clip.codec = h265 ? ClipCodec::H265 : ClipCodec::H264;
        SKIP_UNLESS_ENCODES(clip.codec);
        clip.seconds = 4;
        QString why;
        clip.keep_sei = keep_sei;
        if (sound == 1 || sound == 3) {
            // ffmpeg's own brand, and sound that never repeats; by default
            // no delimiters.
            clip.brand = QStringLiteral("isom");
            clip.noise_audio = true;
            clip.delimiters = sound == 1;
        } else if (sound == 2) {
            clip.quicktime = true;
            clip.audio_codec = ClipAudio::PcmS16le;
            clip.noise_audio = true;
        } else if (sound == 4) {
            // Its sound in chunks of a few lengths, which PCM frames carry
            // nothing to tell apart from a picture's bytes.
            clip.quicktime = true;
            clip.quicktime_brand = QStringLiteral("XAVC");
            clip.audio_codec = ClipAudio::PcmS24be;
            clip.noise_audio = true;
            clip.delimiters = false;
        }
        clip.timecode = start == BehindTimecode;
        clip.subtitles = start == WithSubtitles;
        if (start == WithTelemetry) {
            clip.data_track_from = qEnvironmentVariable("TESSARO_SAMPLES") + "/gopro-karma.mp4";
            clip.data_track_stream = QStringLiteral("d:1");
            if (!QFile::exists(clip.data_track_from))
                QSKIP("the sample recordings are not there (set TESSARO_SAMPLES)");
        }
        ClipOptions sibling_clip = clip;
        sibling_clip.pattern = 3;
        const QString cut_path = encode_clip(clip, m_work.cache(), &why);
        QVERIFY2(!cut_path.isEmpty(), qPrintable(why));
        const QString sibling_path = encode_clip(sibling_clip, m_work.cache(), &why);
        QVERIFY2(!sibling_path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(cut_path);
        const QByteArray sibling = read_file(sibling_path);
        QByteArray cut = cut_recording(original, fraction);
        QVERIFY(!cut.isEmpty());
        // The card's bytes from the cut recording's start: its own (`cut`),
        // and perhaps a recording's the card held there before.
        QByteArray on_card = cut;
        if (start == OverDeleted || start == BetweenPicturesOverDeleted) {
            // The camera wrote the last picture's delimiter and a sector of
            // its slice; the two clusters after it still hold a deleted
            // recording's bytes, one of whose pictures begins where the
            // last picture's slice would have gone on.
            ClipOptions deleted_clip = clip;
            deleted_clip.pattern = 5;
            const QString deleted_path = encode_clip(deleted_clip, m_work.cache(), &why);
            QVERIFY2(!deleted_path.isEmpty(), qPrintable(why));
            const QByteArray deleted = read_file(deleted_path);
            const std::vector<TrackSample> old_pictures = read_video_track(moov_of(deleted)).samples;
            qint64 at = 0;
            const std::vector<TrackSample> pictures = read_video_track(moov_of(original)).samples;
            for (std::size_t i = 0; i + 1 < pictures.size(); ++i) {
                const TrackSample &t = pictures[i];
                // Within the picture, past its delimiter, an old picture
                // beginning before its end; or in the sound after it, before
                // the next picture, an old picture beginning in the cluster
                // after the cut.
                qint64 from = (qint64(t.offset) + 7 + 511) / 512 * 512, within = qint64(t.offset + t.size);
                if (start == BetweenPicturesOverDeleted) {
                    from = (qint64(t.offset + t.size) + 511) / 512 * 512;
                    within = from < qint64(pictures[i + 1].offset) ? from + STEP : 0;
                }
                const bool old_picture_within = std::any_of(old_pictures.begin(), old_pictures.end(), [&](const TrackSample &o) {
                    return qint64(o.offset) > from && qint64(o.offset) < within;
                });
                if (qint64(t.offset + t.size) + 4096 < cut.size() && from < within && old_picture_within)
                    at = from;
            }
            QVERIFY(at > 0);
            cut = cut.left(int(at));
            // (Its index, after its mdat, was written over.)
            const qint64 deleted_mdat_end = deleted.lastIndexOf("moov") - 4;
            on_card = cut + deleted.mid(int(at), int(std::min<qint64>(3 * STEP - at % STEP, deleted_mdat_end - at)));
        }

        auto marker = [](int n) {
            return Content::bytes(QString("MARK%1.JPG").arg(n),
                                  with_photo_header(encode_test_jpeg(64, 48, QColor::fromHsv(n * 50, 200, 200)),
                                                    PhotoHeader::Jfif));
        };
        Layout layout;
        if (markers)
            layout.contiguous(marker(1), MIB);
        if (start == LastOnCard) {
            // The card was far from full: the sound frames between its
            // pictures are read against tens of megabytes of free space.
            layout.contiguous(Content::file(sibling_path, "WHOLE.MP4"), MIB);
            layout.contiguous(Content::bytes("CUT.MP4", on_card), NEXT_FREE, 4 * STEP);
            layout.tail = 64 * MIB;
        } else {
            layout.contiguous(Content::bytes("CUT.MP4", on_card), markers ? NEXT_FREE : MIB, STEP);
            if (markers)
                layout.contiguous(marker(2), NEXT_FREE, STEP);
            layout.contiguous(Content::file(sibling_path, "WHOLE.MP4"), NEXT_FREE, 4 * STEP);
        }
        if (markers)
            layout.contiguous(marker(3), NEXT_FREE, STEP);
        const QString image = m_work.path("lost.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        scan_image(image);
        QCOMPARE(int(video_total), 2);
        const int rebuilt_n = rebuilt_plan();
        QVERIFY2(rebuilt_n >= 0, "no plan with a rebuilt index");
        // The scan's work copy makes a thumbnail, as any recording's does.
        const QImage thumbnail(temp_dir + QString::number(rebuilt_n) + ".png");
        QVERIFY2(thumbnail.size() == QSize(120, 90) && thumbnail.pixel(60, 45) != thumbnail.pixel(0, 0),
                 "no thumbnail of the work copy");
        const QString out = m_work.path("out");
        QDir(out).removeRecursively();
        recover_into(out);

        const QString rebuilt_path = out + QString("/%1.mp4").arg(rebuilt_n);
        const QByteArray rebuilt = read_file(rebuilt_path);
        const IndexMatch m = match_at_index(original, rebuilt, cut.size());
        QVERIFY2(m.present > 20 && m.exact * 100 >= m.present * 97,
                 qPrintable(QString("%1 of %2 samples wholly on the card exact").arg(m.exact).arg(m.present)));
        const QString errors = decode_errors(rebuilt_path);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.left(400)));
        // Its sound: every sample laid before its last picture, and nearly
        // all that lie wholly on the card.
        const SoundMatch sound_match = match_sound(original, rebuilt, cut.size());
        const QString sound_counts = QString("%1 of %2 sound samples wholly on the card exact, %3 of %4 before the last picture")
                                             .arg(sound_match.exact).arg(sound_match.present)
                                             .arg(sound_match.exact_before).arg(sound_match.before_last_picture);
        QVERIFY2(sound_match.present > 20 && sound_match.exact * 100 >= sound_match.present * 97
                         && sound_match.exact_before == sound_match.before_last_picture,
                 qPrintable(sound_counts));

        // Its telemetry or subtitles: every sample that lies wholly on the card.
        if (start == WithTelemetry || start == WithSubtitles) {
            const char *handler = start == WithTelemetry ? "meta" : "sbtl";
            const Mp4Track before = track_of(original, handler), after = track_of(rebuilt, handler);
            int present = 0, exact = 0;
            for (const TrackSample &t : before.samples) {
                if (qint64(t.offset + t.size) > cut.size())
                    continue;
                ++present;
                exact += std::any_of(after.samples.begin(), after.samples.end(), [&](const TrackSample &a) {
                    return a.offset == t.offset && a.size == t.size
                           && rebuilt.mid(int(t.offset), int(t.size)) == original.mid(int(t.offset), int(t.size));
                });
            }
            QVERIFY2(present > 0 && exact == present, qPrintable(QString("%1 of %2 records").arg(exact).arg(present)));
        }

        QCOMPARE(video_facts(video_plans[std::size_t(rebuilt_n)]).tracks_left_out, QStringList{});

        // Its timecode: the one sample, the start time, as the camera wrote it.
        if (clip.timecode) {
            const Mp4Track before = track_of(original, "tmcd"), after = track_of(rebuilt, "tmcd");
            QVERIFY2(before.samples.size() == 1 && after.samples.size() == 1, "no timecode sample");
            const TrackSample &t = before.samples.front(), &a = after.samples.front();
            QCOMPARE(rebuilt.mid(int(a.offset), int(a.size)), original.mid(int(t.offset), int(t.size)));
        }

        // The pictures decode as the original's, but for the last few
        // before the cut (frames that refer to pictures beyond it).
        const QStringList before = decoded_pictures(cut_path), after = decoded_pictures(rebuilt_path);
        QVERIFY2(after.size() + 8 >= m.present && after.size() <= before.size(),
                 qPrintable(QString("%1 pictures of %2 present").arg(after.size()).arg(m.present)));
        const int compared = after.size() - 4;
        QCOMPARE(after.mid(0, compared), before.mid(0, compared));

        // The complete recording beside it stays exact.
        const int whole_n = 1 - rebuilt_n;
        const SampleMatch whole = compare_samples(sibling, read_file(out + QString("/%1.mp4").arg(whole_n)));
        QVERIFY(whole.samples > 20);
        QCOMPARE(whole.exact, whole.samples);
        QFile::remove(image);
    }

    // A camera formats its card and records again from the same cluster; the
    // battery dies before the new recording is longer than the old one, so
    // the old one's last pictures and its box lie on after the cut. Both
    // come back: the cut recording by its own pictures, the old one by its
    // box with every picture the cut left.
    void cut_recording_over_an_older_one_with_its_box()
    {
        QString why;
        ClipOptions clip;
        clip.seconds = 4;
        clip.brand = QStringLiteral("isom");
        clip.keep_sei = true;
        clip.noise_audio = true;
        ClipOptions old_clip = clip, sibling_clip = clip;
        old_clip.pattern = 5;
        sibling_clip.pattern = 3;
        const QString cut_path = encode_clip(clip, m_work.cache(), &why);
        const QString old_path = encode_clip(old_clip, m_work.cache(), &why);
        const QString sibling_path = encode_clip(sibling_clip, m_work.cache(), &why);
        QVERIFY2(!cut_path.isEmpty() && !old_path.isEmpty() && !sibling_path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(cut_path), old = read_file(old_path);
        const QByteArray cut = cut_recording(original, 0.4);
        QVERIFY(!cut.isEmpty() && cut.size() < old.size() / 2);
        Layout layout;
        layout.contiguous(Content::bytes("NEW.MP4", cut + old.mid(cut.size())), MIB);
        layout.contiguous(Content::file(sibling_path, "WHOLE.MP4"), NEXT_FREE, 4 * STEP);
        const QString image = m_work.path("over.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        scan_image(image);
        QCOMPARE(int(video_total), 3);
        const QString out = m_work.path("over");
        QDir(out).removeRecursively();
        recover_into(out);
        int rebuilt_n = -1, old_n = -1;
        const QByteArray old_moov = moov_of(old);
        for (std::size_t n = 0; n < video_plans.size(); ++n) {
            if (video_plans[n].index == IndexOrigin::Rebuilt)
                rebuilt_n = int(n);
            else if (QByteArray(reinterpret_cast<const char *>(video_plans[n].moov.data()), int(video_plans[n].moov.size()))
                     == old_moov)
                old_n = int(n);
        }
        QVERIFY2(rebuilt_n >= 0, "the cut recording was not walked");
        const IndexMatch m = match_at_index(original, read_file(out + QString("/%1.mp4").arg(rebuilt_n)), cut.size());
        QVERIFY2(m.present > 20 && m.exact * 100 >= m.present * 97,
                 qPrintable(QString("%1 of %2 samples wholly on the card exact").arg(m.exact).arg(m.present)));

        // Its box's plan holds every chunk of every track that lies past the
        // cut, where the old file had it. (A chunk the cut ran into is not
        // kept in part; the playable file drops the pictures before the
        // next key picture, so the plan is what tells.)
        QVERIFY2(old_n >= 0, "the old recording's box made no file");
        QFile card(image);
        QVERIFY(card.open(QIODevice::ReadOnly));
        const auto card_bytes = [&](std::uint64_t at, std::uint64_t n) { return card.seek(qint64(at)) ? card.read(qint64(n)) : QByteArray(); };
        int left = 0, held = 0;
        for (const PlannedTrack &track : video_plans[old_n].tracks)
            for (const TrackChunk &c : track.chunks) {
                if (qint64(c.offset) < cut.size())
                    continue;
                ++left;
                held += c.held() && c.first == c.length && old.mid(int(c.offset), int(c.length)) 
                        == card_bytes(c.card_pos, c.length);
            }
        QVERIFY2(left > 40 && held == left, qPrintable(QString("%1 of %2 old chunks past the cut").arg(held).arg(left)));
        QFile::remove(image);
    }

    // A real action camera's recording cut by power loss, with a complete
    // one of the same camera beside it: ahead of every chunk of every track
    // the camera writes a 16-byte record of its own (a track of its own,
    // "fdsc"), and its timecode's one sample follows the first picture.
    // Every track comes back: picture, sound, timecode, telemetry and the
    // records, each sample that lies wholly on the card exact but the
    // records' first two, which lie before the first picture.
    void cut_camera_recording_keeps_every_track()
    {
        const QString sample = qEnvironmentVariable("TESSARO_SAMPLES") + "/gopro-karma.mp4";
        if (!QFile::exists(sample))
            QSKIP("the sample recordings are not there (set TESSARO_SAMPLES)");
        const QByteArray original = read_file(sample);
        const QByteArray cut = cut_recording(original, 0.6);
        QVERIFY(!cut.isEmpty());
        Layout layout;
        layout.contiguous(Content::bytes("GOPR0001.MP4", cut), MIB);
        layout.contiguous(Content::file(sample, "GOPR0002.MP4"), NEXT_FREE, 4 * STEP);
        const QString image = m_work.path("camera.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        scan_image(image);
        QCOMPARE(int(video_total), 2);
        const int rebuilt_n = rebuilt_plan();
        QVERIFY2(rebuilt_n >= 0, "the cut recording was not walked");
        QCOMPARE(video_facts(video_plans[std::size_t(rebuilt_n)]).tracks_left_out, QStringList{});
        const QString out = m_work.path("camera");
        QDir(out).removeRecursively();
        recover_into(out);
        const QString rebuilt_path = out + QString("/%1.mp4").arg(rebuilt_n);
        const QByteArray rebuilt = read_file(rebuilt_path);

        const std::vector<Mp4Track> before = read_tracks(moov_of(original)), after = read_tracks(moov_of(rebuilt));
        QCOMPARE(after.size(), before.size());
        for (std::size_t t = 0; t < before.size(); ++t) {
            std::map<std::uint64_t, std::uint32_t> came_back;
            for (const TrackSample &a : after[t].samples)
                came_back[a.offset] = a.size;
            int present = 0, exact = 0;
            for (const TrackSample &b : before[t].samples) {
                if (qint64(b.offset + b.size) > cut.size())
                    continue;
                ++present;
                const auto it = came_back.find(b.offset);
                exact += it != came_back.end() && it->second == b.size
                         && rebuilt.mid(int(b.offset), int(b.size)) == original.mid(int(b.offset), int(b.size));
            }
            const bool records = std::string(before[t].sample_entry) == "fdsc";
            QVERIFY2(present > 0 && exact == present - (records ? 2 : 0),
                     qPrintable(QString("%1/%2: %3 of %4 samples wholly on the card exact")
                                        .arg(before[t].handler, before[t].sample_entry).arg(exact).arg(present)));
        }
        const QString errors = decode_errors(rebuilt_path);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.left(400)));
        QFile::remove(image);
    }

    // With no recording of the same settings on the card, the samples come
    // back as a raw stream: each NAL unit behind a start code, in order, the
    // last sample the cut may have left incomplete dropped.
    void without_a_sibling_a_raw_stream()
    {
        QString why;
        ClipOptions clip;
        clip.seconds = 3;
        const QString path = encode_clip(clip, m_work.cache(), &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(path);
        const QByteArray cut = cut_recording(original, 0.6);
        Layout layout;
        layout.contiguous(Content::bytes("CUT.MP4", cut), MIB);
        const QString image = m_work.path("alone.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));

        scan_image(image);
        QCOMPARE(int(video_plans.size()), 1);
        QCOMPARE(int(video_plans[0].index), int(IndexOrigin::None));
        const QString out = m_work.path("raw");
        QDir(out).removeRecursively();
        recover_into(out);
        QVERIFY(!QFile::exists(out + "/0.mp4"));
        const QByteArray raw = read_file(out + "/0.h264");

        // The original's samples wholly on the card, as the stream should
        // hold them.
        QByteArray expected;
        int present = 0, held = 0;
        qint64 held_bytes = 0;
        for (const TrackSample &t : read_video_track(moov_of(original)).samples) {
            if (qint64(t.offset + t.size) > cut.size())
                break;
            ++present;
            for (qint64 p = 0; p + 4 <= t.size;) {
                const QByteArray length = original.mid(int(t.offset + p), 4);
                const auto *b = reinterpret_cast<const uchar *>(length.constData());
                const qint64 n = qint64(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
                expected += QByteArray("\0\0\0\1", 4) + original.mid(int(t.offset + p + 4), int(n));
                p += 4 + n;
            }
            if (raw.startsWith(expected)) {
                held = present;
                held_bytes = expected.size();
            }
        }
        QVERIFY2(present > 20 && held >= present - 1,
                 qPrintable(QString("%1 of %2 samples in the stream").arg(held).arg(present)));
        QCOMPARE(qint64(raw.size()), held_bytes);
        QFile::remove(image);
    }
};

QTEST_GUILESS_MAIN(TestLostIndex)
#include "test_lost_index.moc"
