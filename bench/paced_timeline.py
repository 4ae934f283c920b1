#!/usr/bin/env python3
"""Reads a scan's timeline ($TESSARO_TIMELINE, cli/scan_timeline.h) and
prints, in seconds: when the reading pass ended, how long after it the last
thumbnail came (the tail), and how long after its moov box passed the
reading pass each video's thumbnail was signalled (median, the longest, and
how many took more than 5 s)."""
import bisect
import sys


def main(path):
    reads, found, thumbs = [], {}, {}
    reading_done = done = None
    for line in open(path):
        f = line.split()
        if f[0] == "read":
            reads.append((int(f[1]), float(f[2])))
        elif f[0] == "reading-done":
            reading_done = float(f[1])
        elif f[0] == "done":
            done = float(f[1])
        elif f[0] == "found":
            found[int(f[1])] = (float(f[2]), int(f[3]))
        elif f[0] == "thumb":
            thumbs[int(f[1])] = float(f[2])
    if reading_done is None:
        print("timeline: no end of the reading pass in", path)
        return 1
    offsets = [r[0] for r in reads]

    def passed(end):  # when the pass had read past `end`
        i = bisect.bisect_left(offsets, end)
        return reads[i][1] if i < len(reads) else reading_done

    delays = sorted(thumbs[n] - passed(found[n][1]) for n in thumbs if n in found and found[n][1])
    last = max(thumbs.values(), default=reading_done)
    print("reading %.1f s, last thumbnail %.1f s (tail %.1f s), scan done %.1f s" %
          (reading_done, last, max(0.0, last - reading_done), done or 0.0))
    if delays:
        print("box passed -> thumbnail signalled, %d videos: median %.1f s, longest %.1f s, over 5 s: %d" %
              (len(delays), delays[len(delays) // 2], delays[-1], sum(d > 5 for d in delays)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
