// A card in memory whose reading pass is cancelled while the chunk at
// `cancel_at` is read: that read waits until the pass has told its
// checkpoint for the chunk before it (the pass reads a chunk ahead while it
// tests one), then the cancel comes, then the bytes. Pass it to the pass as
// its source and its checkpoints.
#pragma once

#include "scan/byte_source.h"
#include "scan/reading_phase.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>

class CancellingSource : public MemorySource, public ReadingCheckpoints
{
public:
    CancellingSource(const QByteArray &card, std::uint64_t cancel_at);
    std::int64_t read_once(std::uint64_t pos, unsigned char *buf, std::uint64_t len) override;
    void chunk_done(std::uint64_t offset, const CardMapBuilder &, const LostDirectories &, const PartitionTable &,
                    const BootCopies &, bool) override;

private:
    std::uint64_t m_at;
    std::atomic<bool> m_told{false};
};

// Waits up to 10 s for `flag`; whether it came.
bool wait_for(const std::atomic<bool> &flag);
