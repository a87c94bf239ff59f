/*
 * Collects the benchmarks' result rows in one shared list and turns figures that may be missing
 * into text, with a dash where there is nothing to show.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/bench.h"

namespace bench {

namespace {
std::vector<Row>& table() {
    static std::vector<Row> all;
    return all;
}
}  // namespace

void add_row(Row row) { table().push_back(std::move(row)); }
const std::vector<Row>& rows() { return table(); }

// Missing figures are left out, so a failed round does not pull the median down.
std::optional<double> median(std::vector<std::optional<double>> figures) {
    std::vector<double> have;
    for (const std::optional<double>& f : figures)
        if (f) have.push_back(*f);
    if (have.empty()) return std::nullopt;
    std::sort(have.begin(), have.end());
    size_t half = have.size() / 2;
    // Three figures give half = 1, the middle one; four give half = 2, and the result is the mean
    // of those at 1 and 2.
    return have.size() % 2 ? have[half] : (have[half - 1] + have[half]) / 2;
}

std::string format(std::optional<double> value, int decimals, const char* unit) {
    if (!value || !std::isfinite(*value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s", decimals, *value, unit);
    return text;
}

std::string times(std::optional<double> mine, std::optional<double> theirs, const char* what) {
    if (!mine || !theirs || *theirs <= 0) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f x%s%s", *mine / *theirs, *what ? " " : "", what);
    return text;
}

}  // namespace bench
