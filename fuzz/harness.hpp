#pragma once
// What every fuzz target shares: the headless platform set up once per
// process (virtual clock at a fixed wall time, seeded random, the fake HTTP
// transport, fresh documents and temporary folders, the shipped story data),
// and a way back to a fresh game between two inputs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http.hpp"

namespace fuzz {

// Sets everything up on the first call; the fake transport in use.
platform::FakeHttpTransport& http();

// Between inputs: every module of the game dropped, the platform's stage,
// scenes, timers, transitions, alerts and services emptied, the documents
// and temporary folders emptied, the clock and random generator back at start.
void freshGame();

// A whole document in the documents folder (bytes as they are).
void writeDocument(const std::string& name, const std::string& bytes);

// Runs whole frames on the virtual clock.
void advance(double ms);

// Answers every request waiting (also those sent while answering), at most
// `limit` of them, with this status and body.
void answerAll(int status, const std::string& body = "", int limit = 32);

// The input as text, and a reader that takes it apart.
inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
