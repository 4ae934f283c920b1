// The set-up every test that scans the cards it builds shares: a temporary
// folder holding the scan's work folder and the cache of encoded clips, and
// the check that ffmpeg can encode them (the test skips, saying why, where
// it cannot).
#pragma once

#include "card_builder/media_encoder.h"

#include <QString>
#include <QTemporaryDir>

class WorkFixture
{
public:
    enum class Encoder { None, H264, H265 };

    // Makes the work folder the scan's and checks the encoder. Empty when
    // ready; else why not, with *skip set where the machine lacks the
    // encoder rather than the test failing.
    QString set_up(Encoder encoder, bool *skip);

    const QTemporaryDir &dir() const { return m_dir; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Where encoded clips are kept between the cases of one test.
    QString cache() const { return m_dir.filePath(QStringLiteral("clips")); }

private:
    QTemporaryDir m_dir;
};

// For initTestCase: fails or skips the whole test as the set-up says.
#define SET_UP_WORK(fixture, encoder)                                    \
    do {                                                                 \
        bool skip_ = false;                                              \
        const QString why_ = (fixture).set_up((encoder), &skip_);        \
        if (skip_)                                                       \
            QSKIP(qPrintable(why_));                                     \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                      \
    } while (false)

// For a case of a table that encodes `codec` clips: skips the case, saying
// why, where ffmpeg cannot encode H.265.
#define SKIP_UNLESS_ENCODES(codec)                                                                   \
    do {                                                                                             \
        QString why_;                                                                                \
        if ((codec) == card::ClipCodec::H265 && !card::hevc_available(&why_))                        \
            QSKIP(qPrintable(QStringLiteral("ffmpeg cannot encode the H.265 test clips: ") + why_)); \
    } while (false)
