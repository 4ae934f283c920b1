/*
 * Reads and writes session files as a 12-byte start, made of the magic and the format, followed by
 * records. Each record is a 33-byte head, its contents packed by qCompress, and a 32-byte SHA-256
 * chained to the sum before it. SessionChain::pack builds records for a writer and keeps the
 * running sum between calls. split_session_file walks the same layout back and recomputes the
 * chain from the file's start, while peek_session_file reads the heads alone. write_session_file
 * replaces a file through a synced sibling and a rename; append_session_file and sync_session_file
 * add records at its end.
 */
#include "recover/session_file.h"

#include "recover/session_bytes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char MAGIC[8] = {'T', 'S', 'R', 'O', 'S', 'C', 'A', 'N'};
constexpr int START_BYTES = 8 + 4;
// The head holds stage, offset, size, done, total, then the packed contents' length: 33 bytes.
constexpr int HEAD_BYTES = 1 + 8 + 8 + 4 + 4 + 8;
constexpr int SUM_BYTES = 32;

QByteArray file_start(std::uint32_t format)
{
    SessionWriter w;
    w.raw(QByteArray(MAGIC, sizeof MAGIC));
    w.u32(format);
    return w.data();
}

QByteArray head_bytes(const SessionHead &head, std::uint64_t length)
{
    SessionWriter w;
    w.u8(head.stage);
    w.u64(head.offset);
    w.u64(head.size);
    w.u32(head.done);
    w.u32(head.total);
    w.u64(length);
    return w.data();
}

SessionHead read_head(const char *p, std::uint64_t *length)
{
    SessionReader r(p, HEAD_BYTES);
    SessionHead head;
    head.stage = r.u8();
    head.offset = r.u64();
    head.size = r.u64();
    head.done = r.u32();
    head.total = r.u32();
    *length = r.u64();
    return head;
}

QByteArray chained(const QByteArray &before, const char *record, std::size_t bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(before);
    hash.addData(record, int(bytes));
    return hash.result();
}

bool sync_and_close(QFile &out, const QString &name, QString *error)
{
    // flush hands Qt's buffer to the descriptor and fsync then pushes it to disk; both must
    // succeed.
    const bool synced = out.flush() && fsync(out.handle()) == 0;
    const QString why = out.errorString();
    out.close();
    if (!synced)
        *error = QStringLiteral("cannot write %1: %2").arg(name, why);
    return synced;
}

}  // namespace

QByteArray SessionChain::pack(const SessionHead &head, const QByteArray &body, bool fresh)
{
    // Positions in order and repeated sizes pack well; the fastest level
    // keeps a save of a large card's state short.
    const QByteArray packed = qCompress(body, 1);
    // The head gives the packed length, so a reader can step over the contents without unpacking
    // them.
    QByteArray record = head_bytes(head, std::uint64_t(packed.size())) + packed;
    // The first record's sum covers the file's start as well.
    if (fresh)
        m_sum = file_start(m_format);
    m_sum = chained(m_sum, record.constData(), std::size_t(record.size()));
    record += m_sum;
    return fresh ? file_start(m_format) + record : record;
}

