#!/usr/bin/env python3
"""Reads a scan's timeline ($TESSARO_TIMELINE, cli/scan_timeline.h) and
prints, in seconds: when the reading pass ended, how long after it the last
thumbnail came (the tail), and how long after its moov box passed the
reading pass each video's thumbnail was first signalled (median, the
longest, and how many took more than 5 s): the picture the pass made of the
recording that starts where the video's file does and ends its box where
the video's does, or else the video's own n.png once planned. A video
planned from another recording's box (its own is gone) has no box to pass:
those are counted apart, with how long after the pass their pictures came.
So are the videos that have no picture (newer builds say so in their
"thumb" lines): a recording too short for a picture at 1 s.

    paced_timeline.py TIMELINE [REFERENCE]

Builds that write no start in their "found" lines (older ones) found each
video's box by its bytes alone, the first copy on the card: on a card that
holds the same clip many times that is often another recording's. Given a
REFERENCE timeline of the same card from a build that writes starts, and
plans numbered alike, their box ends and starts are taken from it."""
import bisect
import os
import sys


def main(path, reference=None):
    reads, found, thumbs, seen, pictureless = [], {}, {}, {}, set()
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
            # Older builds give no start.
            found[int(f[1])] = (float(f[2]), int(f[3]), int(f[4]) if len(f) > 4 else None)
        elif f[0] == "thumb":
            thumbs[int(f[1])] = float(f[2])
            if len(f) > 3 and f[3] == "0":
                pictureless.add(int(f[1]))
        elif f[0] == "seen":
            key = (int(f[2]), int(f[3]))
            seen.setdefault(key, float(f[1]))
    if reading_done is None:
        print("timeline: no end of the reading pass in", path)
        return 1
    if reference and os.path.exists(reference) and any(start is None for _, _, start in found.values()):
        boxes = {}
        for line in open(reference):
            f = line.split()
            if f[0] == "found" and len(f) > 4:
                boxes[int(f[1])] = (int(f[3]), int(f[4]))
        found = {n: (t, *boxes[n]) for n, (t, _, _) in found.items() if n in boxes}
    offsets = [r[0] for r in reads]

    def passed(end):  # when the pass had read past `end`
        i = bisect.bisect_left(offsets, end)
        return reads[i][1] if i < len(reads) else reading_done

    # A box several videos were planned from is the recording's whose file
    # starts nearest before it; the others (a recording whose own box is
    # gone, rebuilt from a sibling's) have no box of their own to pass, and
    # their pictures can only come from their plans.
    owner = {}
    for n, (_, box_end, start) in found.items():
        if box_end and start is not None and start < box_end and start > owner.get(box_end, (-1, -1))[0]:
            owner[box_end] = (start, n)
    delays, early, borrowed = [], 0, []
    for n, (_, box_end, start) in found.items():
        if not box_end or n not in thumbs:
            continue
        if n in pictureless:
            continue
        if box_end in owner and owner[box_end][1] != n:
            borrowed.append(thumbs[n] - reading_done)
            continue
        at = thumbs[n]
        if (start, box_end) in seen and seen[(start, box_end)] < at:
            at = seen[(start, box_end)]
            early += 1
        delays.append(at - passed(box_end))
    delays.sort()
    last = max(thumbs.values(), default=reading_done)
    print("reading %.1f s, last thumbnail %.1f s (tail %.1f s), scan done %.1f s" %
          (reading_done, last, max(0.0, last - reading_done), done or 0.0))
    if delays:
        print("box passed -> thumbnail signalled, %d videos (%d during the pass): median %.1f s, longest %.1f s, "
              "over 5 s: %d" % (len(delays), early, delays[len(delays) // 2], delays[-1], sum(d > 5 for d in delays)))
    if pictureless:
        print("no picture to make (too short for one at 1 s, or unreadable to ffmpeg): %d videos" % len(pictureless))
    if borrowed:
        print("planned from another recording's box: %d videos, pictures from their plans, at most %.1f s after "
              "the reading pass" % (len(borrowed), max(borrowed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
