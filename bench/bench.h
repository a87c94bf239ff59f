// A small benchmark registry: each bench file registers named measurements, and
// `morvex_bench [NAME...]` runs them, printing figures as they come; the default set (the
// entries that are not long runs) also adds rows to one closing table of Morvex's figures
// beside its peers', measured in the same run.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Entry {
    std::string name;
    int rank;       // the order of the run, and so of the table's rows
    bool long_run;  // run only when named, or with --long
    std::function<void()> run;
};

std::vector<Entry>& registry();

struct Register {
    Register(std::string name, int rank, bool long_run, std::function<void()> run) {
        registry().push_back({std::move(name), rank, long_run, std::move(run)});
    }
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One row of the closing table: a figure of Morvex's beside the peer's and how they compare.
struct Row {
    std::string figure, morvex, peer, peer_figure, comparison;
};

void add_row(Row row);
const std::vector<Row>& rows();

// The median of the figures that were measured; nothing when none was.
std::optional<double> median(std::vector<std::optional<double>> figures);

// A figure with the given decimals, or "-" when it is missing.
std::string format(std::optional<double> value, int decimals, const char* unit = "");

// Morvex's figure as a multiple of the peer's ("4.70 x"), or "-".
std::string times(std::optional<double> mine, std::optional<double> theirs, const char* what = "");

}  // namespace bench
