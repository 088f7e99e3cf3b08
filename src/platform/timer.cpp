#include "platform/timer.hpp"

#include <algorithm>

#include "platform/clock.hpp"

namespace platform {

Timers& Timers::get() {
    // Never destroyed: callbacks may reach it while other statics go away at exit.
    static Timers* t = new Timers;
    return *t;
}

Timers::Entry* Timers::find(TimerId id) {
    // Ids grow by one a timer, so where one sits is mostly where its id says:
    // a few guesses between the ends first, then halving what is left.
    size_t lo = 0, hi = timers_.size();
    for (int guess = 0; guess < 4 && lo < hi; ++guess) {
        const TimerId first = timers_[lo].id, last = timers_[hi - 1].id;
        if (id < first || id > last) return nullptr;
        const size_t at = last == first ? lo : lo + static_cast<size_t>((id - first) * (hi - 1 - lo) / (last - first));
        if (timers_[at].id == id) return timers_[at].gone ? nullptr : &timers_[at];
        if (timers_[at].id < id)
            lo = at + 1;
        else
            hi = at;
    }
    auto it = std::lower_bound(timers_.begin() + static_cast<std::ptrdiff_t>(lo),
                               timers_.begin() + static_cast<std::ptrdiff_t>(hi), id,
                               [](const Entry& e, TimerId v) { return e.id < v; });
    return it != timers_.begin() + static_cast<std::ptrdiff_t>(hi) && it->id == id && !it->gone ? &*it : nullptr;
}

void Timers::drop(Entry& e) {
    e.gone = true;
    e.fn = nullptr;
    ++gone_;
    if (updating_ == 0 && gone_ > 16 && gone_ * 2 > timers_.size()) compact();
}

void Timers::compact() {
    if (gone_ == 0) return;
    std::erase_if(timers_, [](const Entry& e) { return e.gone; });
    gone_ = 0;
}

const Timers::Entry* Timers::find(TimerId id) const { return const_cast<Timers*>(this)->find(id); }

TimerId Timers::performWithDelay(double delayMs, std::function<void(const TimerEvent&)> fn, int iterations) {
    if (!fn) return 0;
    if (!(delayMs >= 0)) delayMs = 0;  // negative or NaN: due at once
    const TimerId id = next_++;
    const double now = Clock::get().monotonicMs();
    timers_.push_back({id, now + delayMs, delayMs, std::max(iterations, 0), 0, std::move(fn)});
    return id;
}

bool Timers::cancel(TimerId id) {
    Entry* e = find(id);
    if (!e) return false;
    drop(*e);
    return true;
}

bool Timers::isActive(TimerId id) const { return find(id) != nullptr; }

void Timers::cancelAll() {
    if (updating_ > 0) {
        for (Entry& e : timers_)
            if (!e.gone) drop(e);
        return;
    }
    timers_.clear();
    gone_ = 0;
}

size_t Timers::pending() const { return timers_.size() - gone_; }

void Timers::update(double nowMs) {
    // Only timers that exist now take part: one made by a callback waits for
    // the next update, and each timer fires at most once per update.
    due_.clear();
    for (const Entry& e : timers_)
        if (!e.gone && e.due <= nowMs) due_.emplace_back(e.due, e.id);
    if (due_.empty()) return;
    // No compacting while callbacks run (this loop finds its timers again after each).
    struct Updating {
        Timers& t;
        explicit Updating(Timers& timers) : t(timers) { ++t.updating_; }
        ~Updating() {
            if (--t.updating_ == 0 && t.gone_ * 2 > t.timers_.size()) t.compact();
        }
    } updating(*this);
    std::sort(due_.begin(), due_.end());  // earliest first, ties by id = creation order

    // Local copy so a nested update (a callback stepping the loop) keeps its own list.
    std::vector<std::pair<double, TimerId>> batch;
    batch.swap(due_);
    for (const auto& [dueAt, id] : batch) {
        Entry* e = find(id);
        if (!e) continue;  // cancelled by an earlier callback
        TimerEvent ev{id, ++e->count, nowMs};
        std::function<void(const TimerEvent&)> fn;
        const bool last = e->remaining == 1;
        if (last) {
            fn = std::move(e->fn);
            drop(*e);
            fn(ev);
            continue;
        }
        if (e->remaining > 1) --e->remaining;
        e->due = dueAt + e->delay;  // no drift between firings
        // The callback may cancel this timer or add others (moving the list).
        fn = std::move(e->fn);
        fn(ev);
        if (Entry* again = find(id)) again->fn = std::move(fn);
    }
    batch.clear();
    if (due_.empty()) due_.swap(batch);  // keep the capacity for the next frame
}

}  // namespace platform
