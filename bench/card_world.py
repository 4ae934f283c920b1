"""Adds up the scores of bench/card-world: a line per seed, then totals."""
import json
import os
import sys


def score(directory, label):
    path = os.path.join(directory, f"score-{label}.txt")
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("SCORE "):
                    return json.loads(line[6:])
    except OSError:
        pass
    return None


def kind(key):
    """A track's kind for the totals: its handler, sound split into AAC and
    PCM (whose samples are single frames, so that they would drown AAC's)."""
    handler, entry = key.split("/", 1)
    if handler == "soun":
        return "soun-aac" if entry == "mp4a" else "soun-pcm"
    return handler


def add_tracks(sums, recording):
    for key, (exact, total) in recording["tracks"].items():
        e, t = sums.get(kind(key), (0, 0))
        sums[kind(key)] = (e + exact, t + total)


def failures(s, label="now"):
    """What is wrong with one card's recovery, as short words; empty when nothing.
    A carver gives no verdicts, so only its samples and decoding count."""
    if s is None:
        return ["no score"]
    why = []
    for handler, (exact, total) in sorted(s["totals"].items()):
        if exact < total:
            why.append(f"{handler} {exact}/{total}")
    errors = sum(r["decode_errors"] for r in s["recordings"] if r["decode_errors"] > 0)
    if errors:
        why.append(f"{errors} decode errors")
    if s["dishonest"] and label != "carver":
        why.append(f"{s['dishonest']} dishonest verdicts")
    return why


def summary(directory):
    with open(os.path.join(directory, "card.txt")) as f:
        return f.read().strip().split(": ", 1)[-1]


def line(seed, directory, labels):
    parts = []
    for label in labels:
        why = failures(score(directory, label), label)
        parts.append(f"{label}: {'ok' if not why else 'FAIL ' + ', '.join(why)}")
    print(f"seed {seed}: {' | '.join(parts)}   [{summary(directory)}]", flush=True)


def totals(work, known_file, labels, seeds):
    known = set()
    if known_file:
        with open(known_file) as f:
            known = {l.split("#")[0].strip() for l in f} - {""}
    unexpected = False
    for label in labels:
        sums, errors, dishonest, failed, skipped, cards = {}, 0, 0, [], [], 0
        for seed in seeds:
            directory = os.path.join(work, f"seed-{seed}")
            marker = os.path.join(directory, "skipped")
            if os.path.exists(marker):
                with open(marker) as f:
                    if f.read().strip() == "skipped":
                        skipped.append(seed)
                        continue
                failed.append(seed)  # the card could not be built
                continue
            s = score(directory, label)
            cards += 1
            if s:
                for r in s["recordings"]:
                    if r.get("index_on_card", True):
                        add_tracks(sums, r)
                errors += sum(r["decode_errors"] for r in s["recordings"] if r["decode_errors"] > 0)
                dishonest += s["dishonest"] if label != "carver" else 0
            if failures(s, label):
                failed.append(seed)
        tracks = ", ".join(f"{h} {e}/{t}" for h, (e, t) in sorted(sums.items()))
        lost = {}
        for seed in seeds:
            s = score(os.path.join(work, f"seed-{seed}"), label)
            for r in (s or {}).get("recordings", []):
                if not r.get("index_on_card", True):
                    add_tracks(lost, r)
        print(f"{label}: {cards} cards, {len(failed)} failed; samples exact/counted: {tracks}; "
              f"decode error lines {errors}; dishonest verdicts {dishonest}")
        print(f"{label}: failed seeds: {' '.join(failed) if failed else 'none'}")
        if any(t for _, t in lost.values()):
            print(f"{label}: recordings whose index is not on the card (not counted above): "
                  + ", ".join(f"{h} {e}/{t}" for h, (e, t) in sorted(lost.items())))
        if skipped:
            print(f"{label}: skipped seeds: {' '.join(skipped)}")
        if label == labels[-1] and known_file:
            new = [s for s in failed if s not in known]
            mended = [s for s in seeds if s in known and s not in failed and s not in skipped]
            if new:
                print(f"failing seeds not known to fail: {' '.join(new)}")
                unexpected = True
            if mended:
                print(f"known failures that now pass (take them off {known_file}): {' '.join(mended)}")
                unexpected = True
    return 1 if unexpected else 0


if __name__ == "__main__":
    if sys.argv[1] == "line":
        line(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        cut = sys.argv.index("--")
        sys.exit(totals(sys.argv[2], sys.argv[3], sys.argv[4:cut], sys.argv[cut + 1:]))
