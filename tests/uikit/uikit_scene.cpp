#include "uikit_scene.hpp"

#include "Module/btn.hpp"
#include "Module/display.hpp"

namespace uikit {

using namespace platform;

namespace {

std::shared_ptr<TextObject> label(Group* g, const std::string& t, double x, double y, double size, Color colour) {
    TextOptions o;
    o.text = t;
    o.x = x;
    o.y = y;
    o.fontSize = size;
    o.font = "bold";
    auto text = newText(g, o);
    text->fill = colour;
    return text;
}

}  // namespace

Scene::~Scene() {
    // The group may already be off the stage, or never made if build stopped early, so both are
    // checked before removing it.
    if (root && !root->removed()) root->removeSelf();
}

std::unique_ptr<Scene> build(const std::string& remoteUrl) {
    auto scene = std::make_unique<Scene>();
    Scene* s = scene.get();
    s->root = newGroup(Stage::get().root().get());
    Group* root = s->root.get();

    auto bg = newRect(root, 320, 568, 640, 1136);
    bg->fill = {232, 230, 242, 255};
    label(root, "UIキット", 320, 70, 44, {110, 96, 150, 255});

    auto card = newRoundedRect(root, 320, 230, 580, 200, 24);
    card->fill = {255, 255, 255, 255};
    kumori::sentence::SentenceOptions line;
    line.text = kLine;
    line.group = root;
    line.x = 60;
    line.y = 160;
    line.width = 490;  // a line may pass it by one character
    line.fontSize = 30;
    line.time = kLineCharMs;
    line.listener = [s] { s->lineShown = true; };
    s->sentence = kumori::sentence::newSentence(line);
    s->sentence->setFillColor({80, 80, 100, 255});

    label(root, "所持冊数", 320, 400, 28, {110, 96, 150, 255});
    s->books = kumori::number::newImage(root, kBooks, "Images/number", 320, 460);
    label(root, "バッジ", 320, 518, 24, {110, 96, 150, 255});
    auto dot = newCircle(root, 320, 570, 22);
    dot->fill = {232, 92, 120, 255};
    s->badge = kumori::number::newImage(root, kBadge, "Images/badge", 320, 570);

    kumori::btn::PushImageOptions b;
    b.image = "Images/Btn/retryConnectBtn.png";
    b.focusX = kButtonX;
    b.focusY = kButtonY;
    b.str = kButtonLabel;
    b.fontSize = 34;
    b.fontColor = Color{120, 64, 96, 255};
    b.group = root;
    b.action = [s] { ++s->presses; };
    s->button = kumori::btn::newPushImage(b);

    label(root, "ダウンロードした絵", 320, 755, 24, {110, 96, 150, 255});
    kumori::display::ImageOptions remote;
    remote.image = remoteUrl;
    remote.group = root;
    remote.x = kRemoteX;
    remote.y = kRemoteY;
    s->remote = kumori::display::newImage(remote);
    return scene;
}

}  // namespace uikit
