/*
 * Drives the image plugin's commands through the same Invocation and respond path the shell uses,
 * with one ResourceTable shared by ImagePlugin and ResourcesPlugin so ids made by one can be
 * closed by the other. call builds an Invocation, captures the single response synchronously, and
 * checks that the command was both recognized and answered. error_of pulls the text out of a
 * failed answer. The first test makes an image from raw RGBA and another by decoding a PNG built
 * with gdk-pixbuf, reads both back, and closes one; the second feeds malformed arguments and
 * checks that the table stays empty.
 */
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "shell/image_plugin.hpp"
#include "shell/resources_plugin.hpp"

namespace {

using nlohmann::json;

// body is a variant, so tests take a JSON value or a byte vector out of it with std::get, which
// throws if the answer carries the other kind.
struct Answer {
    bool ok = false;
    shell::InvokeBody body;
};

// The respond lambda captures answer and answered by reference, so the helper only works when
// handle responds before it returns. The two EXPECTs report an unknown command and a missing
// answer separately, each tagged with the command name.
Answer call(shell::Plugin& plugin, const char* command, json args) {
    Answer answer;
    bool answered = false;
    shell::Invocation invocation;
    invocation.command = command;
    invocation.arguments = std::move(args);
    invocation.respond = [&](shell::InvokeResponse response) {
        answer = {response.ok, std::move(response.body)};
        answered = true;
    };
    EXPECT_TRUE(plugin.handle(invocation)) << command;
    EXPECT_TRUE(answered) << command;
    return answer;
}

// Returns a placeholder instead of throwing when the body is not a JSON string, so a success or a
// byte body fails the caller's comparison instead of aborting the test.
std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok);
    const auto* body = std::get_if<json>(&answer.body);
    return body != nullptr && body->is_string() ? body->get<std::string>() : "(not an error)";
}

// A 2 × 1 PNG: one red pixel, one half-transparent blue one.
std::vector<std::uint8_t> png_bytes() {
    // RGBA order at 4 bytes a pixel, so a 2-pixel row has a stride of 8. The array is static
    // because gdk_pixbuf_new_from_data wraps the memory without copying it, and the null destroy
    // notify leaves the buffer to the caller.
    static const guint8 pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    // gdk-pixbuf allocates buffer, so it is copied into the vector and then released with g_free.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

TEST(ImageCommands, ImagesLiveAsResourcesUntilClosed) {
    auto table = std::make_shared<shell::ResourceTable>();
    shell::ImagePlugin images(table);
    shell::ResourcesPlugin resources(table);

    // A 1 × 1 image needs exactly 4 rgba values.
    auto made = call(images, "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    ASSERT_TRUE(made.ok);
    const json rid = std::get<json>(made.body);
    auto decoded = call(images, "from_bytes", {{"bytes", png_bytes()}});
    ASSERT_TRUE(decoded.ok) << error_of(decoded);
    const json png = std::get<json>(decoded.body);
    // Each successful command allocates its own resource id.
    EXPECT_NE(rid, png);

    EXPECT_EQ(std::get<json>(call(images, "size", {{"rid", png}}).body),
              (json{{"width", 2}, {"height", 1}}));
    auto pixels = call(images, "rgba", {{"rid", png}});
    ASSERT_TRUE(pixels.ok);
    // The decoded pixels must equal the source bytes exactly, including the alpha of 128 on the
    // second pixel.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(pixels.body),
              (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));

    // Closing removes the id, so a second close reports it invalid, while an image command on the
    // same id reports "not an image" instead.
    EXPECT_TRUE(call(resources, "close", {{"rid", rid}}).ok);
    EXPECT_EQ(error_of(call(resources, "close", {{"rid", rid}})),
              fmt::format("resource id {} is invalid", rid.get<int>()));
    EXPECT_EQ(error_of(call(images, "size", {{"rid", rid}})),
              fmt::format("resource id {} is not an image", rid.get<int>()));
    EXPECT_EQ(error_of(call(resources, "close", {{"rid", 999}})), "resource id 999 is invalid");
    // Only the decoded PNG remains: one close removed one entry and none of the failed calls added
    // any.
    EXPECT_EQ(table->size(), 1u);
}

TEST(ImageCommands, RefusesBrokenInput) {
    auto table = std::make_shared<shell::ResourceTable>();
    shell::ImagePlugin images(table);
    // In order: 3 values for a 1 × 1 image, zero dimensions with no data, negative dimensions, a
    // component above 255, bytes that are not an image, a missing file, and a rid given as a
    // string.
    const std::pair<const char*, json> cases[] = {
        {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}},
        {"new", {{"rgba", json::array()}, {"width", 0}, {"height", 0}}},
        {"new", {{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", -1}}},
        {"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}},
        {"from_bytes", {{"bytes", {1, 2, 3}}}},
        {"from_path", {{"path", "/nonexistent/image.png"}}},
        {"rgba", {{"rid", "1"}}},
    };
    for (const auto& [command, args] : cases) {
        // Only a non-empty error text is required; its wording is not checked here.
        EXPECT_FALSE(error_of(call(images, command, args)).empty()) << command << args;
    }
    // A refused command must leave no resource behind.
    EXPECT_EQ(table->size(), 0u);
}

}  // namespace
