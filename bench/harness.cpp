// Timing loop, statistics and the result table.
#include "harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qzbench {
namespace {

// Runs the two sides of a comparison, turns their times into ratios and keeps one row per
// comparison for the final table. Compare leads the way: it applies the filter, then either traces
// the sides untimed or makes checked warm-up calls, timed repetitions through TimeOnce and the
// statistics through Quantile. A failing call or check ends the comparison without a row and adds
// one to failures_, which main turns into the exit code. PrintTable shows what has been gathered
// so far, so it belongs after the last Compare and AddTable. Results go to standard output,
// progress and errors to standard error.
LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Linear interpolation between the closest ranks.
double Quantile(std::vector<double> values, double q) {
    // The vector came in by value, so sorting leaves the caller's times in the order they were
    // taken.
    std::sort(values.begin(), values.end());
    // With 21 values and q = 0.25 the position is exactly 5; with 4 values and q = 0.5 it is 1.5,
    // halfway between the second and third smallest. The vector must not be empty, since size() -
    // 1 would wrap around; Compare passes one value per repetition.
    const double position = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    // Clamped for the case where the position is the last index, as with a single value; the
    // interpolation then adds nothing.
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

std::string Format(const char* format, double value) {
    char text[64];
    // The format must hold exactly one conversion for a double. Text beyond 63 characters is cut
    // off.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* Verdict(const Row& row) {
    // A limit of zero means that no target was set, which is neither met nor missed. A ratio equal
    // to the limit counts as met.
    if (row.maxRatio <= 0) return "-";
    return row.ratio <= row.maxRatio ? "yes" : "no";
}

std::string TargetText(const Row& row) { return row.maxRatio > 0 ? Format("<= %.2f", row.maxRatio) : "-"; }

void PrintPlain(const Table& table) {
    std::vector<size_t> widths(table.header.size(), 0);
    for (size_t i = 0; i < widths.size(); ++i) widths[i] = table.header[i].size();
    for (const auto& row : table.rows) {
        // The header decides the number of columns: cells past its end are neither measured nor
        // printed.
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::printf("\n%s\n\n", table.title.c_str());
    const auto line = [&widths](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            // The first column is aligned left, the others right after a gap of two spaces. The
            // cast is needed because the * width takes an int.
            std::printf(i == 0 ? "%-*s" : "  %*s", static_cast<int>(widths[i]), cells[i].c_str());
        }
        std::printf("\n");
    };
    line(table.header);
    for (const auto& row : table.rows) line(row);
}

void PrintMarkdown(const Table& table) {
    std::printf("\n%s\n\n|", table.title.c_str());
    for (const std::string& cell : table.header) std::printf(" %s |", cell.c_str());
    std::printf("\n|");
    for (size_t i = 0; i < table.header.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const auto& row : table.rows) {
        std::printf("|");
        for (const std::string& cell : row) std::printf(" %s |", cell.c_str());
        std::printf("\n");
    }
}

}  // namespace

std::string FormatSeconds(double seconds) {
    // The limits belong to the larger unit: 1.0 gives "1.00 s", 0.0123 gives "12.30 ms" and
    // 0.000845 gives "845.0 us".
    if (seconds >= 1) return Format("%.2f s", seconds);
    if (seconds >= 1e-3) return Format("%.2f ms", seconds * 1e3);
    return Format("%.1f us", seconds * 1e6);
}

Bench::Bench(const Options& options) : options_(options) {
    LARGE_INTEGER frequency;
    // The counter's frequency is fixed while the system runs, so one reading serves all
    // conversions to seconds.
    QueryPerformanceFrequency(&frequency);
    frequency_ = static_cast<double>(frequency.QuadPart);
}

bool Bench::Selected(const std::string& pair, const std::string& size) const {
    // The filter is a case-sensitive substring of either text; an empty one selects everything.
    return options_.filter.empty() || pair.find(options_.filter) != std::string::npos ||
           size.find(options_.filter) != std::string::npos;
}

bool Bench::TimeOnce(const Side& side, double* seconds) {
    // Runs before the first counter reading, so its cost stays out of the time. On failure
    // *seconds is left untouched.
    if (side.prepare && !side.prepare()) {
        std::fprintf(stderr, "  %s: preparing the data failed\n", side.name.c_str());
        return false;
    }
    const LONGLONG start = Now();
    const bool succeeded = side.run();
    const LONGLONG stop = Now();
    if (!succeeded) {
        std::fprintf(stderr, "  %s: the call failed\n", side.name.c_str());
        return false;
    }
    *seconds = static_cast<double>(stop - start) / frequency_;
    return true;
}

// One call of each side between markers, so that a trace of the process (for instance
// of its server requests) can be cut into the calls of each side.
bool Bench::Trace(const Comparison& comparison) {
    for (const Side* side : {&comparison.module, &comparison.peer}) {
        // Prepared before the opening marker, so that its requests do not show up between the
        // markers.
        if (side->prepare && !side->prepare()) return false;
        const std::string label = comparison.pair + " | " + comparison.size + " | " + side->name;
        OutputDebugStringA(("qzbench-begin " + label + "\n").c_str());
        const bool succeeded = side->run();
        // Written before the result is looked at, so a failed call also has its closing marker.
        OutputDebugStringA(("qzbench-end " + label + "\n").c_str());
        if (!succeeded || (side->check && !side->check())) return false;
    }
    return true;
}

bool Bench::Compare(const Comparison& comparison) {
    // A comparison that was filtered out is no failure, but it gets no row either.
    if (!Selected(comparison.pair, comparison.size)) return true;
    std::fprintf(stderr, "%s, %s\n", comparison.pair.c_str(), comparison.size.c_str());
    if (options_.trace) {
        const bool traced = Trace(comparison);
        if (!traced) ++failures_;
        return traced;
    }

    // Only these calls are checked; the timed repetitions below test just whether the call
    // succeeded. A wrong result therefore stops the comparison before any time is recorded.
    for (int i = 0; i < options_.warmups; ++i) {
        for (const Side* side : {&comparison.module, &comparison.peer}) {
            double ignored;
            if (!TimeOnce(*side, &ignored)) return ++failures_, false;
            if (side->check && !side->check()) {
                std::fprintf(stderr, "  %s: the result is not what was expected\n", side->name.c_str());
                return ++failures_, false;
            }
        }
    }

    const int repetitions = comparison.repetitions > 0 ? comparison.repetitions : options_.repetitions;
    std::vector<double> moduleTimes, peerTimes, ratios;
    for (int i = 0; i < repetitions; ++i) {
        // Alternate which side goes first, so neither always finds the other's traces.
        double moduleTime = 0, peerTime = 0;
        const bool moduleFirst = i % 2 == 0;
        // The && fixes the order and skips the second side when the first fails. Over 21
        // repetitions the module goes first 11 times and the peer 10.
        const bool timed = moduleFirst ? TimeOnce(comparison.module, &moduleTime) && TimeOnce(comparison.peer, &peerTime)
                                       : TimeOnce(comparison.peer, &peerTime) && TimeOnce(comparison.module, &moduleTime);
        if (!timed) return ++failures_, false;
        moduleTimes.push_back(moduleTime);
        peerTimes.push_back(peerTime);
        // Dividing within a repetition pairs times taken next to each other, so a slow drift of
        // the machine weighs on both. The floor of one nanosecond avoids a division by zero when
        // the counter did not advance.
        ratios.push_back(moduleTime / std::max(peerTime, 1e-9));
    }

    Row row;
    row.pair = comparison.pair;
    row.size = comparison.size;
    row.moduleName = comparison.module.name;
    row.peerName = comparison.peer.name;
    row.moduleSeconds = Quantile(moduleTimes, 0.5);
    row.peerSeconds = Quantile(peerTimes, 0.5);
    // The median of the ratios, not the ratio of the two medians. Module times 1, 4, 3 against
    // peer times 1, 2, 6 give ratios 1, 2, 0.5 and a median of 1, while the medians 3 and 2 would
    // give 1.5.
    row.ratio = Quantile(ratios, 0.5);
    row.q1 = Quantile(ratios, 0.25);
    row.q3 = Quantile(ratios, 0.75);
    row.low = *std::min_element(ratios.begin(), ratios.end());
    row.high = *std::max_element(ratios.begin(), ratios.end());
    row.maxRatio = comparison.maxRatio;
    row.repetitions = repetitions;
    rows_.push_back(row);
    std::fprintf(stderr, "  ratio %.3f (IQR %.3f-%.3f)\n", row.ratio, row.q1, row.q3);
    return true;
}

const Row* Bench::FindRow(const std::string& pair, const std::string& size) const {
    // The first match wins. The pointer leads into rows_, so a later Compare that adds a row may
    // invalidate it.
    for (const Row& row : rows_) {
        if (row.pair == pair && row.size == size) return &row;
    }
    return nullptr;
}

void Bench::PrintTable() const {
    // Without any row nothing is printed, not even the added tables.
    if (rows_.empty()) return;
    std::printf("\nRatio = module time / peer time per repetition; median, interquartile range and range "
                "over the repetitions.\n\n");
    std::printf("%-34s %-20s %11s %11s %7s %13s %13s %5s %8s %4s\n", "pair (module / peer)", "size", "module",
                "peer", "ratio", "IQR", "min-max", "reps", "target", "met");
    for (const Row& row : rows_) {
        // The strings from FormatSeconds and TargetText are temporaries that live until printf
        // returns, which keeps their c_str() pointers valid.
        std::printf("%-34s %-20s %11s %11s %7.3f %6.3f-%-6.3f %6.3f-%-6.3f %5d %8s %4s\n", row.pair.c_str(),
                    row.size.c_str(), FormatSeconds(row.moduleSeconds).c_str(),
                    FormatSeconds(row.peerSeconds).c_str(), row.ratio, row.q1, row.q3, row.low, row.high,
                    row.repetitions, TargetText(row).c_str(), Verdict(row));
    }
    for (const Table& table : tables_) PrintPlain(table);
    if (!options_.markdown) return;
    std::printf("\n| Pair | Module | Peer | Size | Module time | Peer time | Ratio (median) | IQR | Min-max | "
                "Target | Met |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows_) {
        std::printf("| %s | `%s` | `%s` | %s | %s | %s | %.3f | %.3f-%.3f | %.3f-%.3f | %s | %s |\n",
                    row.pair.c_str(), row.moduleName.c_str(), row.peerName.c_str(), row.size.c_str(),
                    FormatSeconds(row.moduleSeconds).c_str(), FormatSeconds(row.peerSeconds).c_str(), row.ratio,
                    row.q1, row.q3, row.low, row.high, TargetText(row).c_str(), Verdict(row));
    }
    for (const Table& table : tables_) PrintMarkdown(table);
}

}  // namespace qzbench
