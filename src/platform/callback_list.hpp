#pragma once
// Listener list that stays safe while it is being called: listeners may add or
// remove listeners (themselves included) from inside a call. Listeners added
// during a call wait for the next one. Removal only marks; the list is
// compacted once no call is running, so calling never allocates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

using ListenerId = uint64_t;  // 0 is never valid

template <class Fn>
class CallbackList {
public:
    void add(ListenerId id, Fn fn) {
        items_.push_back({id, std::make_shared<Fn>(std::move(fn))});
        ++live_;
    }

    bool remove(ListenerId id) {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].id != id) continue;
            if (depth_ > 0) {
                items_[i].id = 0;  // the running call may still hold this slot
                dirty_ = true;
            } else {
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            --live_;
            return true;
        }
        return false;
    }

    void clear() {
        if (depth_ > 0) {
            for (auto& it : items_) it.id = 0;
            dirty_ = true;
        } else {
            items_.clear();
        }
        live_ = 0;
    }

    bool empty() const { return live_ == 0; }
    size_t size() const { return live_; }

    // Calls every listener in order; stops at the first that returns true when
    // Fn returns bool. Returns whether one did. Re-entrant: a listener may
    // cause the same list to be called again.
    template <class... Args>
    bool call(Args&&... args) {
        Scope scope(*this);
        bool consumed = false;
        const size_t n = items_.size();
        for (size_t i = 0; i < n && !consumed; ++i) {
            if (items_[i].id == 0) continue;
            // Own a reference: the slot may be removed or the list may grow meanwhile.
            std::shared_ptr<Fn> fn = items_[i].fn;
            if constexpr (std::is_same_v<decltype((*fn)(args...)), bool>) {
                consumed = (*fn)(args...);
            } else {
                (*fn)(args...);
            }
        }
        return consumed;
    }

private:
    struct Item {
        ListenerId id;
        std::shared_ptr<Fn> fn;
    };
    struct Scope {
        CallbackList& l;
        explicit Scope(CallbackList& list) : l(list) { ++l.depth_; }
        ~Scope() {
            if (--l.depth_ == 0 && l.dirty_) {
                std::erase_if(l.items_, [](const Item& it) { return it.id == 0; });
                l.dirty_ = false;
            }
        }
    };
    std::vector<Item> items_;
    size_t live_ = 0;
    int depth_ = 0;
    bool dirty_ = false;
};

}  // namespace platform
