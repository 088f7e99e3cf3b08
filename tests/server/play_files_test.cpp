// The browser build under /play/: which files a path reaches, and how they are served.
#include "play_files.hpp"
#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kumori::server::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class PlayTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "web";
    write(root_ / "index.html", "<!doctype html>");
    write(root_ / "kumori.js", "var Module;");
    write(root_ / "kumori.wasm", std::string("\0asm", 4));
    write(root_ / "res" / "Images" / "a.png", "png");
    write(root_ / ".hidden", "x");
    write(dir_.path() / "secret.txt", "secret");
    fs::create_directory_symlink(dir_.path(), root_ / "out");
    fs::create_directory(root_ / "folder");
  }
  TempDir dir_;
  fs::path root_;
};

TEST_F(PlayTree, ResolvesFilesInsideTheRootOnly) {
  struct Case {
    std::string path;
    const char* file;  // relative to the root; nullptr: refused
    const char* type;
    const char* cache;
  };
  const Case cases[] = {
      {"", "index.html", "text/html; charset=utf-8", "no-cache"},
      {"index.html", "index.html", "text/html; charset=utf-8", "no-cache"},
      {"kumori.js", "kumori.js", "text/javascript; charset=utf-8", "no-cache"},
      {"kumori.wasm", "kumori.wasm", "application/wasm", "no-cache"},
      {"res/Images/a.png", "res/Images/a.png", "image/png", "public, max-age=3600"},
      {"../secret.txt", nullptr, nullptr, nullptr},
      {"res/../../secret.txt", nullptr, nullptr, nullptr},
      {"res/../index.html", nullptr, nullptr, nullptr},
      {"./index.html", nullptr, nullptr, nullptr},
      {"res//Images/a.png", nullptr, nullptr, nullptr},
      {"/etc/passwd", nullptr, nullptr, nullptr},
      {"..\\secret.txt", nullptr, nullptr, nullptr},
      {std::string("index.html\0.png", 15), nullptr, nullptr, nullptr},
      {".hidden", nullptr, nullptr, nullptr},
      {"out/secret.txt", nullptr, nullptr, nullptr},
      {"folder", nullptr, nullptr, nullptr},
      {"folder/", nullptr, nullptr, nullptr},
      {"missing.js", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = resolve_play_file(root_, c.path);
    if (!c.file) {
      EXPECT_FALSE(file.has_value());
      continue;
    }
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->path, fs::canonical(root_ / c.file));
    EXPECT_EQ(file->content_type, c.type);
    EXPECT_EQ(file->cache_control, c.cache);
  }
}

TEST(PlayContentType, KnowsTheBuildsFilesAndFallsBackToBytes) {
  EXPECT_EQ(play_content_type("a.MP3"), "audio/mpeg");
  EXPECT_EQ(play_content_type("kumori.data"), "application/octet-stream");
  EXPECT_EQ(play_content_type("Makefile"), "application/octet-stream");
}

class PlayServer : public ServerFixture {
 protected:
  void configure(Config& c) override {
    root_ = dir_.path() / "web";
    write(root_ / "index.html", "<!doctype html>");
    write(root_ / "kumori.wasm", std::string("\0asm", 4));
    write(dir_.path() / "secret.txt", "secret");
    c.play_dir = root_.string();
  }
  fs::path root_;
};

TEST_F(PlayServer, ServesTheBuildWithTypesAndRevalidation) {
  auto page = client().Get("/play/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");

  auto wasm = client().Get("/play/kumori.wasm");
  ASSERT_TRUE(wasm);
  EXPECT_EQ(wasm->status, 200);
  EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");
  const std::string etag = wasm->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  auto again = client().Get("/play/kumori.wasm", httplib::Headers{{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());

  auto post = client().Post("/play/index.html", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);

  auto bare = client().Get("/play");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
  EXPECT_EQ(bare->get_header_value("Location"), "/play/");
}

TEST_F(PlayServer, RefusesPathsOutOfTheBuild) {
  for (const char* path : {"/play/../secret.txt", "/play/%2e%2e/secret.txt", "/play/..%2fsecret.txt",
                           "/play/missing.js"}) {
    SCOPED_TRACE(path);
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body.find("secret"), std::string::npos);
  }
}

class PlayServerWithoutBuild : public ServerFixture {};

TEST_F(PlayServerWithoutBuild, AnswersNotFound) {
  auto res = client().Get("/play/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace kumori::server::test