QString split_session_file(const QByteArray &file, std::uint32_t format, std::vector<SessionRecord> *records, bool *torn,
                           bool check_sum)
{
    records->clear();
    if (torn)
        *torn = false;
    if (file.size() < int(sizeof MAGIC) || std::memcmp(file.constData(), MAGIC, sizeof MAGIC) != 0)
        return file.isEmpty() ? QStringLiteral("it is empty") : QStringLiteral("it is not a Tessaro session file");
    if (file.size() < START_BYTES)
        return QStringLiteral("it is truncated");
    SessionReader start(file.constData() + sizeof MAGIC, 4);
    const std::uint32_t made = start.u32();
    // Only a file of exactly this format is read; newer and older ones are refused, with their
    // format named.
    if (made > format)
        return QStringLiteral("it was made by a newer version of Tessaro (session format %1; this version reads "
                              "format %2)").arg(made).arg(format);
    if (made < format)
        return QStringLiteral("it was made by an older version of Tessaro (session format %1)").arg(made);
    // The chain starts from the file's start bytes, as pack seeds it for a fresh record.
    QByteArray sum = file.left(START_BYTES);
    std::uint64_t at = START_BYTES;
    const std::uint64_t end = std::uint64_t(file.size());
    while (at < end) {
        std::uint64_t length = 0;
        const bool whole_head = end - at >= HEAD_BYTES;
        const SessionHead head = whole_head ? read_head(file.constData() + at, &length) : SessionHead();
        // A record needs its head, its stated length of contents and 32 bytes of sum. Each test
        // subtracts only what has already been found to fit, so a huge stated length cannot wrap.
        // With the 12-byte start and a 33-byte head stating length 100, the file must reach at
        // least 177 bytes.
        if (!whole_head || length > end - at - HEAD_BYTES || end - at - HEAD_BYTES - length < SUM_BYTES) {
            // The first record holds the whole state: without it there is nothing.
            if (records->empty())
                return QStringLiteral("it is truncated");
            if (torn)
                *torn = true;
            return QString();
        }
        const char *record = file.constData() + at;
        const std::uint64_t bytes = HEAD_BYTES + length;
        if (check_sum) {
            sum = chained(sum, record, std::size_t(bytes));
            // sum now covers the chain up to and including this record, and it is compared with
            // the 32 bytes that follow the record.
            if (std::memcmp(sum.constData(), record + bytes, SUM_BYTES) != 0) {
                // A machine that stopped while the last save was appended
                // may leave its bytes half written.
                if (!records->empty() && at + bytes + SUM_BYTES == end) {
                    if (torn)
                        *torn = true;
                    return QString();
                }
                return QStringLiteral("it is damaged (its checksum does not match)");
            }
        }
        records->push_back(SessionRecord{head, QByteArray(record + HEAD_BYTES, int(length))});
        at += bytes + SUM_BYTES;
    }
    if (records->empty())
        return QStringLiteral("it is truncated");
    return QString();
}

QByteArray unpack_record(const QByteArray &packed, std::uint32_t most)
{
    // The packed data says how long it unpacks to: no more than a session can hold.
    if (packed.size() < 4)
        return QByteArray();
    // qCompress puts the unpacked size first, as 4 big-endian bytes. Reading it here refuses an
    // oversized record before qUncompress allocates for it.
    const std::uint32_t unpacked = std::uint32_t(std::uint8_t(packed[0])) << 24
                                   | std::uint32_t(std::uint8_t(packed[1])) << 16
                                   | std::uint32_t(std::uint8_t(packed[2])) << 8 | std::uint8_t(packed[3]);
    if (unpacked > most)
        return QByteArray();
    return qUncompress(packed);
}

bool peek_session_file(const QString &path, std::uint32_t format, SessionHead *head)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = in.read(START_BYTES);
    // The start must match this format's bytes exactly, so another magic or another format both
    // give false.
    if (start != file_start(format))
        return false;
    bool found = false;
    const std::uint64_t end = std::uint64_t(in.size());
    std::uint64_t at = START_BYTES;
    // Only heads are read: each pass seeks over the contents and sum, which are not checked here.
    // The head kept is that of the last record whose stated length fits in the file.
    while (end - at >= HEAD_BYTES && in.seek(qint64(at))) {
        const QByteArray bytes = in.read(HEAD_BYTES);
        if (bytes.size() != HEAD_BYTES)
            break;
        std::uint64_t length = 0;
        const SessionHead h = read_head(bytes.constData(), &length);
        if (length > end - at - HEAD_BYTES || end - at - HEAD_BYTES - length < SUM_BYTES)
            break;
        *head = h;
        found = true;
        at += HEAD_BYTES + length + SUM_BYTES;
    }
    return found;
}

bool write_session_file(const QString &path, const QByteArray &bytes, QString *error)
{
    // The new contents go to path with .new appended; the file at path stays as it was until the
    // rename.
    const QString fresh = path + QStringLiteral(".new");
    QFile out(fresh);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(fresh, out.errorString());
        return false;
    }
    if (out.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(fresh, out.errorString());
        out.close();
        QFile::remove(fresh);
        return false;
    }
    if (!sync_and_close(out, fresh, error)) {
        QFile::remove(fresh);
        return false;
    }
    // On POSIX, std::rename replaces path in one step, so a reader sees either the old file or the
    // new one whole.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot put %1 in place: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(fresh);
        return false;
    }
    // The rename itself lasts once the folder is synced.
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

bool append_session_file(const QString &path, const QByteArray &bytes, QString *error, bool sync)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    if (out.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        out.close();
        return false;
    }
    // Without a sync the bytes may still sit in the system's cache until sync_session_file is
    // called.
    if (!sync) {
        out.close();
        return true;
    }
    return sync_and_close(out, path, error);
}

bool sync_session_file(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    // errno is read before close, so the reason stays that of the failed open or fsync.
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        *error = QStringLiteral("cannot write %1: %2").arg(path, why);
    return synced;
}
