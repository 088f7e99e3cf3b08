// Cost of the headless core per frame: a scene-sized display tree with
// running timers and transitions, and hit testing through it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/display.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"

using namespace platform;

namespace {

// Times four costs of the core: a runtime step under load, a tap, a bounds query and a group's
// removal. Stage, timers, transitions and clock are reached through global instances, so each
// benchmark calls freshPlatform before building its objects and again at its end; otherwise
// leftovers would weigh on the next run. The first three share the tree from buildTree, while the
// last builds its own group in every iteration.
void freshPlatform() {
    Scenes::get().reset();
    Transitions::get().cancelAll();
    Timers::get().cancelAll();
    Runtime::get().reset();
    Stage::get().reset();
    Clock::get().reset(true);
}

// 20 groups of 50 objects: pictures-sized rects, texts and circles.
void buildTree(int groups, int perGroup) {
    for (int g = 0; g < groups; ++g) {
        auto grp = newGroup();
        grp->x = g * 3;
        for (int i = 0; i < perGroup; ++i) {
            // Spreads objects over a 640 x 1136 area without randomness, so runs are repeatable: i
            // = 20 in group 1 gives x = 740 % 640 = 100 and y = 1071.
            double x = (i * 37) % 640, y = (i * 53 + g * 11) % 1136;
            if (i % 5 == 0) {
                TextOptions o;
                o.text = "テキスト" + std::to_string(i);
                o.x = x;
                o.y = y;
                newText(grp.get(), o);
            } else if (i % 5 == 1) {
                newCircle(grp.get(), x, y, 20);
            } else {
                auto r = newRect(grp.get(), x, y, 60, 40);
                // Texts and circles take some multiples of 7 first, so in a group of 50 just 7,
                // 14, 28, 42 and 49 get a listener.
                if (i % 7 == 0) r->addTap([](const TapEvent&) { return false; });
            }
        }
    }
}

void BM_FrameWithTimersAndTweens(benchmark::State& state) {
    freshPlatform();
    buildTree(20, 50);
    const int n = static_cast<int>(state.range(0));
    auto& kids = Stage::get().root()->children();
    for (int i = 0; i < n; ++i) {
        Timers::get().performWithDelay(
            10 + i % 50, [](const TimerEvent&) {}, 0);
    }
    uint64_t restarted = 0;
    // Each tween restarts itself when it lands, so the count stays steady.
    std::function<void(DisplayObject*)> again;
    again = [&](DisplayObject* o) {
        ++restarted;
        TweenParams p;
        p.time = 250;
        p.easing = "inOutCubic";
        p.x = o->x > 100 ? 0.0 : 200.0;
        p.onComplete = again;
        Transitions::get().to(o->shared_from_this(), p);
    };
    for (int i = 0; i < n; ++i) {
        const auto& grp = static_cast<Group&>(*kids[static_cast<size_t>(i) % kids.size()]);
        again(grp.children()[static_cast<size_t>(i) % grp.numChildren()].get());
    }
    for (auto _ : state) Runtime::get().step();
    state.counters["tweens_landed"] = static_cast<double>(restarted);
    freshPlatform();
}
BENCHMARK(BM_FrameWithTimersAndTweens)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TapThroughTree(benchmark::State& state) {
    freshPlatform();
    buildTree(20, 50);
    double x = 0;
    for (auto _ : state) {
        Stage::get().tap(x, 568);
        // Sweeps 0, 7, ... 644, then wraps to 0, at half the height.
        x = x >= 640 ? 0 : x + 7;
    }
    freshPlatform();
}
BENCHMARK(BM_TapThroughTree)->Unit(benchmark::kMicrosecond);

void BM_ContentBoundsOfTree(benchmark::State& state) {
    freshPlatform();
    buildTree(20, 50);
    for (auto _ : state) benchmark::DoNotOptimize(Stage::get().root()->contentBounds());
    freshPlatform();
}
BENCHMARK(BM_ContentBoundsOfTree)->Unit(benchmark::kMicrosecond);

// Objects that each have a running transition, taken down with their group
// (as a view's teardown does): the time per object stays flat as their number
// grows.
void BM_RemoveObjectsWithTweens(benchmark::State& state) {
    freshPlatform();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto grp = newGroup();
        // These extra references keep the objects alive through removeSelf, so their destruction
        // falls in the paused part.
        std::vector<ObjectPtr> objs;
        objs.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            auto r = newRect(grp.get(), i % 640, i % 1136, 10, 10);
            TweenParams p;
            // No step runs between start and removal, so none of these tweens has finished.
            p.time = 1000 + i % 500;
            p.x = 300.0;
            p.alpha = 0.5;
            Transitions::get().to(r, p);
            objs.push_back(r);
        }
        state.ResumeTiming();
        grp->removeSelf();
        state.PauseTiming();
        objs.clear();
        Runtime::get().step();
        state.ResumeTiming();
    }
    freshPlatform();
}
// The reported time covers the whole group: a flat cost per object shows as about five times more
// at 5000.
BENCHMARK(BM_RemoveObjectsWithTweens)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Timers made, then cancelled one by one (in the order made, or the last
// first): the time per timer stays flat as their number grows.
void BM_CancelTimersOneByOne(benchmark::State& state) {
    freshPlatform();
    const int n = static_cast<int>(state.range(0));
    const bool lastFirst = state.range(1) != 0;
    std::vector<TimerId> ids(static_cast<size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < n; ++i)
            ids[static_cast<size_t>(i)] = Timers::get().performWithDelay(1000 + i, [](const TimerEvent&) {});
        state.ResumeTiming();
        if (lastFirst)
            for (int i = n; i-- > 0;) Timers::get().cancel(ids[static_cast<size_t>(i)]);
        else
            for (int i = 0; i < n; ++i) Timers::get().cancel(ids[static_cast<size_t>(i)]);
        state.PauseTiming();
        Runtime::get().step();
        state.ResumeTiming();
    }
    freshPlatform();
}
BENCHMARK(BM_CancelTimersOneByOne)
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

// A group's children taken off one by one with removeSelf (front first, or
// the last first), as a view takes down a list.
void BM_RemoveChildrenOneByOne(benchmark::State& state) {
    freshPlatform();
    const int n = static_cast<int>(state.range(0));
    const bool lastFirst = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto grp = newGroup();
        std::vector<ObjectPtr> objs;
        objs.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) objs.push_back(newRect(grp.get(), i % 640, i % 1136, 10, 10));
        state.ResumeTiming();
        if (lastFirst)
            for (int i = n; i-- > 0;) objs[static_cast<size_t>(i)]->removeSelf();
        else
            for (int i = 0; i < n; ++i) objs[static_cast<size_t>(i)]->removeSelf();
        state.PauseTiming();
        grp->removeSelf();
        objs.clear();
        state.ResumeTiming();
    }
    freshPlatform();
}
BENCHMARK(BM_RemoveChildrenOneByOne)
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
