// The session loader over arbitrary contents, unpacked and without their
// checksum so that every byte reaches the parser: nothing read past the
// end, no count trusted beyond what the contents hold, and what it accepts
// fits the limits the later steps rely on. Contents are put twice onto one
// session, as a file's later saves go onto what the saves before gave. The
// whole file's way in (records, checksums, unpacking) is fed the same bytes.
#include "recover/scan_session.h"

#include <QByteArray>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // A whole file (the seeds) by the file's way in, anything else as contents.
    LoadedSession session;
    const bool whole = file.startsWith("TSROSCAN");
    if (!(whole ? parse_session(file, &session, false) : parse_session_body(file, &session)).isEmpty())
        return 0;
    if (!whole && !parse_session_body(file, &session).isEmpty())
        return 0;
    for (const MapMoov &m : session.map.moovs)
        if (m.copy != NO_COPY && !session.map.copies[m.copy].empty() && session.map.copies[m.copy].size() < m.size)
            std::abort();
    for (const CardArea &a : session.unreadable)
        if (a.at + a.length > session.identity.size)
            std::abort();
    if (session.offset > session.identity.size)
        std::abort();
    return 0;
}
