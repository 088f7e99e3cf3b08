#pragma once
// Small media files for tests: a PNG header (all the display tree reads for a
// picture's size) and a short silent MP3 the mixer can decode.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

inline std::string pngBytes(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    s += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return s;
}

inline void writePng(const std::filesystem::path& p, uint32_t w, uint32_t h) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << pngBytes(w, h);
}

// Silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz).
inline std::string silentMp3(int frames = 20) {
    const std::string header("\xFF\xFB\x90\x64", 4);
    std::string out;
    for (int i = 0; i < frames; ++i) out += header + std::string(413, '\0');
    return out;
}

inline void writeMp3(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << silentMp3();
}
