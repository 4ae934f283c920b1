// Reads the card's file systems into card_names: the volume on the whole
// card or in each partition the table names (boot sector, else its
// backup), every directory reachable from its root, live and deleted, and
// the directory runs the reading pass told by their structure. Reads go
// through the byte source and stop at a budget of the card's size / 128
// (at least 1 MiB, for small volumes).
#pragma once

#include "scan/byte_source.h"
#include "scan/partition_table.h"

#include <cstdint>
#include <map>
#include <vector>

class LostDirectories;

// The first bytes of each volume (its boot region and the backup after
// it), kept from the reading pass by the volume's card byte, so that no
// boot sector is read twice.
using BootCopies = std::map<std::uint64_t, std::vector<unsigned char>>;

// Keeps from `len` bytes at card byte `at` the boot regions of the volumes
// `table` names (the one at byte 0 without a table) that start among them.
void keep_boot_regions(const unsigned char *buf, std::uint64_t at, std::size_t len, const PartitionTable &table,
                       BootCopies *copies);

// `budget`: bytes it may read; 0 for the default above.
void read_found_names(ByteSource &source, std::uint64_t size, const PartitionTable &table,
                      const LostDirectories &lost, const BootCopies &boots = {}, std::uint64_t budget = 0);
