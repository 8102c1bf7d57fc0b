// The image facility: 8-bit RGBA images made from raw pixels, from encoded bytes or from a file
// (any format gdk-pixbuf reads), held as resources. `new` {rgba, width, height}, `from_bytes`
// {bytes}, `from_path` {path} answer a resource id; `rgba` {rid} answers the pixels as raw bytes,
// `size` {rid} {width, height}.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"

namespace shell {

struct RgbaImage : Resource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, no padding
};

// Pixel rows of `channels` (3 or 4) bytes per pixel and `stride` bytes per row, as RGBA.
std::vector<std::uint8_t> to_rgba(const std::uint8_t* pixels, int width, int height, int stride,
                                  int channels);

class ImagePlugin : public Plugin {
  public:
    explicit ImagePlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "image"; }
    bool handle(Invocation& invocation) override;

  private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace shell
