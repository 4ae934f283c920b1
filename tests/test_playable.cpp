// Recordings of which one cluster another file wrote over, recovered as
// files that play: ffmpeg decodes them without an error line, every picture
// they show is one of the original's, every sound sample they keep is the
// original's own, and the JSON facts say how long plays and what is skipped.
// With the layout kept, the file is today's: the recording's own index, its
// chunks at their offsets.
#include "card_builder/card_writer.h"
#include "card_builder/media_encoder.h"
#include "card_builder/photo_headers.h"
#include "recover/file_facts.h"
#include "recover/plan_bytes.h"
#include "recover/plan_writer.h"
#include "rebuild/video_plan.h"
#include "scan/scan_tables.h"
#include "scan/work_folder.h"
#include "support/mp4_track.h"
#include "support/sample_compare.h"
#include "support/temp_image.h"
#include "support/test_jpeg.h"
#include "support/work_fixture.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

using namespace card;

namespace {

// What a plan is made to miss of a whole recording.
enum LostOfIt { VideoSpanLost, SoundNotPlaced, EveryPictureLost };

}  // namespace

class TestPlayable : public QObject
{
    Q_OBJECT
    WorkFixture m_work;

    // The card opened, and an empty folder for the files rebuilt from it.
    std::unique_ptr<FileSource> open_for_rebuild(const QString &image)
    {
        save_dir = m_work.path("out");
        QDir(save_dir).removeRecursively();
        QDir().mkpath(save_dir);
        QString why;
        std::unique_ptr<FileSource> source = FileSource::open(image, &why);
        if (!source)
            qWarning("%s", qPrintable(why));
        return source;
    }

private slots:
    void initTestCase()
    {
        SET_UP_WORK(m_work, WorkFixture::Encoder::H264);
    }

