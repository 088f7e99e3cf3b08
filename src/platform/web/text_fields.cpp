// Text fields in the browser: a real input element over each field the app
// shows, in the layer over the canvas (canvas.cpp), so that the player's own
// keyboard (a phone's, with Japanese input) types into it. A tap on the
// element focuses it natively, which a phone needs to open its keyboard; the
// element reports its value, its focus and the go key to the platform's text
// input. While an alert is open the elements are hidden: the alert is drawn
// on the canvas above them.
#include <emscripten.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/alert.hpp"
#include "platform/content.hpp"
#include "platform/text_input.hpp"
#include "platform/web/canvas.hpp"

namespace platform::web {

namespace {

// clang-format off
EM_JS(void, kt_sync, (const char* fieldsJson), {
    const kc = Module.kc;
    if (!kc) return;
    const kt = Module.kt || (Module.kt = {els : new Map()});
    const fields = JSON.parse(UTF8ToString(fieldsJson));
    const seen = new Set();
    const send = function(fn, id, text) {
        const n = lengthBytesUTF8(text) + 1;
        const p = _malloc(n);
        stringToUTF8(text, p, n);
        fn(id, p);
        _free(p);
    };
    for (const f of fields.fields) {
        seen.add(f.id);
        let el = kt.els.get(f.id);
        if (!el) {
            el = document.createElement("input");
            el.setAttribute("autocomplete", "off");
            el.setAttribute("autocapitalize", "off");
            el.setAttribute("spellcheck", "false");
            el.dataset.kumoriField = String(f.id);
            el.addEventListener("input", function() { send(Module._kumori_text_value, f.id, el.value); });
            el.addEventListener("focus", function() { Module._kumori_text_focus(f.id, 1); });
            el.addEventListener("blur", function() { Module._kumori_text_focus(f.id, 0); });
            el.addEventListener("keydown", function(e) {
                if (e.key === "Enter") { Module._kumori_text_submit(f.id); e.preventDefault(); }
            });
            kc.addFrame(el);
            kt.els.set(f.id, el);
        }
        el.type = f.secret ? "password" : "text";
        el.maxLength = f.maxChars;
        el.placeholder = f.placeholder;
        el.style.cssText = "position:absolute;box-sizing:border-box;pointer-events:auto;margin:0;" +
                           "border:" + Math.max(1, f.h * 0.04) + "px solid #e8a6b8;border-radius:" + (f.h * 0.25) +
                           "px;background:#fff;color:#4a4452;outline:none;font-family:'Noto Sans CJK JP',sans-serif;" +
                           "left:" + f.x + "px;top:" + f.y + "px;width:" + f.w + "px;height:" + f.h + "px;" +
                           "font-size:" + (f.h * 0.42) + "px;padding:0 " + (f.h * 0.3) + "px;" +
                           "visibility:" + (fields.hidden ? "hidden" : "visible");
        if (el.value !== f.value) el.value = f.value;
        if (f.focused && !fields.hidden && document.activeElement !== el) el.focus();
        if (!f.focused && document.activeElement === el) el.blur();
    }
    // (No destructuring here: the macro would split it at its comma.)
    Array.from(kt.els.keys()).forEach(function(id) {
        if (seen.has(id)) return;
        const el = kt.els.get(id);
        if (document.activeElement === el) el.blur();
        el.remove();
        kt.els.delete(id);
    });
});
// clang-format on

std::string g_last;

}  // namespace

void syncTextFields() {
    const TextInput& in = TextInput::get();
    const auto ids = in.fields();
    if (ids.empty() && g_last.empty()) return;
    const Content& c = Content::get();
    nlohmann::json list = nlohmann::json::array();
    for (TextFieldId id : ids) {
        const TextFieldSettings* f = in.field(id);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        c.contentToScreen(f->area.xMin, f->area.yMin, x0, y0);
        c.contentToScreen(f->area.xMax, f->area.yMax, x1, y1);
        list.push_back({{"id", id},
                        {"x", x0},
                        {"y", y0},
                        {"w", x1 - x0},
                        {"h", y1 - y0},
                        {"secret", f->secret},
                        {"maxChars", f->maxChars},
                        {"placeholder", f->placeholder},
                        {"value", f->value},
                        {"focused", in.focused() == id}});
    }
    const nlohmann::json state = {{"fields", list}, {"hidden", Alerts::get().openCount() > 0}};
    std::string text = state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (ids.empty()) text.clear();
    if (text == g_last) return;
    g_last = text;
    kt_sync(text.empty() ? R"({"fields":[],"hidden":false})" : text.c_str());
}

}  // namespace platform::web

extern "C" {

EMSCRIPTEN_KEEPALIVE void kumori_text_value(double id, const char* value) {
    platform::TextInput::get().setValue(static_cast<platform::TextFieldId>(id), value ? value : "");
}

EMSCRIPTEN_KEEPALIVE void kumori_text_focus(double id, int focused) {
    auto& in = platform::TextInput::get();
    const auto field = static_cast<platform::TextFieldId>(id);
    if (focused)
        in.focus(field);
    else if (in.focused() == field)
        in.blur();
}

EMSCRIPTEN_KEEPALIVE void kumori_text_submit(double id) {
    auto& in = platform::TextInput::get();
    if (in.focus(static_cast<platform::TextFieldId>(id))) in.submit();
}
}
