/*
 * Keeps one shared Progress record behind the public calls. progress_start_clock stamps the run's
 * start, and progress_begin sets the totals and decides whether a line may be drawn.
 * progress_bytes and progress_entry add to the counts and redraw, once a second of the run has
 * passed, at most every quarter second. progress_end draws the final line and ends it with a
 * newline.
 */
#include "progress.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

namespace {

const double SHOW_AFTER = 1.0;     // seconds of the run before the line appears
const double REDRAW_EVERY = 0.25;  // seconds between redraws

struct Progress {
    double run_start = 0, write_start = 0, last_drawn = -1;
    uint64_t total_bytes = 0, bytes = 0;
    uint32_t total_entries = 0, entries = 0;
    bool active = false;  // a progress line may be drawn
    bool shown = false;   // one is on the terminal
};
Progress state;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
    return text;
}

void draw(double at) {
    const double elapsed = at - state.write_start;
    const double rate = elapsed > 0 ? double(state.bytes) / elapsed : 0;
    char left[32] = "";
    if (rate > 0 && state.bytes < state.total_bytes) {
        // Time left is the remaining bytes over the rate so far, rounded to the second; e.g. 30 MB
        // left at 2 MB/s gives 15, shown as "0:15 left".
        const unsigned seconds = unsigned(double(state.total_bytes - state.bytes) / rate + 0.5);
        snprintf(left, sizeof left, ", %u:%02u left", seconds / 60, seconds % 60);
    }
    // With no bytes to write the line reads 100%, and no division by zero happens.
    const unsigned percent =
        state.total_bytes ? unsigned(state.bytes * 100 / state.total_bytes) : 100;
    // The carriage return redraws over the same line, and ESC[K clears whatever a longer earlier
    // line left after it.
    fprintf(stderr, "\r%3u%%  %s of %s MB, %u of %u entries, %.1f MB/s%s\033[K", percent,
            megabytes(state.bytes).c_str(), megabytes(state.total_bytes).c_str(), state.entries,
            state.total_entries, rate / 1e6, left);
    fflush(stderr);
    state.shown = true;
    state.last_drawn = at;
}

void maybe_draw() {
    if (!state.active) return;
    const double at = now();
    if (at - state.run_start < SHOW_AFTER || at - state.last_drawn < REDRAW_EVERY) return;
    draw(at);
}

}  // namespace

void progress_start_clock() { state.run_start = now(); }

void progress_begin(uint64_t total_bytes, uint32_t total_entries) {
    state.write_start = now();
    state.total_bytes = total_bytes;
    state.total_entries = total_entries;
    state.bytes = 0;
    state.entries = 0;
    // Only at normal verbosity with standard error a terminal; -v prints per-entry lines instead.
    state.active = verbosity == Verbosity::NORMAL && isatty(STDERR_FILENO);
    state.shown = false;
}

void progress_bytes(uint64_t bytes) {
    state.bytes += bytes;
    maybe_draw();
}

void progress_entry(const std::string& name, uint64_t size, uint64_t stored_size, bool deflated) {
    ++state.entries;
    if (verbosity == Verbosity::VERBOSE) {
        // as zip reports it: the share saved, rounded down, never below 0
        const unsigned saved = deflated && size > stored_size
                                   ? unsigned((size - stored_size) * 100 / size) : 0;
        printf("  adding: %s (%s %u%%)\n", name.c_str(), deflated ? "deflated" : "stored", saved);
    }
    maybe_draw();
}

void progress_end() {
    // A run that passed the one-second mark without a redraw gets a line here first, so that the
    // final line and its newline below follow.
    if (state.active && !state.shown && now() - state.run_start >= SHOW_AFTER) draw(now());
    if (state.shown) {
        draw(now());
        fputc('\n', stderr);
    }
    state.active = state.shown = false;
}
