// What a libvlc player plays: a local file, or a found video read straight
// from the card through its plan.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

struct libvlc_media_t;
class PlanBytes;
class VlcInstance;

class VlcMedia : public QObject
{
    Q_OBJECT
public:
    // `path` is a local file path, not a URL; it need not exist (playing a
    // missing file ends in the player's error state). `instance` must have
    // started.
    VlcMedia(const QString &path, VlcInstance *instance);
    // The file `bytes` lays out, read as the player asks for it; `name`
    // stands for it in path().
    VlcMedia(std::unique_ptr<PlanBytes> bytes, const QString &name, VlcInstance *instance);
    ~VlcMedia() override;

    QString path() const { return m_path; }
    libvlc_media_t *core() const { return m_media; }

private:
    struct Stream;
    QString m_path;
    std::unique_ptr<Stream> m_stream;
    libvlc_media_t *m_media = nullptr;
};
