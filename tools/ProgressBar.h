// A one-line progress bar on standard error, drawn only when standard error is a terminal.
#pragma once

#include <string>
#include <utility>

class ProgressBar {
public:
    /// `label` is shown after the bar. Draws nothing unless `enabled` and stderr is a terminal.
    ProgressBar(std::string label, bool enabled);
    ~ProgressBar();  ///< clears the line

    void update(double fraction);
    /// Takes effect at the next update.
    void setLabel(std::string label) { label_ = std::move(label); }
    /// Removes the bar from the line (so that other output can be printed); the next update draws
    /// it again.
    void clear();
    bool active() const { return active_; }

private:
    std::string label_;
    bool active_;
    bool drawn_ = false;
};
