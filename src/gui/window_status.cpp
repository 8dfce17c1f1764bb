/*
 * Gathers reports from the run's thread for the window to collect. Captions and bars share one
 * state and result lines a list, both under one mutex. Each signals only on going from collected
 * to waiting, and Take or TakeResultLines rearms its signal.
 */
#include "window_status.hpp"

#include <utility>

template <typename Fn>
void WindowStatus::Update(Fn&& change) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        change(state_);
        notify = !pending_;
        pending_ = true;
    }
    // Emitted with the lock released, because a directly connected slot may call Take, which locks
    // the same mutex.
    if (notify) emit stateChanged();
}

void WindowStatus::SetCurrentMessage(const std::string& text) {
    Update([&](State& s) {
        s.message = QString::fromLocal8Bit(text);
        // A new message drops the old path, so SetCurrentPath has to follow this call.
        s.path.clear();
    });
}

void WindowStatus::SetCurrentPath(const std::string& path) {
    Update([&](State& s) { s.path = QString::fromLocal8Bit(path); });
}

void WindowStatus::FileWritten(const std::string& path) {
    emit fileWritten(QString::fromLocal8Bit(path));
}

void WindowStatus::SetExtractedCaption(const std::string& text) {
    Update([&](State& s) { s.extracted = QString::fromLocal8Bit(text); });
}

void WindowStatus::ShowFileProgress(int percent) {
    Update([&](State& s) { s.progress = percent; });
}

void WindowStatus::ShowTotalProgress(int percent) {
    Update([&](State& s) { s.total = percent; });
}

void WindowStatus::AddResultLine(const std::string& line) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        notify = lines_.isEmpty();
        lines_.append(QString::fromLocal8Bit(line));
    }
    if (notify) emit resultLinesAdded();
}

QStringList WindowStatus::TakeResultLines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

WindowStatus::State WindowStatus::Take() {
    std::lock_guard lock(mutex_);
    pending_ = false;
    return state_;
}