    void a_piece_written_over_plays_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<bool>("delimiters");
        QTest::addColumn<bool>("pcm");
        QTest::newRow("H.264 as ffmpeg writes it, AAC") << false << false << false;
        QTest::newRow("H.264 with delimiters, AAC") << false << true << false;
        QTest::newRow("H.265 with delimiters, AAC") << true << true << false;
        QTest::newRow("H.264 with delimiters in QuickTime, PCM") << false << true << true;
    }

    void a_piece_written_over_plays()
    {
        QFETCH(bool, h265);
        QFETCH(bool, delimiters);
        QFETCH(bool, pcm);
        ClipOptions clip;
        clip.codec = h265 ? ClipCodec::H265 : ClipCodec::H264;
        SKIP_UNLESS_ENCODES(clip.codec);
        clip.seconds = 4;
        QString why;
        clip.brand = QStringLiteral("isom");
        clip.delimiters = delimiters;
        clip.noise_audio = true;
        clip.quicktime = pcm;
        if (pcm)
            clip.audio_codec = ClipAudio::PcmS16le;
        const QString path = encode_clip(clip, m_work.cache(), &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(path);

        // A photo took the recording's fourth cluster; the rest lies on.
        const std::uint64_t lost = 2 * STEP;
        QVERIFY(std::uint64_t(original.size()) > lost + 3 * STEP);
        Layout layout;
        layout.split(Content::file(path, "CLIP.MP4"),
                     {Extent{MIB, 0, lost}, Extent{MIB + lost + STEP, lost + STEP, std::uint64_t(original.size()) - lost - STEP}});
        layout.contiguous(Content::bytes("OVER.JPG", with_photo_header(encode_test_jpeg(96, 64, Qt::darkGreen),
                                                                       PhotoHeader::Jfif)),
                          MIB + lost);
        const QString image = m_work.path("over.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));
        scan_image(image);
        QVERIFY(!video_plans.empty());
        const VideoPlan &plan = video_plans[0];
        const VideoFacts facts = video_facts(plan);
        QCOMPARE(facts.verdict, Verdict::Partial);
        QVERIFY(facts.playable_index);
        QVERIFY2(!facts.gaps.empty() && facts.playable_ms > 0 && facts.playable_ms < facts.recording.duration_ms,
                 qPrintable(playable_text(facts)));

        const std::unique_ptr<FileSource> source = open_for_rebuild(image);
        QVERIFY(source);
        const std::uint64_t end = std::uint64_t(QFileInfo(image).size());
        const RebuildResult r = write_plan(*source, end, 0, plan, ALL_CHUNKS);
        QVERIFY2(r.written && r.playable_index, qPrintable(r.error));
        QCOMPARE(r.verdict(), Verdict::Partial);
        const QByteArray rebuilt = read_file(r.file_name);

        const QString errors = decode_errors(r.file_name);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.left(400)));
        // Every picture shown is one of the original's; none is lost but
        // those of the chunks the photo took and the frames that built on
        // them.
        const QStringList before = decoded_pictures(path), after = decoded_pictures(r.file_name);
        const QSet<QString> originals(before.begin(), before.end());
        for (const QString &hash : after)
            QVERIFY2(originals.contains(hash), "a picture the original does not show");
        // One picture for each video sample the index lists.
        const Mp4Track video_after = read_video_track(moov_of(rebuilt));
        QVERIFY2(int(video_after.samples.size()) == after.size() && after.size() < before.size()
                         && after.size() * 2 >= before.size(),
                 qPrintable(QString("%1 of %2 pictures, %3 samples listed")
                                    .arg(after.size()).arg(before.size()).arg(video_after.samples.size())));
        // Sound: each sample kept is the original's own, at its offset, and
        // none is missing but those that lay with a picture not shown.
        const Mp4Track sound_before = track_of(original, "soun"), sound_after = track_of(rebuilt, "soun");
        QSet<std::uint64_t> shown;
        for (const TrackSample &s : video_after.samples)
            shown.insert(s.offset);
        int with_missing = 0;
        for (const TrackSample &s : sound_before.samples)
            for (const PlannedChunk &c : plan.chunks)
                if (!shown.contains(c.offset) && s.offset + s.size > c.offset && s.offset < c.offset + c.length) {
                    ++with_missing;
                    break;
                }
        QVERIFY(with_missing > 0);
        QVERIFY2(sound_after.samples.size() + std::size_t(with_missing) + 4 >= sound_before.samples.size(),
                 qPrintable(QString("%1 of %2 sound samples, %3 lay with missing pictures")
                                    .arg(sound_after.samples.size()).arg(sound_before.samples.size()).arg(with_missing)));
        QVERIFY(sound_after.samples.size() < sound_before.samples.size());
        // Sound is placed by its own chunks, not by the pictures around it:
        // every sample of a chunk that lay outside the cluster the photo
        // took is kept.
        QSet<std::uint64_t> sound_kept;
        for (const TrackSample &s : sound_after.samples)
            sound_kept.insert(s.offset);
        std::vector<std::uint64_t> chunk_end(sound_before.chunks.size());
        for (const TrackSample &s : sound_before.samples)
            chunk_end[s.chunk] = std::max(chunk_end[s.chunk], s.offset + s.size);
        for (const TrackSample &s : sound_before.samples)
            if (chunk_end[s.chunk] <= lost || sound_before.chunks[s.chunk] >= lost + STEP)
                QVERIFY2(sound_kept.contains(s.offset), qPrintable(QString("sound sample at %1").arg(s.offset)));
        for (const TrackSample &s : sound_after.samples)
            QVERIFY(rebuilt.mid(int(s.offset), int(s.size)) == original.mid(int(s.offset), int(s.size)));

        // The preview plays the same file from the card.
        PlanBytes bytes(plan, *source, end);
        QCOMPARE(qint64(bytes.size()), qint64(rebuilt.size()));
        QByteArray played(rebuilt.size(), '\0');
        QCOMPARE(bytes.read(0, reinterpret_cast<unsigned char *>(played.data()), std::uint64_t(played.size())),
                 std::uint64_t(played.size()));
        QVERIFY(played == rebuilt);

        // Kept as laid out: the recording's own index, filler where the
        // photo is.
        const RebuildResult kept = write_plan(*source, end, 1, plan, ALL_CHUNKS, PlanLayout::KeepLayout);
        QVERIFY2(kept.written && !kept.playable_index && kept.filled > 0, qPrintable(kept.error));
        const QByteArray laid_out = read_file(kept.file_name);
        QCOMPARE(moov_of(laid_out), QByteArray(reinterpret_cast<const char *>(plan.moov.data()), int(plan.moov.size())));
        QFile::remove(image);
    }

    // Sound is held where its own place says, not where the video around
    // it is: a sound chunk placed beside video written over comes back, one
    // not placed stays out even inside video that holds. When no picture is
    // left, the file holds the sound alone, and says so.
    void sound_is_held_by_its_own_place_data()
    {
        QTest::addColumn<int>("lost");
        QTest::newRow("video written over, the sound beside it placed") << int(VideoSpanLost);
        QTest::newRow("the sound not placed, the video around it held") << int(SoundNotPlaced);
        QTest::newRow("every picture lost, the sound placed") << int(EveryPictureLost);
    }

    void sound_is_held_by_its_own_place()
    {
        QFETCH(int, lost);
        const bool video_lost = lost != SoundNotPlaced;
        ClipOptions clip;
        clip.seconds = 4;
        clip.brand = QStringLiteral("isom");
        clip.noise_audio = true;
        QString why;
        const QString path = encode_clip(clip, m_work.cache(), &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(path);
        Layout layout;
        layout.contiguous(Content::file(path, "CLIP.MP4"), MIB);
        const QString image = m_work.path("whole.img");
        QVERIFY(build_card(layout, image).ok);
        scan_image(image);
        QCOMPARE(video_plans.size(), std::size_t(1));
        VideoPlan plan = video_plans[0];

        // A span of the video in the middle, and the sound chunks in it.
        const std::size_t j = plan.chunks.size() / 2;
        PlannedChunk &span = plan.chunks[j];
        QVERIFY(span.located != ChunkSource::None);
        std::vector<TrackChunk *> inside;
        for (PlannedTrack &t : plan.tracks)
            for (TrackChunk &c : t.chunks)
                if (t.kind == media::TrackKind::Audio && c.held() && c.offset >= span.offset
                    && c.offset + c.length <= span.offset + span.length)
                    inside.push_back(&c);
        QVERIFY(!inside.empty());
        QSet<std::uint64_t> left_out;
        if (lost == EveryPictureLost) {
            for (PlannedChunk &c : plan.chunks)
                c.located = ChunkSource::None;
            for (PlannedTrack &t : plan.tracks)
                for (TrackChunk &c : t.chunks) {
                    if (t.video)
                        c.rule = PlaceRule::None;
                    else if (c.held())
                        c.rule = PlaceRule::Shaped, c.vouched_by[0] = c.vouched_by[1] = NO_SPAN;
                }
        } else if (video_lost) {
            span.located = ChunkSource::None;
            for (PlannedTrack &t : plan.tracks)
                if (t.video)
                    t.chunks[j].rule = PlaceRule::None;
            for (TrackChunk *c : inside)
                c->rule = PlaceRule::Shaped, c->vouched_by[0] = c->vouched_by[1] = NO_SPAN;
        } else {
            inside.front()->rule = PlaceRule::None;
            left_out.insert(inside.front()->offset);
        }

        save_dir = m_work.path("own-place");
        QDir(save_dir).removeRecursively();
        QDir().mkpath(save_dir);
        QString open_why;
        const std::unique_ptr<FileSource> source = FileSource::open(image, &open_why);
        QVERIFY2(source, qPrintable(open_why));
        const RebuildResult r = write_plan(*source, std::uint64_t(QFileInfo(image).size()), 0, plan, ALL_CHUNKS);
        QVERIFY2(r.written && r.playable_index, qPrintable(r.error));
        const QByteArray rebuilt = read_file(r.file_name);
        const QString errors = decode_errors(r.file_name);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.left(400)));

        // Every sound sample but those of the chunk left out, each exact.
        const Mp4Track before = track_of(original, "soun"), after = track_of(rebuilt, "soun");
        int expected = 0;
        QSet<std::uint64_t> listed;
        for (const TrackSample &s : after.samples)
            listed.insert(s.offset);
        for (std::size_t i = 0; i < before.samples.size(); ++i) {
            const TrackSample &s = before.samples[i];
            const bool out = left_out.contains(before.chunks[s.chunk]);
            expected += out ? 0 : 1;
            QVERIFY2(listed.contains(s.offset) != out, qPrintable(QString("sound sample %1").arg(i)));
        }
        QCOMPARE(int(after.samples.size()), expected);
        for (const TrackSample &s : after.samples)
            QVERIFY(rebuilt.mid(int(s.offset), int(s.size)) == original.mid(int(s.offset), int(s.size)));
        // Without a picture there is no video track to list none, and the
        // facts say the file holds its sound alone.
        const VideoFacts facts = video_facts(plan);
        QCOMPARE(read_video_track(moov_of(rebuilt)).samples.empty(), lost == EveryPictureLost);
        QCOMPARE(facts.picture_kept, lost != EveryPictureLost);
        QCOMPARE(facts.verdict, Verdict::Partial);
        QFile::remove(image);
    }

    void sound_past_a_photo_comes_back_data()
    {
        QTest::addColumn<bool>("pcm");
        QTest::newRow("QuickTime, PCM that sounds like noise") << true;
    }

    // A photo taken later wrote over the start of the recording's first
    // cluster, its end inside the sound chunk before the first chunk that
    // runs past the cluster, and the file system left the cluster's rest as
    // it was; other files took the two clusters after it, so no picture
    // near that rest is left to place its sound by. The chunk's samples past
    // the photo's end come back, and the file says it is partial.
    void sound_past_a_photo_comes_back()
    {
        QFETCH(bool, pcm);
        ClipOptions clip;
        clip.seconds = 4;
        clip.noise_audio = true;
        clip.brand = QStringLiteral("isom");
        clip.quicktime = pcm;
        if (pcm)
            clip.audio_codec = ClipAudio::PcmS16le;
        QString why;
        const QString path = encode_clip(clip, m_work.cache(), &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));
        const QByteArray original = read_file(path);
        const std::uint64_t size = std::uint64_t(original.size());
        QVERIFY(size > 4 * STEP);

        // The sound chunk before the first chunk of any track that runs past
        // the first cluster; the photo ends a third of the way into it.
        const Mp4Track sound = track_of(original, "soun"), video = read_video_track(moov_of(original));
        std::uint64_t crossing = size;
        for (const Mp4Track *t : {&sound, &video})
            for (const TrackSample &s : t->samples)
                if (s.offset < STEP && s.offset + s.size > STEP)
                    crossing = std::min<std::uint64_t>(crossing, t->chunks[s.chunk]);
        std::uint64_t chunk = 0, chunk_end = 0;
        for (const TrackSample &s : sound.samples)
            if (s.offset + s.size <= crossing && sound.chunks[s.chunk] >= chunk) {
                chunk = sound.chunks[s.chunk];
                chunk_end = s.offset + s.size;
            }
        QVERIFY2(chunk != 0 && chunk_end == crossing, "no sound chunk right before the first chunk past the cluster");
        const std::uint64_t photo_end = chunk + (chunk_end - chunk) / 3;
        // The photo padded to that length by a comment segment after its
        // start marker, of bytes as varied as a photo's coded data.
        QByteArray photo = with_photo_header(encode_test_jpeg(96, 64, Qt::darkGreen), PhotoHeader::Jfif);
        const int pad = int(photo_end) - photo.size();
        QVERIFY(pad >= 4 && pad <= 65537);
        QByteArray comment(pad - 4, '\0');
        std::uint32_t state = 12345;
        for (char &b : comment) {
            state = state * 1103515245u + 12345u;
            b = char(state >> 24);
        }
        photo.insert(2, QByteArray("\xFF\xFE", 2) + char((pad - 2) >> 8) + char((pad - 2) & 0xFF) + comment);

        Layout layout;
        layout.split(Content::file(path, "CLIP.MOV"),
                     {Extent{MIB + photo_end, photo_end, STEP - photo_end}, Extent{MIB + 3 * STEP, 3 * STEP, size - 3 * STEP}});
        layout.contiguous(Content::bytes("OVER.JPG", photo), MIB);
        const QString image = m_work.path("past.img");
        const CardResult built = build_card(layout, image);
        QVERIFY2(built.ok, qPrintable(built.error));
        scan_image(image);
        QVERIFY(!video_plans.empty());

        const std::unique_ptr<FileSource> source = open_for_rebuild(image);
        QVERIFY(source);
        const RebuildResult kept = write_plan(*source, std::uint64_t(QFileInfo(image).size()), 0, video_plans[0],
                                              ALL_CHUNKS, PlanLayout::KeepLayout);
        QVERIFY2(kept.written, qPrintable(kept.error));
        QCOMPARE(kept.verdict(), Verdict::Partial);
        const QByteArray laid_out = read_file(kept.file_name);
        int past = 0;
        for (const TrackSample &s : sound.samples) {
            if (sound.chunks[s.chunk] != chunk || s.offset < photo_end)
                continue;
            ++past;
            QVERIFY2(laid_out.mid(int(s.offset), int(s.size)) == original.mid(int(s.offset), int(s.size)),
                     qPrintable(QString("the sound sample at %1, past the photo's end at %2").arg(s.offset).arg(photo_end)));
        }
        QVERIFY(past > 0);
        QFile::remove(image);
    }
};

QTEST_GUILESS_MAIN(TestPlayable)
#include "test_playable.moc"
