// Times one operation of the module against the system's own way of doing the same job:
// warm-up, interleaved repetitions, the ratio of each repetition, its median and spread.
#ifndef QZ_BENCH_HARNESS_H
#define QZ_BENCH_HARNESS_H

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qzbench {

// One side of a comparison. Only `run` is timed; `prepare` puts the data in place before
// every timed call and `check` proves after the warm-up calls that the call did its job.
struct Side {
    std::string name;
    std::function<bool()> prepare;  // may be empty
    std::function<bool()> run;      // false when the call failed
    std::function<bool()> check;    // may be empty
};

struct Comparison {
    std::string pair;  // what is compared, e.g. "copy / RegCopyTreeA"
    std::string size;  // the size of the data, e.g. "2000 keys"
    Side module;
    Side peer;
    double maxRatio = 0;     // highest median ratio that meets the target; 0: no target
    int repetitions = 0;     // 0: the run's default
};

struct Row {
    std::string pair, size, moduleName, peerName;
    double moduleSeconds = 0, peerSeconds = 0;  // medians of the timed calls
    double ratio = 0, q1 = 0, q3 = 0, low = 0, high = 0;  // of the per-repetition ratios
    double maxRatio = 0;
    int repetitions = 0;
};

// A table of figures derived from the rows, printed after the main table.
struct Table {
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

struct Options {
    int repetitions = 21;
    int warmups = 2;
    std::string filter;     // only comparisons whose pair or size contains this text
    bool markdown = false;  // also print the table as Markdown
    bool trace = false;     // run each side once between debugger-output markers, untimed
};

class Bench {
public:
    explicit Bench(const Options& options);

    // Runs one comparison and records its row. False when a side failed or its check did.
    bool Compare(const Comparison& comparison);
    bool Selected(const std::string& pair, const std::string& size) const;
    void PrintTable() const;
    // The row of a comparison timed in this run; null when it was not (filtered out,
    // failed, or traced only).
    const Row* FindRow(const std::string& pair, const std::string& size) const;
    void AddTable(Table table) { tables_.push_back(std::move(table)); }
    const Options& options() const { return options_; }
    int failures() const { return failures_; }

private:
    bool TimeOnce(const Side& side, double* seconds);
    bool Trace(const Comparison& comparison);

    Options options_;
    double frequency_ = 1;
    std::vector<Row> rows_;
    std::vector<Table> tables_;
    int failures_ = 0;
};

// "12.3 ms", "845 us", "1.20 s".
std::string FormatSeconds(double seconds);

}  // namespace qzbench

#endif
