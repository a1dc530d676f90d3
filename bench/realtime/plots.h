// The benchmark's two plots, drawn by gnuplot (Debian's gnuplot-nox) from
// data files written beside them: the latency histogram with the
// pseudo-terminal's floor marked, and the frames a second of every port.
#pragma once

#include <string>
#include <vector>

namespace kaltry::bench {

struct PlotFiles {
    std::string latencyPng;
    std::string framesPng;
};

// Writes the data and draws both plots in `directory`. False with a
// message (gnuplot missing or failing: the data files stay).
bool DrawPlots(const std::string& directory, const std::vector<double>& latencyUs, double floorUs,
               const std::vector<double>& framesPerSecond, PlotFiles* files, std::string* error);

}  // namespace kaltry::bench
