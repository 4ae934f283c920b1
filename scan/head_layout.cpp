#include "scan/head_layout.h"

#include "media/nal_syntax.h"
#include "scan/byte_source.h"

#include <algorithm>
#include <limits>

namespace {

struct Sample {
    std::uint64_t offset;
    std::uint32_t size;
};

// The picture samples that begin before `reach`, in file order; empty when
// the tables do not tell them.
std::vector<Sample> samples_before(const media::Track &video, std::uint64_t reach)
{
    std::vector<Sample> samples;
    if (!video.has_samples())
        return samples;
    for (std::uint32_t j = 0; j < video.chunks().entries; ++j) {
        std::uint64_t at = chunk_offset(video.chunks(), j);
        if (at >= reach)
            break;
        std::uint32_t first = 0, count = 0;
        if (!video.chunk_samples(j, &first, &count))
            return {};
        for (std::uint32_t i = 0; i < count && at < reach; ++i) {
            const std::uint32_t size = video.sample_size(first + i);
            if (size == 0)
                return {};
            samples.push_back(Sample{at, size});
            at += size;
        }
    }
    const bool ascending = std::is_sorted(samples.begin(), samples.end(),
                                          [](const Sample &a, const Sample &b) { return a.offset < b.offset; });
    return ascending ? samples : std::vector<Sample>{};
}

// Runs of `run` file bytes, each followed by a gap of another file's
// bytes: gaps[i] after run i. The gaps are found one by one, as the
// samples need them: a camera's turns are regular until one of the two
// files ends, and the other then goes on without gaps.
struct Turns {
    std::uint64_t run = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> gaps;
    std::vector<std::uint64_t> skipped{0};  // before run i: the gaps before it added up

    std::uint64_t runs_known() const { return gaps.size() + 1; }
    std::uint64_t card(std::uint64_t f) const { return f + skipped[std::min<std::uint64_t>(f / run, gaps.size())]; }
    std::uint64_t run_left(std::uint64_t f) const { return run - f % run; }
    void add_gap(std::uint64_t gap)
    {
        gaps.push_back(gap);
        skipped.push_back(skipped.back() + gap);
    }
    void drop_gap()
    {
        gaps.pop_back();
        skipped.pop_back();
    }
};

enum class Check { Holds, Fails, OutOfBytes };

// NAL units walked for one head and box at most, whatever the layouts
// tried: a card made to look like many near-fitting turns, or samples of
// tiny units, costs no more than some milliseconds.
constexpr std::uint64_t UNITS_WALKED_MOST = 2000000;

// Whether samples [from, to) are whole chains of units where `turns` put them.
Check check(const Turns &turns, const std::vector<Sample> &samples, std::size_t from, std::size_t to,
            const NalSyntax &syntax, const unsigned char *kept, std::uint64_t kept_size, std::uint64_t *walks)
{
    bool short_of_bytes = false;
    unsigned char lead[8];
    const auto read = [&](std::uint64_t p, unsigned n) -> const unsigned char * {
        for (unsigned i = 0; i < n;) {
            const std::uint64_t at = turns.card(p + i);
            if (at >= kept_size) {
                short_of_bytes = true;
                return nullptr;
            }
            const std::uint64_t take = std::min<std::uint64_t>({n - i, turns.run_left(p + i), kept_size - at});
            std::copy(kept + at, kept + at + take, lead + i);
            i += unsigned(take);
        }
        return lead;
    };
    for (std::size_t k = from; k < to; ++k) {
        const Sample &s = samples[k];
        const NalWalk walk = syntax.each_nal(s.offset, s.offset + s.size, read,
                                             [walks](const NalUnit &) { return ++*walks <= UNITS_WALKED_MOST; });
        if (short_of_bytes)
            return Check::OutOfBytes;
        if (!walk.whole())
            return Check::Fails;
    }
    return Check::Holds;
}

// Runs of `run` bytes with the gaps the samples ask for.
Check lay_out(std::uint64_t run, const std::vector<Sample> &samples, const NalSyntax &syntax,
              const unsigned char *kept, std::uint64_t kept_size, Turns *turns, std::uint64_t *walks)
{
    *turns = Turns{};
    turns->run = run;
    for (std::size_t s = 0; s < samples.size();) {
        const std::uint64_t last_run = (samples[s].offset + samples[s].size - 1) / run;
        if (last_run < turns->runs_known()) {
            const Check c = check(*turns, samples, s, s + 1, syntax, kept, kept_size, walks);
            if (c != Check::Holds)
                return c;
            ++s;
            continue;
        }
        if (last_run > turns->runs_known())
            return Check::Fails;  // a sample longer than a run: not these turns
        // The gap before run last_run: the one under which the samples
        // that lie in that run hold.
        const std::uint64_t run_end = (last_run + 1) * run;
        std::size_t to = s + 1;
        while (to < samples.size() && samples[to].offset + samples[to].size <= run_end)
            ++to;
        bool short_of_bytes = false, found = false;
        for (std::uint64_t steps = 0; steps <= HEAD_RUN_STEPS_MOST && !found; ++steps) {
            turns->add_gap(steps * UNIT);
            const Check c = check(*turns, samples, s, to, syntax, kept, kept_size, walks);
            short_of_bytes |= c == Check::OutOfBytes;
            found = c == Check::Holds;
            if (!found)
                turns->drop_gap();
        }
        if (!found)
            return short_of_bytes ? Check::OutOfBytes : Check::Fails;
        s = to;
    }
    return Check::Holds;
}

void fill_extents(const Turns &turns, std::uint64_t start, std::uint64_t reach, std::vector<HeadExtent> *extents)
{
    extents->clear();
    for (std::uint64_t f = 0; f < reach;) {
        const std::uint64_t length = std::min(turns.run_left(f), reach - f);
        const std::uint64_t at = start + turns.card(f);
        if (!extents->empty() && extents->back().card_pos + extents->back().length == at)
            extents->back().length += length;  // a gap of nothing: one extent
        else
            extents->push_back(HeadExtent{f, at, length});
        f += length;
    }
}

}  // namespace

