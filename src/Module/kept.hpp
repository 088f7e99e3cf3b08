#pragma once
// Storage of the program-wide modules: each is made on first use and kept for
// the whole run. None is destroyed at exit. They refer to one another (a
// scene's listener on a model, a view on a clock) and static destructors run
// in an order nobody chose, so a destructor at exit would call into a module
// that is already gone. Tests still replace or drop them through the slot.
// One slot per type: a module type has exactly one program-wide instance.
#include <memory>

namespace kumori {

// For modules that are made and dropped (tests reset them to nothing).
template <class T>
std::unique_ptr<T>& keptSlot() {
    static auto* slot = new std::unique_ptr<T>();
    return *slot;
}

// For modules that always exist.
template <class T>
T& keptObject() {
    static T* object = new T();
    return *object;
}

}  // namespace kumori
