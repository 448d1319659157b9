/*
 * Redraws a single terminal line in place; drawn_ records whether a bar is showing, so clear and
 * the destructor write nothing when there is none.
 */
#include "tools/ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), active_(enabled && ::isatty(STDERR_FILENO)) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void ProgressBar::update(double fraction) {
    if (!active_) return;
    constexpr int kWidth = 30;
    // Rounds to the nearest cell: 0.25 * 30 + 0.5 = 8 cells.
    const int filled = int(std::clamp(fraction, 0.0, 1.0) * kWidth + 0.5);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %s", bar, int(fraction * 100.0 + 0.5), label_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}
