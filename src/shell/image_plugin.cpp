/*
 * Turns raw pixels, encoded bytes or a file into an 8-bit RGBA image stored in the shared resource
 * table, and answers queries about stored images. Decoding goes through gdk-pixbuf. from_pixbuf is
 * the common exit for decoded images: it checks the pixel format, converts the pixels to packed
 * RGBA with to_rgba and releases the pixbuf. Every recognised command is answered, either with a
 * resource id, with the image's size or pixels, or with a rejection.
 */
#include "shell/image_plugin.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/command_args.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Reads the pixbuf's pixels in place and passes its stride and channel count, so to_rgba can skip
// row padding.
std::vector<std::uint8_t> pixbuf_rgba(GdkPixbuf* pixbuf) {
    return to_rgba(gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf),
                   gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
                   gdk_pixbuf_get_n_channels(pixbuf));
}

// Takes ownership of both the pixbuf and the error. Each return path frees whichever of them is
// set.
Result<std::shared_ptr<RgbaImage>> from_pixbuf(GdkPixbuf* pixbuf, GError* error,
                                               std::string_view what) {
    if (pixbuf == nullptr) {
        std::string text = fmt::format("cannot read the image {}: {}", what,
                                       error != nullptr ? error->message : "unknown format");
        if (error != nullptr) g_error_free(error);
        return Error{std::move(text)};
    }
    // Only 8-bit samples with at least three channels are accepted, which excludes layouts to_rgba
    // cannot read.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
        g_object_unref(pixbuf);
        return Error{fmt::format("cannot read the image {}: unsupported pixel format", what)};
    }
    auto image = std::make_shared<RgbaImage>();
    image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    image->rgba = pixbuf_rgba(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

// Feeds all the bytes to a loader and closes it. Closing is when the loader reports a truncated or
// unknown image.
Result<std::shared_ptr<RgbaImage>> decode(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        // A write that failed without setting an error still leaves the loader open, so it is
        // closed before being released.
        if (error == nullptr) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return from_pixbuf(nullptr, error, "bytes");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so an extra reference keeps it alive past the loader's release.
    // from_pixbuf then drops that reference.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return from_pixbuf(pixbuf, nullptr, "bytes");
}

}  // namespace

// Copies each pixel's first three bytes and adds alpha 255 when there are three channels. For
// example, width 2, height 1, stride 8 and 3 channels read bytes 0 to 5 and give 8 output bytes;
// the 2 padding bytes are never read.
std::vector<std::uint8_t> to_rgba(const std::uint8_t* pixels, int width, int height, int stride,
                                  int channels) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* p = pixels + static_cast<size_t>(row) * stride;
        for (int column = 0; column < width; ++column, p += channels) {
            rgba.insert(rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t{255}});
        }
    }
    return rgba;
}

bool ImagePlugin::handle(Invocation& invocation) {
    const std::string& command = invocation.command;
    if (command != "new" && command != "from_bytes" && command != "from_path" &&
        command != "rgba" && command != "size") {
        return false;
    }
    auto args = CommandArgs::of(invocation);
    if (!args) {
        invocation.reject(args.error());
        return true;
    }
    // Stores a successful image in the shared table and answers its resource id; otherwise rejects
    // with the error.
    auto made = [&](Result<std::shared_ptr<RgbaImage>> image) {
        if (image) {
            invocation.resolve(table_->add(std::move(*image)));
        } else {
            invocation.reject(image.error());
        }
    };
    if (command == "new") {
        auto rgba = args->bytes("rgba");
        auto width = args->integer("width");
        auto height = args->integer("height");
        if (!rgba || !width || !height) {
            // Reports the first missing argument, in the order rgba, width, height.
            invocation.reject(!rgba ? rgba.error() : !width ? width.error() : height.error());
        } else if (*width <= 0 || *height <= 0 || *width > UINT32_MAX || *height > UINT32_MAX ||
                   rgba->size() != static_cast<std::uint64_t>(*width) *
                                       static_cast<std::uint64_t>(*height) * 4) {
            // The byte count must equal width × height × 4, computed in 64 bits. For example, 2 ×
            // 3 pixels need exactly 24 bytes.
            invocation.reject(
                fmt::format("an image of {} × {} pixels needs {} × {} × 4 bytes of RGBA, got {}",
                            *width, *height, *width, *height, rgba->size()));
        } else {
            auto image = std::make_shared<RgbaImage>();
            image->width = static_cast<std::uint32_t>(*width);
            image->height = static_cast<std::uint32_t>(*height);
            image->rgba = std::move(*rgba);
            made(std::move(image));
        }
    } else if (command == "from_bytes") {
        auto bytes = args->bytes("bytes");
        if (!bytes) {
            invocation.reject(bytes.error());
        } else {
            made(decode(*bytes));
        }
    } else if (command == "from_path") {
        auto path = args->string("path");
        if (!path) {
            invocation.reject(path.error());
        } else {
            GError* error = nullptr;
            // The path is passed to gdk-pixbuf as given, and from_pixbuf's error message names it.
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path->c_str(), &error);
            made(from_pixbuf(pixbuf, error, *path));
        }
    } else {
        auto rid = args->integer("rid");
        std::shared_ptr<RgbaImage> image;
        // An id outside 1..UINT32_MAX is never looked up. It leaves the image empty and ends in
        // the "not an image" rejection, the same as an id whose resource is not an RgbaImage.
        if (rid && *rid > 0 && *rid <= UINT32_MAX) {
            image = table_->get<RgbaImage>(static_cast<std::uint32_t>(*rid));
        }
        if (!rid) {
            invocation.reject(rid.error());
        } else if (!image) {
            invocation.reject(fmt::format("resource id {} is not an image", *rid));
        } else if (command == "size") {
            invocation.resolve(json{{"width", image->width}, {"height", image->height}});
        } else {
            // The pixels are answered as raw bytes rather than JSON.
            invocation.resolve_bytes(image->rgba);
        }
    }
    return true;
}

}  // namespace shell
