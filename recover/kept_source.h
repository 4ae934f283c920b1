// The scan source as the plans read it: what the reading pass kept of it
// (scan/kept_bytes.h) comes from memory, the rest from the card. The bytes
// are the same either way; only the time to read them differs.
#pragma once

#include "scan/byte_source.h"
#include "scan/kept_bytes.h"

class KeptSource : public ByteSource
{
public:
    KeptSource(ByteSource &card, const KeptBytes &kept) : m_card(card), m_kept(kept)
    {
        skip_known(card.known_unreadable());
    }
    std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override
    {
        m_held = m_kept.read(pos, buf, len);
        if (m_held) {
            m_served += len;
            return std::int64_t(len);
        }
        return m_card.read_once(pos, buf, len);
    }
    bool gone() const override { return m_card.gone(); }
    bool last_read_held() const override { return m_held; }
    // Bytes served from memory.
    std::uint64_t served() const { return m_served; }

private:
    ByteSource &m_card;
    const KeptBytes &m_kept;
    std::uint64_t m_served = 0;
    bool m_held = false;
};
