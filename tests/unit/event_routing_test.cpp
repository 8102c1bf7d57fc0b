/*
 * Tests the event rules: which event names are accepted, how an emit target is read from JSON, and
 * whether a listener hears an event sent to a target or to everyone.
 */
#include "shell/event_routing.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using shell::EventTarget;
using Kind = EventTarget::Kind;

TEST(EventRouting, EventNames) {
    // Letters, digits, "-", "/", ":" and "_" pass; empty names, spaces, quotes, non-ASCII letters
    // and dots fail.
    for (const char* good : {"korvi:switch-folder", "a", "x/y_z-1"}) {
        EXPECT_TRUE(shell::valid_event_name(good)) << good;
    }
    for (const char* bad : {"", "a b", "x');alert(1);('", "é", "a.b"}) {
        EXPECT_FALSE(shell::valid_event_name(bad)) << bad;
    }
}

TEST(EventRouting, Targets) {
    // A bare string and a WebviewWindow object both give a label target; the kinds "Any" and "App"
    // map to their own kinds, while a number, the kind "Window", an unknown kind or no kind give
    // no target.
    auto label = shell::event_target_from(json("korvi-1"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->kind, Kind::Label);
    EXPECT_EQ(label->label, "korvi-1");
    auto window = shell::event_target_from(json{{"kind", "WebviewWindow"}, {"label", "main"}});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->kind, Kind::Label);
    EXPECT_EQ(window->label, "main");
    EXPECT_EQ(shell::event_target_from(json{{"kind", "Any"}})->kind, Kind::Any);
    EXPECT_EQ(shell::event_target_from(json{{"kind", "App"}})->kind, Kind::App);
    for (const json& bad :
         {json(3), json{{"kind", "Window"}}, json{{"kind", "Nowhere"}}, json::object()}) {
        EXPECT_FALSE(shell::event_target_from(bad)) << bad.dump();
    }
}

TEST(EventRouting, WhoHearsWhat) {
    // Every listener sits in window "main" on event "e"; only the target it asked for differs, and
    // own has none.
    shell::EventListener own{1, "main", "e", 10, std::nullopt};
    shell::EventListener any{2, "main", "e", 11, EventTarget{Kind::Any, {}}};
    shell::EventListener named{3, "main", "e", 12, EventTarget{Kind::Label, "korvi-5"}};
    shell::EventListener app{4, "main", "e", 13, EventTarget{Kind::App, {}}};
    const std::optional<EventTarget> to_all;
    const EventTarget to_main{Kind::Label, "main"};
    const EventTarget to_other{Kind::Label, "korvi-5"};
    const EventTarget to_app{Kind::App, {}};
    struct Case {
        const shell::EventListener& listener;
        std::optional<EventTarget> target;
        bool hears;
    };
    // A listener with no target hears broadcasts and its own window's label only; Any hears every
    // target; a Label listener hears broadcasts and its label but not other labels; App hears only
    // App targets.
    const Case cases[] = {
        {own, to_all, true},     {own, to_main, true},    {own, to_other, false},
        {own, to_app, false},    {any, to_other, true},   {any, to_app, true},
        {named, to_main, false}, {named, to_other, true}, {named, to_all, true},
        {app, to_app, true},     {app, to_main, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::hears(c.listener, c.target), c.hears)
            << "listener " << c.listener.id << " target "
            << (c.target ? c.target->label : std::string("(all)"));
    }
}

}  // namespace
