// The build tool: turns config/ and assets/ into C++ sources compiled into the program.
//   korvi-embed config <config.json> <out.cpp>
//   korvi-embed assets <folder> <out.cpp> [<qualified function name> [<header>]]
//   korvi-embed capabilities <capabilities folder> <permissions folder> <out.cpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "asset_gen.hpp"
#include "capabilities_gen.hpp"
#include "config_gen.hpp"
#include "cpp_emit.hpp"

namespace {

// Always written: the build runs this step only when an asset changed, and an output left older
// than its inputs would make it run again on every build.
void write_file(const char* path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string_view command = argc > 1 ? argv[1] : "";
        if (command == "config" && argc == 4) {
            embed::write_if_changed(argv[3], embed::generate_config(argv[2]));
            return 0;
        }
        if (command == "assets" && argc >= 4 && argc <= 6) {
            const std::string_view function = argc > 4 ? argv[4] : "korvi::generated::assets";
            const std::string_view header = argc > 5   ? argv[5]
                                            : argc > 4 ? ""
                                                       : "korvi/generated.hpp";
            write_file(argv[3], embed::generate_assets(argv[2], function, header));
            return 0;
        }
        if (command == "capabilities" && argc == 5) {
            embed::write_if_changed(argv[4], embed::generate_capabilities(argv[2], argv[3]));
            return 0;
        }
        std::fprintf(stderr,
                     "usage: korvi-embed config <config.json> <out.cpp>\n"
                     "       korvi-embed assets <folder> <out.cpp> [<function> [<header>]]\n"
                     "       korvi-embed capabilities <capabilities folder> <permissions folder> "
                     "<out.cpp>\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvi-embed: %s\n", error.what());
        return 1;
    }
}
