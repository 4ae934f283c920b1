// The session loader over arbitrary files, its checksum left aside so that
// every byte reaches the parser: nothing read past the file, no count
// trusted beyond what the file holds, and what it accepts fits the limits
// the later steps rely on.
#include "recover/scan_session.h"

#include <QByteArray>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    LoadedSession session;
    if (!parse_session(file, &session, false).isEmpty())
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
