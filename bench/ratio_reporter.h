#pragma once
// The console reporter of the benchmarks that compare one run with another: it keeps each
// benchmark's time per iteration, in seconds, so that the end of the run can print ratios
// beside their targets. The time is the wall-clock time, or the processor time of the
// benchmark's own thread where the runs compared all run in this process (which a busy machine
// then disturbs less).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qorn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { wall, processor };

    explicit RatioReporter(Clock clock = Clock::wall)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), clock_(clock)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name] =
                    (clock_ == Clock::wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime())
                    / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of `numerator` over that of `denominator`; none where either did not run.
    std::optional<double> ratio(const std::string& numerator, const std::string& denominator) const
    {
        const auto top = seconds.find(numerator);
        const auto bottom = seconds.find(denominator);
        if (top == seconds.end() || bottom == seconds.end() || bottom->second <= 0)
            return std::nullopt;
        return top->second / bottom->second;
    }

    std::map<std::string, double> seconds;

private:
    Clock clock_;
};

// "1.23x", or "-" for a ratio that could not be measured.
inline std::string shown(std::optional<double> value)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", *value);
    return text;
}

} // namespace qorn::bench
