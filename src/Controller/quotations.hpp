#pragma once
// Controller.quotations: the comeback overlay (parameters: the story entry).
// Shares it to Twitter or LINE (no reward) and goes back to the album.
#include <nlohmann/json.hpp>

#include "Module/object.hpp"
#include "Plugin/share/share.hpp"

namespace kumori {

class Quotations {
public:
    static constexpr const char* kScene = "Controller.quotations";

    Quotations();
    ~Quotations();
    Quotations(const Quotations&) = delete;
    Quotations& operator=(const Quotations&) = delete;

    ShareOptionsPtr options;  // built once the overlay has grown in
    bool shown = false;

    void enter(const nlohmann::json& entry);
    void leave();

    // What a share of the entry posts.
    static ShareOptionsPtr shareOptions(const nlohmann::json& entry);

private:
    void onEvent(const Event& e);
    Listener listener_;
};

Quotations& quotations();
void resetQuotations();

void registerQuotationsScene();

}  // namespace kumori
