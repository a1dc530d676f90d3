/*
 * Turns latency samples and per-port frame rates into two text tables, then has a single gnuplot
 * process draw a PNG from each. The latencies are binned first, while the rates are written as
 * they come, one row a port. Both tables are closed on disk before gnuplot starts, because the
 * script refers to them only by path. A failure at either stage returns false with a message and
 * leaves the data already written in place.
 */
#include "bench/realtime/plots.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "bench/realtime/figures.h"

namespace kaltry::bench {
namespace {

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs first so that the file is closed even after a short write. It also flushes the
    // buffer, so a full disk may show only here.
    return std::fclose(file) == 0 && ok;
}

// Bins of `width` microseconds up to the 99.9th percentile: "from count" lines.
std::string Histogram(const std::vector<double>& samples, double width) {
    double top = Percentile(samples, 0.999);
    std::map<long, long> bins;
    for (double sample : samples) {
        if (sample > top) continue;
        // With a width of 5, a sample of 12.3 gives floor(2.46) = 2 and is counted in the line
        // that starts at 10.0. The map keeps the lines in ascending order, and empty bins get no
        // line.
        ++bins[static_cast<long>(std::floor(sample / width))];
    }
    std::string text;
    char line[64];
    for (const auto& bin : bins) {
        std::snprintf(line, sizeof line, "%.1f %ld\n", static_cast<double>(bin.first) * width, bin.second);
        text += line;
    }
    return text;
}

}  // namespace

bool DrawPlots(const std::string& directory, const std::vector<double>& latencyUs, double floorUs,
               const std::vector<double>& framesPerSecond, PlotFiles* files, std::string* error) {
    const std::string latencyData = directory + "/latency.dat";
    const std::string framesData = directory + "/frames.dat";
    // The image paths are set before any work, so they are filled in even when the call returns
    // false.
    files->latencyPng = directory + "/latency.png";
    files->framesPng = directory + "/frames-per-port.png";
    const double width = 5.0;
    std::string frames;
    char line[64];
    for (size_t port = 0; port < framesPerSecond.size(); ++port) {
        std::snprintf(line, sizeof line, "%zu %.3f\n", port, framesPerSecond[port]);
        frames += line;
    }
    if (!WriteText(latencyData, Histogram(latencyUs, width)) || !WriteText(framesData, frames)) {
        *error = "cannot write the plot data in " + directory + " (is it a writable folder?)";
        return false;
    }
    char script[2048];
    // gnuplot settings last until changed, so the arrow, label and log scale are unset before the
    // second plot. Boxes are centred on x, hence the shift by half a width: the bin from 10.0 is
    // drawn at 12.5 and spans 10 to 15.
    std::snprintf(
        script, sizeof script,
        "set terminal pngcairo size 900,500\n"
        "set output '%s'\n"
        "set title 'Answer to onComplete: last answer character written -> completion (%zu frames)'\n"
        "set xlabel 'microseconds'\nset ylabel 'frames'\nset logscale y\nset style fill solid 0.6\nset boxwidth %.1f\n"
        "set arrow from %.1f, graph 0 to %.1f, graph 1 nohead lc rgb 'red' dt 2\n"
        "set label 'pseudo-terminal floor %.0f us' at %.1f, graph 0.95 tc rgb 'red'\n"
        "plot '%s' using ($1+%.1f):2 with boxes notitle\n"
        "unset arrow\nunset label\nunset logscale y\n"
        "set output '%s'\n"
        "set title 'Frames a second on each port (completion-driven)'\n"
        "set xlabel 'port'\nset ylabel 'frames/s'\nset yrange [0:11]\nset boxwidth 0.7\n"
        "set arrow from graph 0, first 9.95 to graph 1, first 9.95 nohead lc rgb 'red' dt 2\n"
        "plot '%s' using 1:2 with boxes notitle\n",
        files->latencyPng.c_str(), latencyUs.size(), width, floorUs, floorUs, floorUs, floorUs, latencyData.c_str(),
        width / 2, files->framesPng.c_str(), framesData.c_str());
    std::FILE* gnuplot = popen("gnuplot 2>&1", "w");
    if (gnuplot == nullptr) {
        *error = "cannot start gnuplot (install gnuplot-nox: sudo apt-get install gnuplot-nox)";
        return false;
    }
    std::fputs(script, gnuplot);
    // pclose waits for gnuplot to end, so the images are finished before success is reported.
    int status = pclose(gnuplot);
    if (status != 0) {
        *error = "gnuplot failed (exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                 "); is gnuplot-nox installed? The data files are in " + directory;
        return false;
    }
    return true;
}

}  // namespace kaltry::bench
