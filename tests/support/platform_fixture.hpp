#pragma once
// Shared fixture: a fresh platform for every test. Virtual clock at a fixed
// wall time, Random seeded with 1, empty stage and scenes, a 640x1136 Android
// screen, a fake HTTP transport and three temporary base folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/content.hpp"
#include "platform/display.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"
#include "platform/system.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"
#include "support/fresh_platform.hpp"

class PlatformTest : public ::testing::Test {
protected:
    static constexpr int64_t kWallEpoch = 1766000000;

    std::shared_ptr<platform::FakeHttpTransport> http;
    std::filesystem::path documentsDir, resourceDir, temporaryDir;

    void SetUp() override {
        using namespace platform;
        fresh_platform::start(kWallEpoch);
        http = std::make_shared<FakeHttpTransport>();
        Http::get().setTransport(http);
        root_ = makeTempRoot();
        documentsDir = root_ / "documents";
        resourceDir = root_ / "resource";
        temporaryDir = root_ / "temporary";
        for (const auto& d : {documentsDir, resourceDir, temporaryDir}) std::filesystem::create_directories(d);
        Files::get().setDirectory(BaseDir::Documents, documentsDir.string());
        Files::get().setDirectory(BaseDir::Resource, resourceDir.string());
        Files::get().setDirectory(BaseDir::Temporary, temporaryDir.string());
    }

    void TearDown() override {
        fresh_platform::empty();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    // Runs whole frames on the virtual clock.
    void advance(double ms) { platform::Runtime::get().advance(ms); }

private:
    std::filesystem::path root_;

    static std::filesystem::path makeTempRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kumori-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return tmpl;
    }
};
