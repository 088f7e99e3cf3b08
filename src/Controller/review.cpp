#include "Controller/review.hpp"

#include "Module/display.hpp"
#include "Module/globals.hpp"

namespace kumori {

std::string Review::imageUrl() { return globals().urlBase + "assets/review.jpg"; }

void Review::prepare(const std::function<void()>& callback) {
    // The image constructor fetches the picture into the cache; the object
    // itself is not wanted yet.
    if (auto picture = display::newImage(nullptr, imageUrl())) picture->removeSelf();
    prepared = true;
    if (callback) callback();
}

Review& review() {
    static Review r;
    return r;
}

void resetReview() { review() = Review{}; }

}  // namespace kumori
