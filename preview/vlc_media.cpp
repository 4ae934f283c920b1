/*
 * Wraps a libvlc media made from a local path or from read callbacks over a PlanBytes. With
 * callbacks, libvlc calls open, then read and seek on its own thread; all three share one Stream
 * whose position its mutex guards.
 */
#include "preview/vlc_media.h"

#include "preview/vlc_instance.h"
#include "recover/plan_bytes.h"

#include <QFile>
#include <mutex>
#include <vlc/vlc.h>

// libvlc reads on its own thread, and may open the media again to play it
// once more: each open starts at the beginning.
struct VlcMedia::Stream {
    std::unique_ptr<PlanBytes> bytes;
    std::mutex mutex;
    std::uint64_t position = 0;

    static int open(void *opaque, void **data, std::uint64_t *size)
    {
        auto *stream = static_cast<Stream *>(opaque);
        std::lock_guard<std::mutex> lock(stream->mutex);
        // A replay opens the media again; without this reset it would read on from where the last
        // play ended.
        stream->position = 0;
        *data = stream;
        *size = stream->bytes->size();
        return 0;
    }

    static ssize_t read(void *data, unsigned char *buf, size_t len)
    {
        auto *stream = static_cast<Stream *>(data);
        std::lock_guard<std::mutex> lock(stream->mutex);
        const std::uint64_t got = stream->bytes->read(stream->position, buf, len);
        // Advances only by the bytes actually got, so after a short read the next read starts in
        // the right place.
        stream->position += got;
        return ssize_t(got);
    }

    static int seek(void *data, std::uint64_t offset)
    {
        auto *stream = static_cast<Stream *>(data);
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->position = offset;
        return 0;
    }

    static void close(void *) {}
};

VlcMedia::VlcMedia(const QString &path, VlcInstance *instance) : QObject(instance), m_path(path)
{
    m_media = libvlc_media_new_path(instance->core(), QFile::encodeName(path).constData());
}

VlcMedia::VlcMedia(std::unique_ptr<PlanBytes> bytes, const QString &name, VlcInstance *instance)
    : QObject(instance), m_path(name), m_stream(new Stream)
{
    m_stream->bytes = std::move(bytes);
    // The Stream pointer is the opaque value that open hands back as data for read and seek;
    // m_stream keeps it alive while the media exists.
    m_media = libvlc_media_new_callbacks(instance->core(), &Stream::open, &Stream::read, &Stream::seek,
                                         &Stream::close, m_stream.get());
}

VlcMedia::~VlcMedia()
{
    if (m_media)
        libvlc_media_release(m_media);
}