HeadLayoutEnd head_layout(const media::Track &video, const unsigned char *kept, std::uint64_t kept_size,
                          std::uint64_t start, std::uint64_t reach, std::uint64_t later_start,
                          std::uint64_t earlier_start, std::vector<HeadExtent> *extents)
{
    const std::vector<Sample> samples = samples_before(video, reach);
    if (samples.empty())
        return HeadLayoutEnd::None;
    const NalSyntax syntax(video.codec());
    bool short_of_bytes = false;
    std::uint64_t walks = 0;
    const auto holds = [&](std::uint64_t run) {
        Turns turns;
        const Check c = lay_out(run, samples, syntax, kept, kept_size, &turns, &walks);
        short_of_bytes |= c == Check::OutOfBytes;
        if (c != Check::Holds)
            return false;
        fill_extents(turns, start, reach, extents);
        return true;
    };

    // As it lies; then in runs as long as the first, up to the recording
    // that starts after it; then, beside one that started just before, in
    // runs of each length the grid allows.
    if (holds(std::numeric_limits<std::uint64_t>::max()))
        return HeadLayoutEnd::Found;
    const auto on_grid = [](std::uint64_t d) { return d != 0 && d % UNIT == 0 && d <= HEAD_RUN_STEPS_MOST * UNIT; };
    if (on_grid(later_start) && holds(later_start))
        return HeadLayoutEnd::Found;
    if (on_grid(earlier_start)) {
        for (std::uint64_t steps = 1; steps <= HEAD_RUN_STEPS_MOST && walks <= UNITS_WALKED_MOST; ++steps) {
            if (holds(steps * UNIT))
                return HeadLayoutEnd::Found;
        }
    }
    return short_of_bytes ? HeadLayoutEnd::OutOfBytes : HeadLayoutEnd::None;
}
