#pragma once
// Multipart form body of every request to the game server
// (Module.network.class_MultipartFormData). The layout is what the server
// parses, byte for byte.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kumori {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class MultipartFormData {
public:
    // A fresh boundary and the header "MIME-Version".
    MultipartFormData();
    // The same with the caller's boundary (one that must not draw from the program's generator).
    explicit MultipartFormData(std::string boundary);

    // Text or number; other JSON values are written as their JSON text.
    void addField(const std::string& name, const nlohmann::json& value);
    // The body; also sets "Content-Type" and "Content-Length".
    std::string getBody();
    // Only after getBody() (checked).
    const HeaderList& getHeaders() const;

    const std::string& boundary() const { return boundary_; }

    // Every LF, CR, CR LF or LF CR becomes one CR LF.
    static std::string normalizeLineBreaks(const std::string& text);
    // Decimal, up to 14 significant digits; whole numbers without a point.
    static std::string formatNumber(double v);
    // The text a field value is sent as.
    static std::string valueText(const nlohmann::json& value);

private:
    struct Element {
        std::string name;
        std::string value;
    };
    std::string boundary_;
    HeaderList headers_;
    std::vector<Element> elements_;
    void setHeader(const std::string& name, const std::string& value);
};

}  // namespace kumori
